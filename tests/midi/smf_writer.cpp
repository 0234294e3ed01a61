/*
 * Builds MIDI files in memory for the tests. Each call on a track encodes its delta time and
 * appends the event's bytes, returning the track so that calls can be chained; smf then wraps the
 * tracks in chunks, closing those that have no end event. Values are masked or cut to bytes but
 * not checked for range, so a caller can also write events that break the format.
 */
#include "tests/midi/smf_writer.h"

namespace miditest {

void Track::delta(uint32_t ticks) {
  // Variable-length quantity: seven bits a byte, most significant first.
  uint8_t groups[5];
  // The groups are gathered lowest first and written in reverse, with the top bit on all but the
  // last: 200 becomes 81 48. The loop runs at least once, so 0 still gives a byte.
  int n = 0;
  do {
    groups[n++] = ticks & 0x7F;
    ticks >>= 7;
  } while (ticks);
  while (n-- > 0) bytes_.push_back(static_cast<uint8_t>(groups[n] | (n ? 0x80 : 0)));
}

Track& Track::event(uint32_t d, std::initializer_list<uint8_t> bytes) {
  delta(d);
  bytes_.insert(bytes_.end(), bytes);
  return *this;
}

Track& Track::note_on(uint32_t d, int ch, int key, int velocity) {
  return event(d, {uint8_t(0x90 | ch), uint8_t(key), uint8_t(velocity)});
}

Track& Track::note_off(uint32_t d, int ch, int key) { return event(d, {uint8_t(0x80 | ch), uint8_t(key), 0x40}); }

Track& Track::program(uint32_t d, int ch, int patch) { return event(d, {uint8_t(0xC0 | ch), uint8_t(patch)}); }

Track& Track::controller(uint32_t d, int ch, int number, int value) {
  return event(d, {uint8_t(0xB0 | ch), uint8_t(number), uint8_t(value)});
}

Track& Track::pitch_bend(uint32_t d, int ch, int value) {
  return event(d, {uint8_t(0xE0 | ch), uint8_t(value & 0x7F), uint8_t((value >> 7) & 0x7F)});
}

Track& Track::tempo(uint32_t d, uint32_t us) {
  return event(d, {0xFF, 0x51, 0x03, uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)});
}

Track& Track::end(uint32_t d) {
  ended_ = true;
  return event(d, {0xFF, 0x2F, 0x00});
}

namespace {
void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
}  // namespace

std::vector<uint8_t> smf(const std::vector<Track>& tracks, int division) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd'};
  put32(out, 6);
  put16(out, 1);
  put16(out, static_cast<uint32_t>(tracks.size()));
  put16(out, static_cast<uint32_t>(division));
  // A copy, so that adding an end leaves the caller's track as it was.
  for (Track t : tracks) {
    if (!t.ended()) t.end();
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    put32(out, static_cast<uint32_t>(t.bytes().size()));
    out.insert(out.end(), t.bytes().begin(), t.bytes().end());
  }
  return out;
}

std::vector<uint8_t> burst_song(int notes) {
  Track t;
  t.note_on(0, 0, 60).note_off(96, 0, 60).note_on(0, 0, 36);
  // These events carry no status byte and lean on the note-on just before them. Velocity 0 turns a
  // key off, so i = 48 releases key 36, started above.
  for (int i = 1; i < notes; ++i)
    t.event(0, {static_cast<uint8_t>(36 + i % 48), static_cast<uint8_t>((i / 48) % 2 == 0 ? 127 : 0)});
  t.note_on(96 * 20, 0, 60).note_off(96, 0, 60);
  return smf({t.end()});
}

}  // namespace miditest
