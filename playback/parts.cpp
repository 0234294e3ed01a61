// The parts of the music; see parts.h.
#include "playback/parts.h"

#include <allegro.h>

#include <mutex>

#include "chip/opl.h"
#include "midi/smf_reader.h"
#include "platform/machine.h"

namespace playback {

namespace {

// Works out which MIDI channel sounds on which part of the chip, so that muting a channel silences
// the parts it plays on. Two streams meet here: the player's messages name the channel of a coming
// note, and the register writes that follow show which part was keyed for it. The pending channel
// links the two. Each change of ownership rebuilds the mute mask and hands it to the card. Attach
// has to come first, since begin_music does nothing without a machine.
constexpr int kNoteOff = 0x80, kNoteOn = 0x90, kControlChange = 0xB0, kProgramChange = 0xC0;
constexpr int kAllSoundOff = 120, kAllNotesOff = 123;

// The drum parts by their bit in 0xBD.
struct DrumBit {
  uint8_t bit;
  chip::Part part;
};
constexpr DrumBit kDrums[] = {{chip::kBassDrum, chip::Part::bass_drum},
                              {chip::kSnare, chip::Part::snare},
                              {chip::kTomTom, chip::Part::tom_tom},
                              {chip::kCymbal, chip::Part::cymbal},
                              {chip::kHiHat, chip::Part::hi_hat}};

// The library's callback carries no object pointer, so messages reach the one shared instance
// through parts().
void on_message(int msg, int data1, int data2) { parts().message(msg, data1, data2); }

}  // namespace

void Parts::attach(platform::Machine& machine) {
  // Each start of a MIDI song calls attach; without this test every further call would add another
  // listener, and each write would be handled again.
  if (machine_) return;
  machine_ = &machine;
  begin_music(false);
  machine.add_write_listener([this](uint16_t reg, uint8_t value, uint64_t) { write(reg, value); });
  midi_msg_callback = on_message;
}

void Parts::begin_music(bool midi) {
  if (!machine_) return;
  platform::Machine::Lock lock(*machine_);
  for (auto& c : channel_) c.store(-1, std::memory_order_relaxed);
  // The drums of rhythm mode play the drum channel's notes only, struck or
  // not yet (the FM driver's percussion is the drum channel's).
  for (int p = chip::kChannelParts; p < chip::kParts && midi; ++p)
    channel_[p].store(static_cast<int8_t>(midi::kDrumChannel), std::memory_order_relaxed);
  heard_.store(0, std::memory_order_relaxed);
  keyed_.store(0, std::memory_order_relaxed);
  for (int c = 0; c < kMidiChannels; ++c) {
    program_[c] = 0;
    for (uint8_t& k : held_[c]) k = 0;
  }
  // Until the first note arrives, key-on writes are credited to no channel.
  pending_ = -1;
  apply();
}

void Parts::set_muted(chip::PartMask chip_parts, uint16_t midi_channels) {
  // The choice is stored before the machine is looked at, so muting set before attach is kept and
  // takes effect when attach calls begin_music.
  chip_.store(chip_parts, std::memory_order_relaxed);
  midi_.store(midi_channels, std::memory_order_relaxed);
  if (!machine_) return;
  platform::Machine::Lock lock(*machine_);
  apply();
}

chip::PartMask Parts::muted_now() const {
  chip::PartMask mask = chip_.load(std::memory_order_relaxed);
  const uint16_t midi = midi_.load(std::memory_order_relaxed);
  for (int p = 0; p < chip::kParts; ++p) {
    const int c = channel_[p].load(std::memory_order_relaxed);
    // A part without a channel holds -1, which must be ruled out before the shift. A part owned by
    // channel index 9 is muted when midi has bit 0x200.
    if (c >= 0 && (midi >> c) & 1) mask |= chip::part_bit(p);
  }
  return mask;
}

// Lists the lowest held keys first and drops those beyond kHeldKeys. The held flags are plain
// bytes, so call it with the machine lock held, as the MIDI session's pattern page does.
Parts::ChannelNow Parts::channel_now(int channel) const {
  ChannelNow now;
  if (channel < 0 || channel >= kMidiChannels) return now;
  now.program = program_[channel];
  int n = 0;
  for (int k = 0; k < 128 && n < kHeldKeys; ++k)
    if (held_[channel][k]) now.keys[n++] = k;
  return now;
}

int Parts::channel_of(int part) const {
  return part >= 0 && part < chip::kParts ? channel_[part].load(std::memory_order_relaxed) : -1;
}

// Called before the player acts on each message, in the player's interrupt.
void Parts::message(int status, int data1, int data2) {
  const int type = status & 0xF0, channel = status & 0x0F;
  // A note-on with velocity 0 is a release. Any message other than a real note-on clears the
  // pending channel, so a key-on bit rewritten for a pitch change does not move ownership.
  pending_ = type == kNoteOn && data2 > 0 ? channel : -1;
  if (type == kNoteOn || type == kNoteOff) held_[channel][data1 & 0x7F] = type == kNoteOn && data2 > 0;
  if (type == kProgramChange) program_[channel] = data1 & 0x7F;
  if (type == kControlChange && (data1 == kAllNotesOff || data1 == kAllSoundOff))
    for (uint8_t& k : held_[channel]) k = 0;
  if (pending_ >= 0)
    heard_.store(static_cast<uint16_t>(heard_.load(std::memory_order_relaxed) | (1u << pending_)),
                 std::memory_order_relaxed);
}

void Parts::write(uint16_t reg, uint8_t value) {
  const int bank = (reg >> 8) & 1;
  const int low = reg & 0xFF;
  if (low == chip::kRhythm) {
    // Only bits that go from 0 to 1 strike a drum: 0x38 after 0x30 gives 0x08. This needs the old
    // value, so it comes before the update below.
    const uint8_t struck = (chip::kRhythmOn & value) ? value & ~rhythm_[bank] : 0;
    rhythm_[bank] = value;
    for (const DrumBit& d : kDrums) {
      if (!(struck & d.bit)) continue;
      keyed(static_cast<int>(d.part));
      if (pending_ >= 0) take(static_cast<int>(d.part));
    }
  } else if (low >= chip::kKeyBlock && low < chip::kKeyBlock + chip::kChannels && chip::key_on(value)) {
    const int channel = low - chip::kKeyBlock;
    // In rhythm mode channels 6-8 sound as the drums, not as themselves.
    const bool drums = (rhythm_[bank] & chip::kRhythmOn) && channel >= chip::kRhythmChannel;
    // Parts are numbered through both banks: with nine channels in each, channel 3 of bank 1 is
    // part 12.
    if (!drums) keyed(bank * chip::kChannels + channel);
    if (pending_ >= 0) take(bank * chip::kChannels + channel);
  }
}

void Parts::keyed(int part) {
  keyed_.store(keyed_.load(std::memory_order_relaxed) | chip::part_bit(part), std::memory_order_relaxed);
}

void Parts::take(int part) {
  // The mask is rebuilt only when the owner changes; repeated notes of one channel leave it as it
  // is.
  if (channel_[part].exchange(static_cast<int8_t>(pending_), std::memory_order_relaxed) != pending_) apply();
}

// The card hears the parts muted now; called with the machine lock held.
void Parts::apply() {
  if (machine_) machine_->card().set_muted(muted_now());
}

// Created at the first call and kept until the program ends, so the pointer held by the write
// listener stays valid.
Parts& parts() {
  static Parts the_parts;
  return the_parts;
}

}  // namespace playback
