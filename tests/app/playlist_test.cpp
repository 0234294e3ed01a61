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

TEST(Playlist, PlaysInOrderAndRepeats) {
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
}

// Shuffled (and repeated): each round plays every file once, the first in
// another order than given and each next one in another order than the
// round before. The seed is given, so that the orders are known not to come
// out as given by chance (one in 40320 for eight files).
TEST(Playlist, AShuffledListHasANewOrderEachRound) {
  const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f", "g", "h"};
  for (const uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    app::Playlist shuffled(files, true, true, seed);
    const std::vector<std::string> played = play_through(shuffled, 24);
    std::vector<std::string> before = files;
    for (size_t r = 0; r < 3; ++r) {
      const std::vector<std::string> round(played.begin() + static_cast<std::ptrdiff_t>(8 * r),
                                           played.begin() + static_cast<std::ptrdiff_t>(8 * r + 8));
      EXPECT_NE(round, before) << "round " << r << " in the order " << (r ? "of the round before" : "given");
      std::vector<std::string> sorted = round;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(sorted, files) << "round " << r;
      before = round;
    }
    // The same seed, the same orders.
    app::Playlist again(files, true, true, seed);
    EXPECT_EQ(play_through(again, 24), played);
  }
}

}  // namespace
