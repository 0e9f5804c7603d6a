#include "testkit/player/SegmentWindow.hpp"

#include "testkit/player/StreamPlaylist.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace telvora {
namespace {

// A live reading with segments from `first` on, 4 s each unless given.
StreamPlaylist reading(std::uint64_t first, std::vector<double> durations) {
  StreamPlaylist playlist;
  playlist.targetDuration = 4;
  playlist.mediaSequence = first;
  for (double duration : durations) {
    const std::uint64_t sequence = first + playlist.segments.size();
    playlist.segments.push_back({sequence, duration, "s" + std::to_string(sequence)});
  }
  return playlist;
}

// "sequence@start" for each segment.
std::vector<std::string> placed(const SegmentWindow& window) {
  std::vector<std::string> out;
  for (const auto& segment : window.segments()) {
    char start[32];
    std::snprintf(start, sizeof start, "%g", segment.start);
    out.push_back(std::to_string(segment.sequence) + "@" + start);
  }
  return out;
}

TEST(SegmentWindow, FollowsALivePlaylistByMediaSequence) {
  using Strings = std::vector<std::string>;
  struct Step {
    StreamPlaylist reading;
    bool taken;
    Strings segments;  // after the step
  };
  const Step steps[] = {
      {reading(5, {}), true, {}},  // no segments yet
      {reading(5, {4, 4, 3}), true, {"5@0", "6@4", "7@8"}},
      // Slides on: shared segments keep their times.
      {reading(6, {4, 3, 4, 4}), true, {"6@4", "7@8", "8@11", "9@15"}},
      // Stale answers: starting earlier, ending earlier, or empty.
      {reading(5, {4, 4, 3, 4, 4}), false, {"6@4", "7@8", "8@11", "9@15"}},
      {reading(7, {3, 4}), false, {"6@4", "7@8", "8@11", "9@15"}},
      {reading(9, {}), false, {"6@4", "7@8", "8@11", "9@15"}},
      // Skipped ahead past 10 and 11: a target duration each.
      {reading(12, {4, 4}), true, {"12@27", "13@31"}},
      // The sequence started over, sharing nothing: placed after the end.
      {reading(0, {4, 4}), true, {"0@35", "1@39"}},
      {reading(1, {4, 4}), true, {"1@39", "2@43"}},
  };
  SegmentWindow window;
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::PrintToString(step.segments));
    EXPECT_EQ(window.update(step.reading), step.taken);
    EXPECT_EQ(placed(window), step.segments);
  }
  EXPECT_EQ(window.start(), 39);
  EXPECT_EQ(window.end(), 47);
  EXPECT_FALSE(window.endList());
}

TEST(SegmentWindow, FindsTheSegmentThatHoldsATime) {
  StreamPlaylist playlist = reading(3, {4, 0, 4, 2});
  playlist.endList = true;
  playlist.targetDuration = 0;
  SegmentWindow window;
  ASSERT_TRUE(window.update(playlist));
  EXPECT_TRUE(window.endList());
  EXPECT_EQ(window.targetDuration(), 4);  // the longest segment, with no tag

  struct Case {
    double time;
    std::uint64_t sequence;
  };
  // Ends belong to the next segment; the empty segment holds no time.
  const Case cases[] = {{-1, 3}, {0, 3}, {3.9, 3}, {4, 5}, {7.5, 5}, {8, 6}, {10, 6}, {99, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    ASSERT_NE(window.at(c.time), nullptr);
    EXPECT_EQ(window.at(c.time)->sequence, c.sequence);
  }
  EXPECT_EQ(window.find(4)->start, 4);
  EXPECT_EQ(window.find(2), nullptr);
  EXPECT_EQ(window.find(7), nullptr);
  EXPECT_EQ(SegmentWindow().at(0), nullptr);
}

}  // namespace
}  // namespace telvora
