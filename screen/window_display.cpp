// The window as a display; see window_display.h.
#include "screen/window_display.h"

#include <allegro.h>

#include <cstdio>

#include "screen/visualiser.h"

namespace window {

namespace {

constexpr int kTextRows = 8;  // the built-in font's height

// A key from the library's keyboard buffer (readkey: the scan code in the
// high byte, the character in the low byte) as an action of the key table.
playback::Action window_action(int k) {
  using playback::Key;
  switch (k >> 8) {
    case KEY_SPACE: return playback::action_for_key(Key::space);
    case KEY_LEFT: return playback::action_for_key(key_shifts & KB_SHIFT_FLAG ? Key::shift_left : Key::left);
    case KEY_RIGHT: return playback::action_for_key(key_shifts & KB_SHIFT_FLAG ? Key::shift_right : Key::right);
    case KEY_PGUP: return playback::action_for_key(Key::page_up);
    case KEY_PGDN: return playback::action_for_key(Key::page_down);
    case KEY_ESC: return playback::action_for_key(Key::escape);
    case KEY_F1: return playback::action_for_key(Key::f1);
    case KEY_PLUS_PAD: return playback::Action::volume_up;
    case KEY_MINUS_PAD: return playback::Action::volume_down;
    default: return playback::action_for_char(k & 0xFF);
  }
}

void text(BITMAP* b, int x, int y, const char* s) { textout_ex(b, font, s, x, y, VIS_TEXT_COLOUR, VIS_BACKGROUND); }

// "Paused" with what a key did (or else the parts muted), in the rows the
// picture leaves empty: between the volume area and the position texts (a
// module, or a song on nine voices), or above the texts with eighteen
// voices. The key help stands over the bars, from the top, on its own
// background.
void draw_overlay(BITMAP* b, const playback::View& view) {
  const bool wide = view.position.midi && view.position.voices > 9;
  int y = wide ? 162 : 124;
  // "Paused", then what a key did (or else the parts muted).
  std::string line = view.paused ? "Paused" : "";
  const std::string& said = view.notice.empty() ? view.muted_text : view.notice;
  if (!said.empty()) line += (line.empty() ? "" : "  ") + said;
  if (!line.empty()) text(b, 0, y, line.substr(0, 40).c_str());
  if (!view.help) return;
  constexpr int kHelpRows = static_cast<int>(sizeof playback::kKeyHelp / sizeof playback::kKeyHelp[0]);
  rectfill(b, 0, 0, b->w - 1, kHelpRows * kTextRows + 1, VIS_BACKGROUND);
  const int x = 0;
  y = 1;
  for (const playback::KeyHelp& row : playback::kKeyHelp) {
    char line[64];
    std::snprintf(line, sizeof line, "%-16s%s", row.keys, row.what);
    text(b, x, y, line);
    y += kTextRows;
  }
}

}  // namespace

WindowDisplay::WindowDisplay(const ScreenSettings& settings) : settings_(settings) {}

WindowDisplay::~WindowDisplay() { close(); }

std::string WindowDisplay::prepare() {
  // The graphics mode; without it the caller shuts the library down first,
  // so that the message lands on the text console.
  window_ = ScreenWindow::open(settings_);
  if (!window_) return no_window_text(settings_.filename, settings_.program);
  create_palette();
  if (!window_->create_buffer()) {
    window_->close();
    return "Sorry, there is not enough memory for the screen buffer!\n";
  }
  // Text is drawn opaque on colour 0: the pictures draw every text with
  // background colour 0.
  return "";
}

void WindowDisplay::show(const playback::View& view) {
  BITMAP* buffer = window_->buffer();
  clear_bitmap(buffer);
  if (view.position.midi)
    draw_midi_frame(buffer, view.frame, view.position, window_->width());
  else
    draw_frame(buffer, view.frame, view.position, window_->width());
  draw_overlay(buffer, view);
  window_->show();
  if (view.title != title_) {
    title_ = view.title;
    set_window_title(title_.c_str());
  }
}

bool WindowDisplay::read_keys(const std::function<bool(playback::Action)>& act) {
  while (keypressed())
    if (!act(window_action(readkey()))) return false;
  return true;
}

bool WindowDisplay::end_requested() const { return window_ && window_->end_requested(); }

void WindowDisplay::close() {
  if (window_) window_->close();
}

}  // namespace window
