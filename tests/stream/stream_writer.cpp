// The stream tests' writer; see stream_writer.h.
#include "tests/stream/stream_writer.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace streamtest {

namespace {

using Wide = unsigned __int128;

// Stores `v` lowest byte first, growing `b` with zeros when the field ends past its size. It
// therefore both patches header fields already laid down and, called with `at` equal to the size,
// appends. `bytes` may be at most 4, as `v` has 32 bits.
void put(std::vector<uint8_t>& b, size_t at, uint32_t v, int bytes) {
  if (b.size() < at + bytes) b.resize(at + bytes);
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void append(std::vector<uint8_t>& b, uint32_t v, int bytes) { put(b, b.size(), v, bytes); }
void append_text(std::vector<uint8_t>& b, const char* s) { b.insert(b.end(), s, s + std::strlen(s)); }

// Decodes one character per turn from UTF-8, which must be well formed since continuation bytes
// are not checked, and appends it as little-endian UTF-16.
void append_utf16(std::vector<uint8_t>& b, const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 2, 3 or 4 bytes. For C3 A9,
    // 0xC3 gives 3, and 3 << 6 | 0x29 is 0xE9.
    uint32_t code = n == 1 ? c : c & (0x3F >> (n - 1));
    for (int k = 1; k < n; ++k) code = (code << 6) | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    i += n;
    // Codes past 16 bits become a surrogate pair: 0x1F600 leaves 0xF600, written as D83D DE00.
    if (code >= 0x10000) {
      append(b, 0xD800 + ((code - 0x10000) >> 10), 2);
      append(b, 0xDC00 + ((code - 0x10000) & 0x3FF), 2);
    } else {
      append(b, code, 2);
    }
  }
  // The terminator is written for an empty string too, so a blank text keeps its place among the
  // strings around it.
  append(b, 0, 2);
}

}  // namespace

Scratch::Scratch() {
  // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/voz-stream-XXXXXX";
  path = mkdtemp(pattern);
}

Scratch::~Scratch() { std::filesystem::remove_all(path); }

