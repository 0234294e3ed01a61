// The order of a list of files: in the order given, shuffled, repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/playlist.h"

namespace {

std::vector<std::string> play_through(app::Playlist& list, size_t count) {
  std::vector<std::string> played{list.current()};
  while (played.size() < count && list.next()) played.push_back(list.current());
  return played;
}

TEST(Playlist, PlaysInOrderShufflesAndRepeats) {
  const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f", "g", "h"};
  app::Playlist plain(files, false, false);
  EXPECT_EQ(play_through(plain, 100), files);  // and ends after the last
  EXPECT_FALSE(plain.next());
  EXPECT_TRUE(plain.previous());
  EXPECT_EQ(plain.current(), "g");

  app::Playlist first(files, false, false);
  EXPECT_FALSE(first.previous());  // at the first file it stays there
  EXPECT_EQ(first.current(), "a");

  // Repeated: the list again from its start.
  app::Playlist repeat(files, false, true);
  std::vector<std::string> twice = files;
  twice.insert(twice.end(), files.begin(), files.end());
  EXPECT_EQ(play_through(repeat, 16), twice);

  // Shuffled and repeated: every round plays each file once.
  app::Playlist shuffled(files, true, true);
  const std::vector<std::string> rounds = play_through(shuffled, 24);
  for (size_t r = 0; r < 3; ++r) {
    std::vector<std::string> round(rounds.begin() + static_cast<std::ptrdiff_t>(8 * r),
                                   rounds.begin() + static_cast<std::ptrdiff_t>(8 * r + 8));
    std::sort(round.begin(), round.end());
    EXPECT_EQ(round, files) << "round " << r;
  }
}

}  // namespace
