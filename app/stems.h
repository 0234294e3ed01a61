// --stems: beside a render's mix, one file for each part of the music that
// sounds (playback/parts.h): NAME.ch03.wav for a chip channel, NAME.bd.wav
// for a rhythm-mode drum, NAME.midi10.wav for a MIDI song's channel.
//
// Each stem is a render of the part alone (--solo), made by the program
// itself in a process of its own, so that it starts from the very state a
// render alone starts from: the chip then hears the same register writes at
// the same frames as in the mix (muting writes nothing), and each part's
// sound is exactly its share of the mix. The music ends where the mix's
// ended and the release lasts as long as the mix's (--release), so that every
// file has the mix's length. The stems are rendered side by side, one a core.
#pragma once

#include <cstdint>
#include <string>

#include "app/options.h"

namespace app {

// The stems of `input`, whose mix was just rendered to `mix_path` with
// `release_frames` chip frames of release after the music (0: none, the
// music faded or cut). `keyed` and `channels` are the parts the mix played
// (playback::Parts). Returns the exit status: 0, or 1 when a stem failed (its
// lines printed).
int render_stems(const Options& opt, const std::string& input, const std::string& mix_path, uint64_t release_frames,
                 chip::PartMask keyed, uint16_t channels);

// The stem's file for part `name` ("ch03", "bd", "midi10") of the mix at `mix_path`.
std::string stem_path(const std::string& mix_path, const std::string& name);

}  // namespace app
