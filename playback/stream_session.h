// A register stream (stream/stream.h: VGM, VGZ, DOSBox DRO, id IMF, the
// program's own register logs) as a playback session and a render source.
//
// A stream plays on a freshly reset chip of the card it is given (the card
// that came with the chip it names, or the one the command line chose): no
// FM driver is installed and none of a driver's start-up writes reach the
// chip. The machine makes each write of the stream before the frame the
// schedule puts it on (platform::FrameWrites), so a render with the filter
// off is, sample for sample, the chip's sound of those writes: one pass is
// the whole stream and nothing after its end; each further pass plays from
// the loop point (a VGM's) or the start.
//
// Live: a single stream loops until the user ends it. A pause holds the
// whole machine still, so the chip stands exactly where it was; a seek
// plays the stream at full speed to its target (from the start when the
// target lies behind), so the chip's state after it is the state the stream
// has there. The bars are the chip's own register state (voice_bars.h), one
// per channel: 9 on an OPL2, 18 on a pair or an OPL3.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/fault.h"
#include "platform/card.h"
#include "playback/formats.h"
#include "playback/session.h"
#include "stream/stream.h"

namespace playback {

// The card a stream plays on: `program`'s when the command line chose it
// (--card, --chip), else the card that came with the stream's chip, with
// `program`'s output filter and muted parts.
platform::CardConfig stream_card(const stream::Stream& stream, const platform::CardConfig& program, bool chosen);

// The writes of one pass that a card of `card` kind cannot take (the second
// bank or chip on an OPL2, the OPL3's own registers on a pair).
uint64_t writes_dropped_on(const stream::Stream& stream, chip::ChipKind card);

// The stream's session on `card`; the sound system must not be installed.
// While it plays, `card` stands in the machine; after it, `program` (the
// card modules and songs play on) comes back, fresh.
std::unique_ptr<PlaybackSession> stream_session(stream::Stream stream, const platform::CardConfig& card,
                                                const platform::CardConfig& program);

// The stream's row of the table of formats (formats.h): the probe (by
// content; IMF by the path's extension), the opener (the stream read, its
// card chosen, what was dropped in `notice`), --info and the title (the tag's track).
bool is_stream_data(const uint8_t* head, size_t size, const std::string& path);
std::unique_ptr<PlaybackSession> open_stream(const std::string& path, const FormatSettings& settings,
                                             base::Fault* fault, base::Fault* notice);
bool print_stream_info(const char* path, const FormatSettings& settings, std::FILE* out, base::Fault* fault);
std::string stream_title(const std::string& path);

}  // namespace playback
