// The window as a display; see window_display.h.
#include "screen/window_display.h"
#include "screen/pattern_picture.h"
#include "screen/scope_picture.h"

#include <allegro.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/allegro_system.h"
#include "screen/picture_copy.h"
#include "screen/visualiser.h"

namespace window {

namespace {

constexpr int kTextRows = 8;     // the built-in font's height
constexpr int kTextColumns = 8;  // and width
constexpr int kPictureWidth = 320;
constexpr int kModuleTextsTop = 181, kMidiTextsTop = 172;  // the position texts' first row
// The help's column right of the volume bars, and the columns it has.
constexpr int kHelpRightX = 72;
static_assert(kHelpRightX > window::kVolMaxWidth, "the help would cover the volume bars");
static_assert((kPictureWidth - kHelpRightX) / kTextColumns >= playback::kKeyHelpWidth, "the help runs off the picture");

// The arrows' character in the keyboard buffer when Shift was held as they
// were pressed (an arrow has none of its own): the shift state is gone by
// the time the frame loop reads the buffer, so the keyboard's callback marks
// the key when it is pressed.
constexpr int kShiftedArrow = 1;

int mark_shifted_arrows(int k) {
  const int scan = k >> 8;
  if ((scan == KEY_LEFT || scan == KEY_RIGHT) && (key_shifts & KB_SHIFT_FLAG)) return (scan << 8) | kShiftedArrow;
  return k;
}

// A key from the library's keyboard buffer (readkey: the scan code in the
// high byte, the character in the low byte) as an action of the key table.
playback::Action window_action(int k) {
  using playback::Key;
  switch (k >> 8) {
    case KEY_SPACE:
      return playback::action_for_key(Key::space);
    case KEY_LEFT:
      return playback::action_for_key((k & 0xFF) == kShiftedArrow ? Key::shift_left : Key::left);
    case KEY_RIGHT:
      return playback::action_for_key((k & 0xFF) == kShiftedArrow ? Key::shift_right : Key::right);
    case KEY_PGUP:
      return playback::action_for_key(Key::page_up);
    case KEY_PGDN:
      return playback::action_for_key(Key::page_down);
    case KEY_ESC:
      return playback::action_for_key(Key::escape);
    case KEY_F1:
      return playback::action_for_key(Key::f1);
    case KEY_PLUS_PAD:
      return playback::Action::volume_up;
    case KEY_MINUS_PAD:
      return playback::Action::volume_down;
    default:
      return playback::action_for_char(k & 0xFF);
  }
}

// A key that ends the session, by its character as the display's events
// give it (Escape's is platform::kEscapeCharacter).
bool ends_session(int character) {
  const playback::Action a = character == platform::kEscapeCharacter ? playback::action_for_key(playback::Key::escape)
                                                                     : playback::action_for_char(character);
  return a == playback::Action::quit;
}

// A text of the overlay, marked in the frame's ink.
void text(BITMAP* b, Ink& ink, int x, int y, const char* s) {
  textout_ex(b, font, s, x, y, window::kTextColour, window::kBackground);
  ink.mark(x, y, text_length(font, s), text_height(font));
}

// Where the key help goes: text rows where the picture draws nothing in any
// state, in order: the rows between the frequency and the volume areas, the
// rows right of the volume bars (never wider than 65 columns), then the rows
// below the volume area down to the position texts, "Paused"'s row left out.
// Each slot is a row's top left corner; the narrowest, right of the bars,
// has the kKeyHelpWidth columns every row of the help fits in.
struct HelpSlot {
  int x, y;
};
std::vector<HelpSlot> help_slots(int bars, int notice_y, bool midi) {
  const int band = bars <= 9 ? window::kBandHeight : 4;
  const int vol_top = volume_area_top(bars);
  const int vol_bottom = vol_top + band * bars;
  const int texts_top = midi ? kMidiTextsTop : kModuleTextsTop;
  std::vector<HelpSlot> slots;
  for (int y = window::kFreqTop + band * bars; y + kTextRows <= vol_top; y += kTextRows) slots.push_back({0, y});
  for (int y = vol_top; y + kTextRows <= vol_bottom; y += kTextRows) slots.push_back({kHelpRightX, y});
  for (int y = vol_bottom; y + kTextRows <= texts_top;) {
    if (y + kTextRows > notice_y && y < notice_y + kTextRows) {
      y = notice_y + kTextRows;
      continue;
    }
    slots.push_back({0, y});
    y += kTextRows;
  }
  return slots;
}

// "Paused" with what a key did (or else the parts muted), in the rows the
// picture leaves empty: between the volume area and the position texts (a
// module, or a song on nine voices), or above the texts with eighteen
// voices. The key help in the help slots, where it hides nothing.
void draw_overlay(BITMAP* b, Ink& ink, const playback::View& view) {
  const bool wide = view.position.midi && view.frame.count > 9;
  const int notice_y = wide ? 162 : 124;
  // "Paused", then what a key did (or else the parts muted).
  std::string line = view.paused ? "Paused" : "";
  const std::string& said = view.notice.empty() ? view.muted_text : view.notice;
  if (!said.empty()) line += (line.empty() ? "" : "  ") + said;
  if (!line.empty()) text(b, ink, 0, notice_y, line.substr(0, 40).c_str());
  if (!view.help) return;
  const std::vector<HelpSlot> slots = help_slots(view.frame.count, notice_y, view.position.midi);
  size_t slot = 0;
  for (const playback::KeyHelp& row : playback::kKeyHelp) {
    if (slot == slots.size()) break;  // (every view has a slot for each row: the window tests)
    char line_text[64];
    std::snprintf(line_text, sizeof line_text, "%-*s %s", playback::kKeyHelpKeysWidth - 1, row.keys, row.what);
    text(b, ink, slots[slot].x, slots[slot].y, line_text);
    ++slot;
  }
}

}  // namespace

WindowDisplay::WindowDisplay(const ScreenSettings& settings) : settings_(settings) {}

WindowDisplay::~WindowDisplay() { close(); }

bool WindowDisplay::prepare(base::Fault* fault) {
  // The graphics mode; without it the caller shuts the library down first,
  // so that the message lands on the text console.
  window_ = ScreenWindow::open(settings_);
  if (!window_)
    return base::fail(fault, {no_window_text(settings_.filename, settings_.program, settings_.terminal_cannot_draw)});
  create_palette();
  keyboard_callback = mark_shifted_arrows;
  window_->set_ending_keys(ends_session);
  if (!window_->create_buffer()) {
    window_->close();
    return base::fail(fault, {"Sorry, there is not enough memory for the screen buffer!\n"});
  }
  pieces_ = FramePieces::make(window_->width());
  // Text is drawn opaque on colour 0: the pictures draw every text with
  // background colour 0.
  return true;
}

void WindowDisplay::show(const playback::View& view) {
  // The buffer is cleared where the last frame drew, and this frame marks
  // where it draws (the bars' pieces mark themselves; the other views may
  // draw anywhere).
  BITMAP* buffer = window_->buffer();
  window_->clear_buffer();
  Ink& ink = window_->ink();
  if (view.kind == playback::ViewKind::scope || view.kind == playback::ViewKind::pattern) {
    if (view.kind == playback::ViewKind::scope)
      draw_scopes(buffer, view);
    else
      draw_pattern(buffer, view);
    ink.mark_all();
    if (view.help) draw_overlay(buffer, ink, view);
  } else {
    if (pieces_) pieces_->mark_into(&ink);
    if (view.position.midi)
      draw_midi_frame(buffer, view.frame, view.position, window_->width(), pieces_.get());
    else
      draw_frame(buffer, view.frame, view.position, window_->width(), pieces_.get());
    if (pieces_)
      pieces_->mark_into(nullptr);
    else
      ink.mark_all();
  }
  if (view.kind == playback::ViewKind::bars) draw_overlay(buffer, ink, view);
  // The title goes to the display with the frame.
  if (view.title != title_) {
    title_ = view.title;
    set_window_title(title_.c_str());
  }
  window_->show();
}

bool WindowDisplay::read_keys(const std::function<bool(playback::Action)>& act) {
  while (!waiting_.empty()) {
    const int k = waiting_.front();
    waiting_.pop_front();
    if (!act(window_action(k))) return false;
  }
  while (keypressed())
    if (!act(window_action(readkey()))) return false;
  return true;
}

bool WindowDisplay::end_requested() const { return window_ && window_->end_requested(); }

bool WindowDisplay::stop_asked() {
  if (!window_) return false;
  window_->look_alive();
  if (window_->end_requested()) return true;
  while (keypressed()) waiting_.push_back(readkey());
  return std::any_of(waiting_.begin(), waiting_.end(),
                     [](int k) { return window_action(k) == playback::Action::quit; });
}

void WindowDisplay::close() {
  if (keyboard_callback == mark_shifted_arrows) keyboard_callback = nullptr;
  pieces_.reset();
  if (window_) window_->close();
}

}  // namespace window
