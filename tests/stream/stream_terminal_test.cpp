// A register stream in the terminal, as a user has it: a bar row for each of
// the OPL3's 18 channels, the format and the tag, the time and length; a
// pause holds the time, Right moves it 10 s on, q ends.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/stream/stream_writer.h"
#include "tests/tty/pty.h"

namespace {

using ttytest::PtyProgram;

int shown_seconds(const PtyProgram& p) {
  std::smatch m;
  const std::string s = p.screen_text();
  if (!std::regex_search(s, m, std::regex("Time: ([0-9]+):([0-9][0-9])"))) return -1;
  return std::stoi(m[1]) * 60 + std::stoi(m[2]);
}

TEST(StreamTerminal, ShowsTheChipsChannelsTagAndTimeAndTakesTheKeys) {
  streamtest::Scratch scratch;
  const streamtest::Song song = streamtest::make_song(chip::ChipKind::opl3, 44100, 40);
  streamtest::VgmForm form;
  form.gd3 = {"The Track", "", "The Game", "", "", "", "", "", "", "", ""};
  const std::string file = scratch.file("song.vgm", streamtest::vgm(song, form));
  PtyProgram::Options o;
  o.argv = {std::string(VOZ_BINARY_DIR) + "/app/vozivezivu", "--tty", file};
  o.env = {{"TERM", "xterm-256color"}, {"SDL_AUDIODRIVER", "dummy"}};
  o.rows = 32;
  PtyProgram p(o);
  auto shows = [&](const std::string& text) { return p.screen_text().find(text) != std::string::npos; };
  ASSERT_TRUE(p.wait_until([&] { return shows("VGM 1.51") && shown_seconds(p) >= 1; }, 20)) << p.screen_text();
  EXPECT_TRUE(shows("OPL3")) << p.screen_text();
  EXPECT_TRUE(shows("Voices: 18")) << p.screen_text();
  EXPECT_TRUE(shows("The Track - The Game")) << p.screen_text();
  EXPECT_TRUE(shows(" / 0:40")) << p.screen_text();
  EXPECT_TRUE(std::regex_search(p.screen_text(), std::regex("\n18( |\n)"))) << "no row of channel 18\n"
                                                                            << p.screen_text();

  p.send(" ");
  ASSERT_TRUE(p.wait_until([&] { return shows("Paused"); }, 5)) << p.screen_text();
  const int paused_at = shown_seconds(p);
  p.pump(2);
  EXPECT_EQ(shown_seconds(p), paused_at);
  p.send(" ");
  ASSERT_TRUE(p.wait_until([&] { return !shows("Paused"); }, 5));
  const int before = shown_seconds(p);
  p.send("\x1bOC");  // Right
  EXPECT_TRUE(p.wait_until([&] { return shown_seconds(p) >= before + 9; }, 5)) << p.screen_text();
  p.send("q");
  EXPECT_EQ(p.wait_exit(20), 0);
}

}  // namespace
