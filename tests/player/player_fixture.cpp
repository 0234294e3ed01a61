#include "tests/player/player_fixture.h"

#include <cstring>

#include "fm/fm.h"
#include "platform/allegro_system.h"
#include "platform/platform.h"

namespace ptest {

std::vector<Event> events;
std::vector<uint64_t> call_frames;

std::ostream& operator<<(std::ostream& os, const Event& e) {
  switch (e.kind) {
    case Ev::write:
      return os << "write(0x" << std::hex << e.a << ", 0x" << e.b << std::dec << ")";
    case Ev::key_off:
      return os << "key_off(" << e.a << ")";
    case Ev::set_volume:
      return os << "set_volume(" << e.a << ", " << e.b << ")";
    case Ev::set_pan:
      return os << "set_pan(" << e.a << ", " << e.b << ")";
  }
  return os;
}

namespace {

// Only driver calls get a frame, so once a register write is logged, indexes into events and
// call_frames no longer match.
void record(Ev kind, int a, int b) {
  events.push_back({kind, a, b});
  call_frames.push_back(platform::machine().frames());
}
void fake_key_off(int voice) { record(Ev::key_off, voice, 0); }
void fake_set_volume(int voice, int vol) { record(Ev::set_volume, voice, vol); }
void fake_set_pan(int voice, int pan) { record(Ev::set_pan, voice, pan); }

}  // namespace

MIDI_DRIVER fake_driver = [] {
  MIDI_DRIVER d{};
  d.id = fm::kIdOpl2;
  d.name = d.desc = d.ascii_name = "stand-in";
  d.voices = 9;
  d.max_voices = 9;
  d.def_voices = 9;
  d.xmin = d.xmax = -1;
  d.key_off = fake_key_off;
  d.set_volume = fake_set_volume;
  d.set_pan = fake_set_pan;
  return d;
}();

MIDI_DRIVER* real_driver() {
  // Runs once; a failure is kept too, so later calls return nullptr without trying again.
  static MIDI_DRIVER* driver = []() -> MIDI_DRIVER* {
    // The machine first: statics go in the reverse order of their making, so
    // the library's shut-down at exit (which resets the chip through the
    // driver) then still finds the machine's card.
    platform::machine();
    if (!platform::start_library(false)) return nullptr;
    fm::register_midi_drivers();
    // Allegro takes the voice reservation only before install_sound, and the driver must be
    // registered by then for its id to be found.
    reserve_voices(-1, 9);
    if (install_sound(DIGI_NONE, fm::kIdOpl2, nullptr) != 0) return nullptr;
    return midi_driver;
  }();
  return driver;
}

DORIVUInst numbered_inst(uint8_t base) {
  DORIVUInst in;
  uint8_t* p = reinterpret_cast<uint8_t*>(&in);
  // Base 0x10 gives c0 = 0x10, m0 = 0x11 and so on up to m4 = 0x1A.
  for (int i = 0; i < 11; ++i) p[i] = static_cast<uint8_t>(base + i);
  return in;
}

Song::Song(const std::vector<uint8_t>& orders, uint8_t speed, uint8_t slow_timer) : pats_(module::kPatterns) {
  std::memset(pats_.data(), 0, pats_.size() * sizeof(DORIVUPattern));
  for (uint8_t o : orders) orders_.push_back({o});
  for (auto& n : m_.inst_of) n = module::kNoInst;
  m_.slow_timer = slow_timer;
  m_.initial_speed = speed;
  m_.cur_speed = speed;
}

// Numbers map to positions in order of definition: inst(3) then inst(17) give 0 and 1.
Song& Song::inst(int number, const DORIVUInst& record) {
  m_.inst_of[number] = static_cast<uint8_t>(insts_.size());
  insts_.push_back(record);
  return *this;
}

Song& Song::cell(int pattern, int ch, int line, int note, int octave, int inst, int cmd, int value) {
  DORIVUNote& c = pats_[pattern].channel[ch].line[line];
  c.is_used = 1;
  // Bit 4 of the instrument number goes to bit 7 here: note 1, octave 4, instrument 17 pack to
  // 0xC1 and 0x10.
  c.note[0] = static_cast<uint8_t>((note & 0x0F) | ((octave & 7) << 4) | ((inst & 0x10) << 3));
  c.note[1] = static_cast<uint8_t>(((inst & 0x0F) << 4) | (cmd & 0x0F));
  c.effect = static_cast<uint8_t>(value);
  return *this;
}

// Call again after inst, which may move the record storage; cell writes in place and needs no new
// get.
DORIVU* Song::get() {
  m_.num_inst = static_cast<uint8_t>(insts_.size());
  m_.Inst = insts_.data();
  m_.num_orders = static_cast<uint8_t>(orders_.size());
  m_.Order = orders_.data();
  m_.Pat = pats_.data();
  return &m_;
}

void PlayerTest::SetUp() {
  real_driver();  // the sound system, installed once, before the card below
  platform::CardConfig card;
  card.chip = chip::ChipKind::opl3;
  platform::machine().configure(card);
  platform::machine().clear_write_listeners();
  platform::machine().add_write_listener([](uint16_t reg, uint8_t value, uint64_t) {
    events.push_back({Ev::write, reg, value});
  });

  dorivu_flags = {};
  DORIVU_Music = nullptr;
  std::memset(adl_channels, 0, sizeof adl_channels);
  std::memset(rad_effects, 0, sizeof rad_effects);
  player::pass_hook = nullptr;
  // Shared by all tests, so these are put back in case one changed them.
  fake_driver.id = fm::kIdOpl2;
  fake_driver.max_voices = 9;
  midi_driver = &fake_driver;
  // The flags as dorivu_init leaves them.
  dorivu_flags.DORIVU_Loop = 1;
  dorivu_flags.use_effects = 1;
  dorivu_flags.use_volume = 1;
  clear();
}

void PlayerTest::TearDown() {
  // Removed first, so no tick meets the cleared state.
  machine_remove_int(dorivu_music_handler);
  platform::machine().clear_write_listeners();
  player::pass_hook = nullptr;
  DORIVU_Music = nullptr;
  if (real_driver()) midi_driver = real_driver();
}

std::vector<int> PlayerTest::ticks(int n) {
  std::vector<int> lines;
  for (int t = 1; t <= n; ++t) {
    // Read before the tick: a counter resting at 0 in a stopped player is no played line.
    const bool playing = dorivu_flags.music_is_playing == 1;
    dorivu_music_handler();
    if (playing && dorivu_flags.speed_counter == 0) lines.push_back(t);
  }
  return lines;
}

std::vector<Event> PlayerTest::writes() {
  std::vector<Event> w;
  for (const auto& e : events)
    if (e.kind == Ev::write) w.push_back(e);
  return w;
}

}  // namespace ptest
