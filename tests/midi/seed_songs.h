// Small songs made with the tests' writer that between them use every kind
// of event the reader knows: the fuzzer's seeds (fuzz/make_seeds) and the
// cases of the regression test's clean half.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/midi/smf_writer.h"

namespace miditest {

// Builds each song by chaining events onto temporary tracks, has smf() turn the tracks into file
// bytes, and returns the bytes paired with a name, in a fixed order. The first argument of an
// event is its delay in ticks after the previous event of the same track, so reordering a chain
// shifts everything behind it. Channels count from 0.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_songs() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> songs;
  songs.emplace_back(
      "notes",
      smf({Track().program(0, 0, 19).note_on(0, 0, 60).note_on(0, 0, 64).note_off(96, 0, 60).note_off(0, 0, 64)}));
  songs.emplace_back("drums", smf({Track()
                                       .note_on(0, 9, 36)
                                       .note_on(0, 9, 42)
                                       .note_off(48, 9, 36)
                                       .note_on(0, 9, 38)
                                       .note_off(48, 9, 38)
                                       .note_off(0, 9, 42)}));
  // The tempos are microseconds a beat: 150 beats a minute, then 80 from tick 192, one beat in.
  // The second track's note is bent up from the centre, 8192, and back, and ends at tick 96.
  songs.emplace_back("tempo_and_bend", smf({Track().tempo(0, 400000).tempo(192, 750000), Track()
                                                                                             .controller(0, 1, 7, 90)
                                                                                             .controller(0, 1, 10, 20)
                                                                                             .note_on(0, 1, 48)
                                                                                             .pitch_bend(24, 1, 12000)
                                                                                             .pitch_bend(24, 1, 8192)
                                                                                             .note_off(48, 1, 48)},
                                           192));
  // {74, 100} and {74, 0} carry no status byte: they run on the status of the channel event just
  // before, so nothing may be put between them. The second byte of the 0xF0 event counts the five
  // after it, 0xF7 included.
  songs.emplace_back("events", smf({Track()
                                        .event(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7})
                                        .event(0, {0xFF, 0x03, 0x02, 'h', 'i'})
                                        .event(0, {0xD2, 0x40})
                                        .event(0, {0xA2, 0x40, 0x10})
                                        .note_on(10, 2, 72)
                                        .event(0, {74, 100})
                                        .event(30, {0x82, 72, 0})
                                        .event(0, {74, 0})
                                        .event(0, {0xF7, 0x01, 0x00})}));
  // A division with its top bit set counts in frames: 0xE7 is -25, for 25 frames a second, and
  // 0x28 is 40 ticks a frame, so the note lasts 40 ms.
  songs.emplace_back("smpte", smf({Track().note_on(0, 3, 67).note_off(40, 3, 67)}, 0xE728));
  std::vector<Track> many;
  // Each channel starts one tick after the one below, so all sixteen notes sound together from
  // tick 15 to 96; programs run from 0 to 120, within seven bits.
  for (int ch = 0; ch < 16; ++ch)
    many.push_back(Track().program(0, ch, ch * 8).note_on(ch, ch, 40 + ch).note_off(96, ch, 40 + ch));
  songs.emplace_back("sixteen_channels", smf(many, 48));
  return songs;
}

}  // namespace miditest