std::string Scratch::file(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string at = path + "/" + name;
  // The stream is a temporary, so the file is flushed and closed by the end of this statement,
  // before the caller gets the path.
  std::ofstream(at, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return at;
}

// Puts all the setup at one time `t0`, then adds the notes channel by channel, hence out of time
// order; the sort near the end makes the list playable.
Song make_song(chip::ChipKind kind, uint32_t units, double seconds, bool wait_forms) {
  using namespace chip;
  Song s;
  s.kind = kind;
  s.units = units;
  auto& w = s.writes;
  auto at = [&](double sec) { return static_cast<uint64_t>(std::llround(sec * units)); };
  uint64_t t0 = 0;
  if (wait_forms) {
    // Channel 0's F-number while no note sounds: no sound, every wait form.
    for (uint64_t d : {0, 1, 16, 17, 735, 882, 70000}) {
      // The distances add up, giving writes at 0, 1, 17, 34, 769, 1651 and 71651. Everything after
      // the chain is placed relative to the last of these.
      t0 += d;
      w.push_back({t0, kFnumLow, static_cast<uint8_t>(d)});
    }
  }
  const bool opl3 = kind == ChipKind::opl3;
  const int channels = kind == ChipKind::opl2 ? kChannels : 2 * kChannels;
  // The mode and wave select writes share `t0` with the instruments and come first by their place
  // in the list alone, so keep them above the loop.
  if (opl3)
    w.push_back({t0, kOpl3Mode, kOpl3ModeOn});
  else
    w.push_back({t0, kTest, kWaveSelectEnable});
  // A pair is two chips, and each needs its own wave select enabled.
  if (kind == ChipKind::dual) w.push_back({t0, kSecondBank | kTest, kWaveSelectEnable});
  for (int ch = 0; ch < channels; ++ch) {
    for (bool carrier : {false, true}) {
      w.push_back({t0, static_cast<uint16_t>(operator_register(kOpCharacter, ch, carrier)),
                   static_cast<uint8_t>(kSustain | (1 + carrier))});
      w.push_back({t0, static_cast<uint16_t>(operator_register(kOpLevel, ch, carrier)),
                   static_cast<uint8_t>(carrier ? ch % 3 : 0x18 + ch % 4)});
      w.push_back({t0, static_cast<uint16_t>(operator_register(kOpAttackDecay, ch, carrier)),
                   static_cast<uint8_t>(0xF2 + ch % 3)});
      w.push_back({t0, static_cast<uint16_t>(operator_register(kOpSustainRelease, ch, carrier)),
                   static_cast<uint8_t>(0x34 + ch % 4)});
      w.push_back({t0, static_cast<uint16_t>(operator_register(kOpWave, ch, carrier)),
                   static_cast<uint8_t>((ch + carrier) % (opl3 ? 8 : 4))});
    }
    // An OPL3 channel is silent without its output bits. Odd channels get the connection bit, so
    // both ways of joining the operators occur.
    w.push_back({t0, static_cast<uint16_t>(channel_register(kFeedback, ch)),
                 static_cast<uint8_t>((opl3 ? kOutputBoth : 0) | (ch % 7) << kFeedbackShift | (ch & 1))});
  }
  for (int ch = 0; ch < channels; ++ch) {
    for (int n = 0;; ++n) {
      // A note starts every 0.09 s and lasts 0.05 s, each channel 7 ms behind the one before. A
      // note that would end after `seconds` is left out: at 0.12 s channel 0 has only the one at
      // 0.01, as the next would end at 0.15.
      const double start = 0.01 + n * 0.09 + ch * 0.007;
      if (start + 0.05 > seconds) break;
      const int fnum = kNoteFnum[(n * 5 + ch) % 12], blk = 2 + (ch + n) % 4;
      const uint64_t on = t0 + at(start), off = t0 + at(start + 0.05);
      w.push_back({on, static_cast<uint16_t>(channel_register(kFnumLow, ch)), fnum_low(fnum)});
      w.push_back({on, static_cast<uint16_t>(channel_register(kKeyBlock, ch)), key_block(true, blk, fnum)});
      // The key bit shares its register with the block and the F-number's high bits, so these are
      // repeated to hold the pitch while the note dies away.
      w.push_back({off, static_cast<uint16_t>(channel_register(kKeyBlock, ch)), key_block(false, blk, fnum)});
    }
  }
  // A bass drum and a hi-hat in rhythm mode, half way.
  w.push_back({t0 + at(seconds / 2), kRhythm, kRhythmOn | kBassDrum | kHiHat});
  // Drops the drum bits but stays in rhythm mode; the next write leaves the mode.
  w.push_back({t0 + at(seconds / 2 + 0.05), kRhythm, kRhythmOn});
  w.push_back({t0 + at(seconds / 2 + 0.1), kRhythm, 0});
  // The sort must be stable: writes of equal time keep their order, so setup stays in sequence and
  // a note's low F-number precedes its key-on. The writers below subtract neighbouring times
  // unsigned, and a falling time would wrap round.
  std::stable_sort(w.begin(), w.end(), [](const Timed& a, const Timed& b) { return a.time < b.time; });
  // Valid only after the sort, when the last element is also the latest write.
  s.length = w.back().time + at(0.05);
  return s;
}

// Rounds as make_song does. `seconds` counts from the start of the song, wait chain included; if
// no write is that late, the result is the number of writes.
size_t write_at(const Song& song, double seconds) {
  const uint64_t t = static_cast<uint64_t>(std::llround(seconds * song.units));
  size_t i = 0;
  while (i < song.writes.size() && song.writes[i].time < t) ++i;
  return i;
}

// Lays down a zeroed header, appends the commands, and fills in offsets and lengths once they are
// known. `data_start` must cover every header field written: a clock put at 0x50 into a 0x40-byte
// header would grow the buffer and push the commands away from their stated start.
std::vector<uint8_t> vgm(const Song& song, const VgmForm& f) {
  std::vector<uint8_t> b(f.data_start, 0);
  std::memcpy(b.data(), "Vgm ", 4);
  put(b, 0x08, f.version, 4);
  // VGM offsets count from the field that holds them, so 0x80 is stored as 0x4C.
  if (f.version >= 0x150) put(b, 0x34, static_cast<uint32_t>(f.data_start - 0x34), 4);
  if (f.name_chips) {
    switch (song.kind) {
      case chip::ChipKind::opl2:
        put(b, 0x50, 3579545, 4);
        break;
      case chip::ChipKind::dual:
        // Bit 30 of the clock says that there are two of the chip.
        put(b, 0x50, 3579545 | 1u << 30, 4);
        break;
      default:
        put(b, 0x5C, 14318180, 4);
        break;
    }
  }
  if (f.other_chips) {
    // None of these commands touches the OPL; a reader has to skip each by its right length to
    // find the next one.
    append(b, 0x67, 1), append(b, 0x66, 1), append(b, 0x00, 1), append(b, 8, 4);  // a YM2612 sample block
    for (int i = 0; i < 8; ++i) append(b, 0x80 + i, 1);
    append(b, 0x50, 1), append(b, 0x9F, 1);                      // SN76489
    append(b, 0x52, 1), append(b, 0x28, 1), append(b, 0x00, 1);  // YM2612
    append(b, 0x4F, 1), append(b, 0xFF, 1);                      // Game Gear stereo
    append(b, 0x94, 1), append(b, 0x00, 1);                      // DAC stream stop
    append(b, 0xE0, 1), append(b, 0, 4);                         // PCM seek
  }
  auto wait = [&](uint64_t d) {
    // Command 0x8n waits n samples, unlike 0x7n, which waits n + 1; hence the range 1 to 15 and no
    // subtraction.
    if (f.other_chips && d > 0 && d <= 15) {
      append(b, 0x80 + static_cast<uint32_t>(d), 1);  // a YM2612 sample, then wait
      return;
    }
    // Takes a one-byte command whenever the rest fits one exactly, otherwise a 16-bit wait. 70000
    // becomes 65535 and then 4465; zero writes nothing.
    while (d > 0) {
      if (d == 735) {
        append(b, 0x62, 1);
        return;
      }
      if (d == 882) {
        append(b, 0x63, 1);
        return;
      }
      if (d <= 16) {
        append(b, 0x70 + static_cast<uint32_t>(d) - 1, 1);
        return;
      }
      const uint64_t n = std::min<uint64_t>(d, 0xFFFF);
      append(b, 0x61, 1), append(b, static_cast<uint32_t>(n), 2);
      d -= n;
    }
  };
  uint64_t now = 0, loop_pos = 0, loop_time = 0;
  for (size_t i = 0; i < song.writes.size(); ++i) {
    const Timed& w = song.writes[i];
    wait(w.time - now);
    now = w.time;
    // Noted after the wait and before the command, so the jump back lands on the write itself
    // without repeating the wait ahead of it. An empty `loop_write` equals no index.
    if (f.loop_write == i) loop_pos = b.size(), loop_time = now;
    const bool high = w.reg & chip::kSecondBank;
    const uint8_t cmd = song.kind == chip::ChipKind::opl3 ? (high ? 0x5F : 0x5E) : (high ? 0xAA : 0x5A);
    append(b, cmd, 1), append(b, w.reg & 0xFF, 1), append(b, w.value, 1);
  }
  wait(song.length - now);
  append(b, 0x66, 1);
  if (!f.gd3.empty()) {
    const size_t gd3 = b.size();
    // Built apart because the tag states the strings' length ahead of them.
    std::vector<uint8_t> strings;
    for (const std::string& s : f.gd3) append_utf16(strings, s);
    append_text(b, "Gd3 "), append(b, 0x100, 4), append(b, static_cast<uint32_t>(strings.size()), 4);
    b.insert(b.end(), strings.begin(), strings.end());
    put(b, 0x14, static_cast<uint32_t>(gd3 - 0x14), 4);
  }
  put(b, 0x04, static_cast<uint32_t>(b.size() - 4), 4);
  put(b, 0x18, static_cast<uint32_t>(song.length), 4);
  // Without a loop both fields stay zero, which means that there is none.
  if (f.loop_write) {
    put(b, 0x1C, static_cast<uint32_t>(loop_pos - 0x1C), 4);
    put(b, 0x20, static_cast<uint32_t>(song.length - loop_time), 4);
  }
  return b;
}

std::vector<uint8_t> gzip(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case lets a single deflate call with Z_FINISH write the whole stream.
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()) + 64);
  z.next_in = const_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Song times go in unconverted, so its units must be milliseconds. The data is built first because
