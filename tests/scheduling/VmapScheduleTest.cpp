/*
 * Tests how VmapSchedule turns parsed VMAP breaks into play positions. adBreak writes one AdBreak
 * element, scheduleOf wraps the breaks in a VMAP document, reads it with vmap::readVmap and builds
 * the schedule, and positions keeps only the position of each place for a given content duration.
 * A table of cases checks start breaks, timed places, end breaks and the count of passed-over
 * breaks. A second test checks the caps on repeats and on the total number of places.
 */
#include "scheduling/VmapSchedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvora {
namespace {

// By default the break is linear with an ad tag source. The extra text is pasted raw into the
// attribute list, which is how cases add repeatAfter or breakId.
std::string adBreak(const std::string& offset, const std::string& extra = "",
                    const std::string& type = "linear",
                    const std::string& source = "<vmap:AdTagURI>http://ads/tag</vmap:AdTagURI>") {
  return R"(<vmap:AdBreak timeOffset=")" + offset + R"(" breakType=")" + type + "\" " + extra +
         "><vmap:AdSource>" + source + "</vmap:AdSource></vmap:AdBreak>";
}

VmapSchedule scheduleOf(const std::string& breaks) {
  auto read = vmap::readVmap(R"(<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" )"
                             R"(version="1.0">)" +
                             breaks + "</vmap:VMAP>");
  // A failed read reports the reader's detail and yields an empty schedule, so the case's own
  // expectations still run and fail with context.
  EXPECT_TRUE(read) << read.detail();
  return VmapSchedule(read ? std::move(read).value() : std::vector<vmap::Break>{});
}

std::vector<double> positions(const VmapSchedule& schedule, std::optional<double> duration) {
  std::vector<double> found;
  for (const VmapSchedule::Place& place : schedule.places(duration))
    found.push_back(place.position);
  return found;
}

TEST(VmapSchedule, PlacesEachOffsetForm) {
  struct Case {
    const char* name;
    std::string breaks;
    std::optional<double> duration;
    // The starts and ends fields hold indexes in document order, not times. In the first case,
    // "start" is break 0 and "end" is break 2.
    std::vector<std::size_t> starts;
    std::vector<double> places;
    std::vector<std::size_t> ends;
    std::size_t passedOver;
  };
  // In the failing case, breaks 1 to 4 are passed over: the "#2" position form, the unreadable
  // "soon", the nonlinear break and the custom-data source. That leaves start 0, a place at 25% of
  // 100 = 25, and end 6. The repeat case places 20, 50 and 80, and the next repeat at 110 falls
  // past the duration of 100.
  const Case cases[] = {
      {"start, time, end",
       adBreak("start") + adBreak("00:00:30") + adBreak("end"),
       120,
       {0},
       {30},
       {2},
       0},
      {"milliseconds", adBreak("00:01:00.500"), std::nullopt, {}, {60.5}, {}, 0},
      {"a share waits for the duration",
       adBreak("50%") + adBreak("00:00:10"),
       std::nullopt,
       {},
       {10},
       {},
       0},
      {"a share once it is known, in order of position",
       adBreak("50%") + adBreak("00:00:10") + adBreak("0%"),
       200,
       {},
       {0, 10, 100},
       {},
       0},
      {"past the content's end plays nowhere",
       adBreak("00:05:00") + adBreak("100%"),
       120,
       {},
       {},
       {},
       0},
      {"repeats to the content's end",
       adBreak("00:00:20", R"(repeatAfter="00:00:30")"),
       100,
       {},
       {20, 50, 80},
       {},
       0},
      {"no repeats before the duration is known",
       adBreak("00:00:20", R"(repeatAfter="00:00:30")"),
       std::nullopt,
       {},
       {20},
       {},
       0},
      {"a failing break beside working ones",
       adBreak("start") + adBreak("#2") + adBreak("soon") + adBreak("00:00:30", "", "nonlinear") +
           adBreak("00:00:40", "", "linear", "<vmap:CustomAdData>x</vmap:CustomAdData>") +
           adBreak("25%") + adBreak("end"),
       100,
       {0},
       {25},
       {6},
       4},
      {"inline VAST schedules like an ad tag",
       adBreak("00:00:15", "", "linear",
               "<vmap:VASTAdData><VAST version=\"3.0\"/></vmap:VASTAdData>"),
       60,
       {},
       {15},
       {},
       0},
  };
  // SCOPED_TRACE tags every failure inside the loop with the name of its case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VmapSchedule schedule = scheduleOf(c.breaks);
    EXPECT_EQ(schedule.starts(), c.starts);
    EXPECT_EQ(positions(schedule, c.duration), c.places);
    EXPECT_EQ(schedule.ends(), c.ends);
    EXPECT_EQ(schedule.passedOver().size(), c.passedOver);
  }
}

TEST(VmapSchedule, BoundsRepeatsAndNamesWhatItPassesOver) {
  const VmapSchedule schedule =
      scheduleOf(adBreak("00:00:00", R"(repeatAfter="00:00:01" breakId="often")") +
                 adBreak("#1", R"(breakId="opportunity")"));
  // The break at 0 s repeats every second against an effectively endless duration. This yields the
  // original place plus kMostRepeats repeats, so the last place sits at kMostRepeats seconds. The
  // "#1" break is the only one passed over, and its message quotes its breakId.
  const auto places = schedule.places(1e9);
  EXPECT_EQ(places.size(), VmapSchedule::kMostRepeats + 1);
  EXPECT_EQ(places.back().position, static_cast<double>(VmapSchedule::kMostRepeats));
  ASSERT_EQ(schedule.passedOver().size(), 1u);
  EXPECT_NE(schedule.passedOver().front().find("\"opportunity\""), std::string::npos);

  // However many breaks repeat, the earliest kMostPlaces places.
  std::string many;
  // Twenty breaks start at 0 to 9 s and each repeats every second, giving far more places than
  // kMostPlaces. The result must be cut to exactly that many places and stay sorted by position.
  for (int i = 0; i < 20; ++i)
    many += adBreak("00:00:0" + std::to_string(i % 10), R"(repeatAfter="00:00:01")");
  const auto capped = scheduleOf(many).places(1e9);
  EXPECT_EQ(capped.size(), VmapSchedule::kMostPlaces);
  EXPECT_TRUE(std::is_sorted(capped.begin(), capped.end(),
                             [](const auto& a, const auto& b) { return a.position < b.position; }));
}

}  // namespace
}  // namespace telvora
