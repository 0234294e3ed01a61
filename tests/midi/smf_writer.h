// A tiny Standard MIDI File writer for the tests: tracks of timed events,
// written as a format-1 file with one header chunk and one chunk per track.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace miditest {

class Track {
 public:
  // One event `delta` ticks after the previous one; bytes as they stand
  // (status byte first, no running status).
  Track& event(uint32_t delta, std::initializer_list<uint8_t> bytes);
  Track& note_on(uint32_t delta, int channel, int key, int velocity = 127);
  Track& note_off(uint32_t delta, int channel, int key);
  Track& program(uint32_t delta, int channel, int patch);
  Track& controller(uint32_t delta, int channel, int number, int value);
  // value 0-16383, 8192 centred.
  Track& pitch_bend(uint32_t delta, int channel, int value);
  Track& tempo(uint32_t delta, uint32_t us_per_beat);
  // The end-of-track event; the writer adds one when it is missing.
  Track& end(uint32_t delta = 0);

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  bool ended() const { return ended_; }

 private:
  void delta(uint32_t ticks);
  std::vector<uint8_t> bytes_;
  bool ended_ = false;
};

// The file's bytes: "MThd", format 1, the tracks, `division` ticks a beat.
std::vector<uint8_t> smf(const std::vector<Track>& tracks, int division = 96);

// A song of a burst of notes at one instant: a note, then at the first beat
// `notes` notes at once (on and off by turns across 48 keys, in running
// status; 5.4 million fill the most the reader takes, 16 MiB), then a note
// 20 beats later. The library plays the burst inside one timer callback.
std::vector<uint8_t> burst_song(int notes);
// The notes of a burst that takes a second or more of processor time: as
// many as a song holds, or a tenth of them in a sanitizer's build, whose
// chip writes take ten times as long and more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr int kBurstNotes = 540'000;
#else
inline constexpr int kBurstNotes = 5'400'000;
#endif

// Writes bytes to a new file in the test's temporary folder (removed when the
// test program ends); its path.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace miditest