// the header gives its size.
std::vector<uint8_t> dro01(const Song& song, bool early) {
  std::vector<uint8_t> d;
  uint64_t now = 0;
  bool high = false;
  auto delay = [&](uint64_t ms) {
    while (ms > 0) {
      // Both delay codes store the length less one: 300 ms is 01 2B 01, and 256 still fits the
      // short form.
      if (ms <= 256) {
        append(d, 0x00, 1), append(d, static_cast<uint32_t>(ms - 1), 1);
        return;
      }
      const uint64_t n = std::min<uint64_t>(ms, 65536);
      append(d, 0x01, 1), append(d, static_cast<uint32_t>(n - 1), 2);
      ms -= n;
    }
  };
  for (const Timed& w : song.writes) {
    delay(w.time - now);
    now = w.time;
    // The bank is a state of the stream, low at the start, so a switch is written only when it
    // changes.
    if (bool h = w.reg & chip::kSecondBank; h != high) append(d, h ? 0x03 : 0x02, 1), high = h;
    const uint8_t reg = w.reg & 0xFF;
    // Registers 0 to 4 look like the five codes, so 0x04 goes ahead to mark the next byte as a
    // register.
    if (reg <= 0x04) append(d, 0x04, 1);
    append(d, reg, 1), append(d, w.value, 1);
  }
  delay(song.length - now);
  std::vector<uint8_t> b;
  append_text(b, "DBRAWOPL"), append(b, 0, 2), append(b, 1, 2);
  append(b, static_cast<uint32_t>(song.length), 4), append(b, static_cast<uint32_t>(d.size()), 4);
  // DRO 2.0 numbers the last two the other way round: there a pair is 1 and an OPL3 is 2.
  const uint32_t hardware = song.kind == chip::ChipKind::opl2 ? 0 : song.kind == chip::ChipKind::opl3 ? 1 : 2;
  append(b, hardware, early ? 1 : 4);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

std::vector<uint8_t> dro20(const Song& song) {
  std::vector<uint8_t> map;
  std::map<uint8_t, uint8_t> index;
  for (const Timed& w : song.writes) {
    // emplace fails for a register already seen, so each enters the map once, in order of first
    // use, and its index is its position there.
    if (index.emplace(w.reg & 0xFF, static_cast<uint8_t>(map.size())).second) map.push_back(w.reg & 0xFF);
  }
  // The delay codes follow the last index, so neither can be mistaken for a register.
  const uint8_t short_code = static_cast<uint8_t>(map.size()), long_code = static_cast<uint8_t>(map.size() + 1);
  std::vector<uint8_t> d;
  auto delay = [&](uint64_t ms) {
    while (ms > 256) {
      // The long code counts blocks of 256 ms, the short one the remainder: 300 ms is one block
      // and then 44.
      const uint64_t n = std::min<uint64_t>(ms / 256, 256);
      append(d, long_code, 1), append(d, static_cast<uint32_t>(n - 1), 1);
      ms -= n * 256;
    }
    if (ms > 0) append(d, short_code, 1), append(d, static_cast<uint32_t>(ms - 1), 1);
  };
  uint64_t now = 0;
  for (const Timed& w : song.writes) {
    delay(w.time - now);
    now = w.time;
    // Bit 7 carries the bank, so an index has to stay below 0x80.
    append(d, index[w.reg & 0xFF] | (w.reg & chip::kSecondBank ? 0x80 : 0), 1), append(d, w.value, 1);
  }
  delay(song.length - now);
  std::vector<uint8_t> b;
  append_text(b, "DBRAWOPL"), append(b, 2, 2), append(b, 0, 2);
  // The length here counts pairs of bytes and comes before the milliseconds; version 0.1 has
  // bytes, after them.
  append(b, static_cast<uint32_t>(d.size() / 2), 4), append(b, static_cast<uint32_t>(song.length), 4);
  append(b, song.kind == chip::ChipKind::opl2 ? 0 : song.kind == chip::ChipKind::dual ? 1 : 2, 1);
  append(b, 0, 1), append(b, 0, 1), append(b, short_code, 1), append(b, long_code, 1);
  append(b, static_cast<uint32_t>(map.size()), 1);
  b.insert(b.end(), map.begin(), map.end());
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

// An IMF record holds the wait after its write, not before. Each gap must fit 16 bits, the song
// needs at least one write, and only the register's low byte is kept, so the song should use one
// bank.
std::vector<uint8_t> imf(const Song& song, int type, const std::vector<std::string>& tag) {
  std::vector<uint8_t> r;
  // The empty record first, with the wait before the first write.
  append(r, 0, 2), append(r, static_cast<uint32_t>(song.writes.front().time), 2);
  for (size_t i = 0; i < song.writes.size(); ++i) {
    const Timed& w = song.writes[i];
    const uint64_t next = i + 1 < song.writes.size() ? song.writes[i + 1].time : song.length;
    append(r, w.reg & 0xFF, 1), append(r, w.value, 1), append(r, static_cast<uint32_t>(next - w.time), 2);
  }
  if (type == 0) return r;
  std::vector<uint8_t> b;
  // The size has 16 bits, which limits type 1 to 16383 records, the empty one included.
  append(b, static_cast<uint32_t>(r.size()), 2);
  b.insert(b.end(), r.begin(), r.end());
  if (!tag.empty()) {
    append(b, 0x1A, 1);
    for (const std::string& t : tag) append_text(b, t.c_str()), append(b, 0, 1);
  }
  return b;
}

// Turns each absolute time into a frame, rather than adding up rounded gaps, so rounding never
// accumulates. `passes` must be at least 1, since `passes - 1` is unsigned.
std::string reference_log(const Song& song, unsigned passes, std::optional<size_t> loop_write) {
  const size_t first = loop_write.value_or(0);
  const Wide loop_time = loop_write ? song.writes[first].time : 0;
  const Wide loop_length = song.length - loop_time;
  // At 44100 units a second, time 735 is 828.6 frames and lands on 828. The 128-bit type keeps the
  // product from overflowing.
  auto frame = [&](Wide t) { return static_cast<uint64_t>(t * chip::kFrameRate / song.units); };
  std::string log = std::string("chip ") + chip::chip_kind_name(song.kind) + "\n";
  uint64_t now = 0;
  // Writes on the same frame get no "g" line between them.
  auto go_to = [&](uint64_t f) {
    if (f > now) log += "g " + std::to_string(f - now) + "\n";
    now = std::max(now, f);
  };
  char line[32];
  for (unsigned pass = 0; pass < passes; ++pass) {
    // With length 100 and a loop from 40, pass 1 starts at 100 and pass 2 at 160; a write at 70
    // sounds again at 130.
    const Wide start = pass == 0 ? 0 : song.length + (pass - 1) * loop_length;
    for (size_t i = pass == 0 ? 0 : first; i < song.writes.size(); ++i) {
      const Timed& w = song.writes[i];
      go_to(frame(pass == 0 ? Wide{w.time} : start + (w.time - loop_time)));
      std::snprintf(line, sizeof line, "w %03x %02x\n", w.reg, w.value);
      log += line;
    }
  }
  go_to(frame(song.length + (passes - 1) * loop_length));
  return log;
}

std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_streams(const std::string& format) {
  using chip::ChipKind;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  const double kSeconds = 0.12;
  // An unknown format matches no branch and gives an empty list.
  for (ChipKind kind : {ChipKind::opl2, ChipKind::dual, ChipKind::opl3}) {
    const std::string k = chip::chip_kind_name(kind);
    if (format == "vgm" || format == "vgz") {
      const Song song = make_song(kind, 44100, kSeconds, kind == ChipKind::opl2);
      VgmForm looped;
      // In the OPL2 song 0.06 s is 2646 units, between the chain's writes at 1651 and 71651, so
      // its loop starts at the chain's last write.
      looped.loop_write = write_at(song, kSeconds / 2);
      looped.gd3 = {"track", "", "game", "", "system", "", "author", "", "date", "ripper", "notes"};
      VgmForm old;
      // The clocks lie beyond a 0x40-byte header, so they have to be off here.
      old.version = 0x110, old.data_start = 0x40, old.name_chips = false;
      VgmForm other;
      other.version = 0x171, other.data_start = 0x100, other.other_chips = true;
      for (const auto& [name, form] :
           {std::pair<const char*, VgmForm>{"looped", looped}, {"old", old}, {"other", other}}) {
        const std::vector<uint8_t> v = vgm(song, form);
        seeds.emplace_back(k + "_" + name, format == "vgz" ? gzip(v) : v);
      }
    } else if (format == "dro") {
      const Song song = make_song(kind, 1000, kSeconds);
      seeds.emplace_back(k + "_v01", dro01(song));
      seeds.emplace_back(k + "_v01_early", dro01(song, true));
      seeds.emplace_back(k + "_v20", dro20(song));
    } else if (format == "imf" && kind == ChipKind::opl2) {
      const Song song = make_song(kind, 560, kSeconds);
      seeds.emplace_back("type0.imf", imf(song, 0));
      seeds.emplace_back("type1.imf", imf(song, 1, {"track", "author", "remarks", "program"}));
    } else if (format == "log") {
      // With the frame rate as the unit, each time is already a frame number.
      const std::string log = "# a comment\n" + reference_log(make_song(kind, chip::kFrameRate, kSeconds));
      seeds.emplace_back(k, std::vector<uint8_t>(log.begin(), log.end()));
    }
  }
  return seeds;
}

std::vector<int16_t> oplrender(const std::string& log, const std::string& scratch_dir) {
  const std::string log_path = scratch_dir + "/reference.log", raw_path = scratch_dir + "/reference.raw";
  // Closed at the end of the statement, so the tool finds the log complete.
  std::ofstream(log_path) << log;
  const std::string command =
      std::string("'") + VOZ_BINARY_DIR + "/tools/oplrender/oplrender' '" + log_path + "' '" + raw_path + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw_path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Compares the samples both have. If one render is merely longer, the noise is zero, the ratio is
// infinite and the first difference is where the shorter ends.
std::string first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  if (a == b) return "";
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  double signal = 0, noise = 0;
  for (size_t k = 0; k < n; ++k) {
    signal += static_cast<double>(a[k]) * a[k];
    noise += static_cast<double>(a[k] - b[k]) * (a[k] - b[k]);
  }
  char text[160];
  // Samples are interleaved in stereo, so counts and the index are halved: sample 7 is in frame 3.
  std::snprintf(text, sizeof text, "%zu and %zu frames; first difference at frame %zu; SNR %.1f dB", a.size() / 2,
                b.size() / 2, i / 2, noise > 0 ? 10 * std::log10(signal / noise) : INFINITY);
  return text;
}

}  // namespace streamtest
