// The session timeline `telvora timeline` draws: what it reads from event
// lines (breaks, ads, views, pauses, seeks, taps, beacons, the content's
// position), what it skips, and the bounds it keeps on any input.
#include "Timeline.hpp"
#include "TimelineSvg.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

namespace telvora::tool {
namespace {

using Outcome = Timeline::AdOutcome;
using Status = Timeline::BeaconStatus;

// Opened in binary mode so CRLF endings reach the reader as written, untranslated by the platform.
// EXPECT_TRUE rather than ASSERT_TRUE because gtest's fatal assertions only work in functions
// returning void.
Timeline readFixture() {
  std::ifstream in(TELVORA_FIXTURES_DIR "/timeline/session.jsonl", std::ios::binary);
  EXPECT_TRUE(in.is_open());
  return readTimeline(in);
}

// Feeds inline event lines through the same reader; the defaulted limits let only the bounds test
// pass its own TimelineLimits.
Timeline readText(const std::string& text, TimelineLimits limits = {}) {
  std::istringstream in(text);
  return readTimeline(in, limits);
}

// The content position the timeline's line gives at session time `t`.
double positionAt(const Timeline& timeline, double t) {
  // Linear interpolation between the two samples around t, taking samples in ascending t. For
  // samples (10 s, 0) and (20 s, 10), t = 15 gives 0 + 10 × 5 / 10 = 5.
  const auto& samples = timeline.positions;
  // NaN makes any EXPECT_NEAR against an empty timeline fail instead of passing on a default zero.
  if (samples.empty()) return NAN;
  // Before the first sample, and after the last below, the nearest sample's position is held
  // rather than extrapolated.
  if (t <= samples.front().t) return samples.front().position;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const auto& a = samples[i - 1];
    const auto& b = samples[i];
    if (t <= b.t) {
      // Two samples at one time mark a jump; the later position is taken, which also keeps the
      // division below from dividing by zero.
      if (b.t == a.t) return b.position;
      return a.position + (b.position - a.position) * (t - a.t) / (b.t - a.t);
    }
  }
  return samples.back().position;
}

TEST(TimelineTest, BreaksWithTheirAdsAndHowEachEnded) {
  const Timeline timeline = readFixture();
  ASSERT_EQ(timeline.breaks.size(), 3u);

  const Timeline::Break& preroll = timeline.breaks[0];
  EXPECT_EQ(preroll.source, "preroll");
  EXPECT_TRUE(preroll.preroll);
  EXPECT_FALSE(preroll.postroll);
  EXPECT_TRUE(preroll.ended);
  EXPECT_DOUBLE_EQ(preroll.start, 0.5);
  // The break ends at 9.6, when the lines say it ended, well short of its 20 s target, which is
  // kept apart in targetDuration.
  EXPECT_DOUBLE_EQ(preroll.end, 9.6);
  EXPECT_DOUBLE_EQ(preroll.targetDuration, 20);
  ASSERT_EQ(preroll.ads.size(), 2u);
  EXPECT_EQ(preroll.ads[0].outcome, Outcome::completed);
  EXPECT_DOUBLE_EQ(preroll.ads[0].start, 0.6);
  EXPECT_DOUBLE_EQ(preroll.ads[0].end, 8.6);
  EXPECT_DOUBLE_EQ(preroll.ads[0].duration, 8);
  EXPECT_EQ(preroll.ads[1].outcome, Outcome::failed);
  // started stays true for an ad that failed mid-play, unlike the mid-roll's first ad, which
  // failed before starting.
  EXPECT_TRUE(preroll.ads[1].started);
  EXPECT_DOUBLE_EQ(preroll.ads[1].end, 9.5);
  // The error text is kept raw, angle brackets and ampersand included; escaping happens only when
  // the SVG is written, as TextFromTheEventsIsEscaped checks.
  EXPECT_EQ(preroll.ads[1].error, "media <broken> & gone");

  // A failure before any start, a skip, and an ad its break stopped; the
  // adCompleted whose time goes back is not read.
  const Timeline::Break& mid = timeline.breaks[1];
  EXPECT_EQ(mid.source, "interval");
  EXPECT_EQ(mid.id, "mid-1");
  EXPECT_FALSE(mid.preroll);
  EXPECT_TRUE(mid.ended);
  EXPECT_DOUBLE_EQ(mid.end, 78.3);
  ASSERT_EQ(mid.ads.size(), 3u);
  EXPECT_EQ(mid.ads[0].outcome, Outcome::failed);
  EXPECT_FALSE(mid.ads[0].started);
  EXPECT_EQ(mid.ads[0].error, "no media");
  EXPECT_EQ(mid.ads[1].outcome, Outcome::skipped);
  EXPECT_DOUBLE_EQ(mid.ads[1].start, 65.2);
  EXPECT_DOUBLE_EQ(mid.ads[1].end, 70.1);
  EXPECT_EQ(mid.ads[2].outcome, Outcome::stopped);
  EXPECT_DOUBLE_EQ(mid.ads[2].end, 78.2);

  // A post-roll the lines stop in the middle of: it and its ad end at the
  // last time seen, unfinished.
  const Timeline::Break& post = timeline.breaks[2];
  EXPECT_EQ(post.source, "vmap");
  EXPECT_EQ(post.id, "post");
  EXPECT_TRUE(post.postroll);
  EXPECT_FALSE(post.ended);
  // 95 is the last session time in the fixture, the same value checked as timeline.end further
  // down.
  EXPECT_DOUBLE_EQ(post.end, 95);
  ASSERT_EQ(post.ads.size(), 1u);
  EXPECT_EQ(post.ads[0].outcome, Outcome::unfinished);
  EXPECT_DOUBLE_EQ(post.ads[0].end, 95);
}

TEST(TimelineTest, ViewsPausesSeeksAndTaps) {
  const Timeline timeline = readFixture();
  ASSERT_EQ(timeline.views.size(), 5u);
  const std::vector<std::string> names = {"cover", "close", "notice", "skip", "podCountdown"};
  for (std::size_t i = 0; i < names.size(); ++i)
    EXPECT_EQ(timeline.views[i].name, names[i]);
  EXPECT_DOUBLE_EQ(timeline.views[0].start, 0.5);
  EXPECT_DOUBLE_EQ(timeline.views[0].end, 9.7);
  EXPECT_TRUE(timeline.views[0].removed);
  EXPECT_DOUBLE_EQ(timeline.views[2].start, 60);
  EXPECT_DOUBLE_EQ(timeline.views[2].end, 65);
  EXPECT_FALSE(timeline.views[4].removed);
  // A view never removed runs to the last time seen, 95, like the unfinished post-roll.
  EXPECT_DOUBLE_EQ(timeline.views[4].end, 95);
  EXPECT_EQ(timeline.views[4].text, "Ad 1 of 1 \u00b7 0:14 <b>");

  ASSERT_EQ(timeline.pauses.size(), 3u);
  EXPECT_FALSE(timeline.pauses[0].byViewer);
  // The first pause, not the viewer's, closes at 9.6 with the pre-roll break; the third closes at
  // 78.3 with the mid-roll.
  EXPECT_DOUBLE_EQ(timeline.pauses[0].start, 0.4);
  EXPECT_DOUBLE_EQ(timeline.pauses[0].end, 9.6);
  EXPECT_TRUE(timeline.pauses[1].byViewer);
  EXPECT_DOUBLE_EQ(timeline.pauses[1].start, 30);
  EXPECT_DOUBLE_EQ(timeline.pauses[1].end, 40);
  EXPECT_TRUE(timeline.pauses[1].ended);
  EXPECT_FALSE(timeline.pauses[2].byViewer);
  EXPECT_DOUBLE_EQ(timeline.pauses[2].end, 78.3);

  ASSERT_EQ(timeline.seeks.size(), 2u);
  EXPECT_TRUE(timeline.seeks[0].byViewer);
  EXPECT_DOUBLE_EQ(timeline.seeks[0].t, 50);
  // from matches the position test: 25.4 at t = 45 plus five more seconds of play gives 30.4 at t
  // = 50.
  EXPECT_DOUBLE_EQ(timeline.seeks[0].from, 30.4);
  EXPECT_DOUBLE_EQ(timeline.seeks[0].to, 100);
  EXPECT_FALSE(timeline.seeks[1].byViewer);
  EXPECT_DOUBLE_EQ(timeline.seeks[1].to, 110);

  ASSERT_EQ(timeline.marks.size(), 3u);
  EXPECT_EQ(timeline.marks[0].kind, Timeline::MarkKind::skipTap);
  EXPECT_FALSE(timeline.marks[0].ignored);
  EXPECT_EQ(timeline.marks[1].kind, Timeline::MarkKind::closeTap);
  EXPECT_TRUE(timeline.marks[1].ignored);
  EXPECT_EQ(timeline.marks[1].text, "no close button");
  EXPECT_EQ(timeline.marks[2].kind, Timeline::MarkKind::error);
  EXPECT_EQ(timeline.marks[2].text, "segment 7.ts: <failed> & \"gone\"");
}

TEST(TimelineTest, BeaconsSentAndNot) {
  const Timeline timeline = readFixture();
  // A status it does not know is left out.
  ASSERT_EQ(timeline.beacons.size(), 5u);
  EXPECT_EQ(timeline.beacons[0].kind, "impression");
  EXPECT_EQ(timeline.beacons[0].status, Status::sent);
  EXPECT_EQ(timeline.beacons[0].httpStatus, 204);
  // attempt counts send tries: 1 here, 3 for the failed one; the dropped beacon's attempt is 0,
  // which EXPECT_FALSE checks.
  EXPECT_EQ(timeline.beacons[0].attempt, 1);
  EXPECT_EQ(timeline.beacons[1].status, Status::retrying);
  EXPECT_EQ(timeline.beacons[2].status, Status::failed);
  EXPECT_EQ(timeline.beacons[2].attempt, 3);
  EXPECT_EQ(timeline.beacons[3].status, Status::dropped);
  EXPECT_FALSE(timeline.beacons[3].attempt);
  EXPECT_EQ(timeline.beacons[4].status, Status::failed);
  EXPECT_EQ(timeline.beacons[4].httpStatus, 500);
}

TEST(TimelineTest, TheContentPositionAllAlong) {
  const Timeline timeline = readFixture();
  // The 0.3 tolerance leaves room for the quarter-second merging tested below. From t = 40 play
  // resumes after the viewer's pause at 20.4, so t = 45 gives 20.4 + 5 = 25.4.
  EXPECT_NEAR(positionAt(timeline, 5), 0, 0.3);  // the pre-roll
  EXPECT_NEAR(positionAt(timeline, 20), 10.4, 0.3);
  EXPECT_NEAR(positionAt(timeline, 35), 20.4, 0.3);  // paused by the viewer
  EXPECT_NEAR(positionAt(timeline, 45), 25.4, 0.3);
  EXPECT_NEAR(positionAt(timeline, 60), 109.5, 0.3);  // after the seek
  EXPECT_NEAR(positionAt(timeline, 75), 114.5, 0.3);  // the mid-roll
  EXPECT_NEAR(positionAt(timeline, 80.1), 110, 0.3);  // Telvora's seek back
  // Straight runs are merged.
  EXPECT_LT(timeline.positions.size(), 25u);
}

TEST(TimelineTest, LinesItCannotReadAreNamedAndSkipped) {
  const Timeline timeline = readFixture();
  // problemCount counts every bad line and problems stores them; both are four here because no
  // limit is reached.
  ASSERT_EQ(timeline.problemCount, 4u);
  ASSERT_EQ(timeline.problems.size(), 4u);
  EXPECT_EQ(timeline.problems[0].line, 8u);
  // rfind starting at 0 only looks at position 0, so this checks the message begins with "not
  // JSON: " whatever detail follows.
  EXPECT_EQ(timeline.problems[0].message.rfind("not JSON: ", 0), 0u)
      << timeline.problems[0].message;
  EXPECT_EQ(timeline.problems[1].line, 19u);
  EXPECT_EQ(timeline.problems[1].message, "no session time \"t\"");
  EXPECT_EQ(timeline.problems[2].line, 20u);
  EXPECT_EQ(timeline.problems[2].message, "not a JSON object");
  EXPECT_EQ(timeline.problems[3].line, 45u);
  // This is the mid-roll adCompleted whose time goes back, refused rather than read out of order.
  EXPECT_NE(timeline.problems[3].message.find("goes back"), std::string::npos);
  // The unknown event counts as read, and is otherwise left out.
  EXPECT_EQ(timeline.events, 50u);
  EXPECT_DOUBLE_EQ(timeline.end, 95);
  EXPECT_FALSE(timeline.sessionEnded);
  EXPECT_EQ(timeline.itemsDropped, 0u);
}

TEST(TimelineTest, LinesAsWritten) {
  // No newline at the end, CRLF endings, blank lines and a sessionEnded.
  const Timeline timeline = readText(
      "\r\n{\"t\":1,\"pos\":0,\"event\":\"breakStarted\",\"source\":\"cue\"}\r\n\n"
      "   \n{\"t\":2,\"pos\":0,\"event\":\"breakEnded\"}\r\n"
      "{\"t\":3,\"pos\":1,\"event\":\"sessionEnded\"}");
  // Blank lines, a whitespace-only line and CRLF endings raise no problem and count as no event;
  // only the three JSON lines count.
  EXPECT_EQ(timeline.problemCount, 0u);
  EXPECT_EQ(timeline.events, 3u);
  ASSERT_EQ(timeline.breaks.size(), 1u);
  EXPECT_EQ(timeline.breaks[0].source, "cue");
  EXPECT_TRUE(timeline.breaks[0].ended);
  EXPECT_TRUE(timeline.sessionEnded);
}

TEST(TimelineTest, AnAdWithNoBreakSaidHasABreakOfItsOwn) {
  const Timeline timeline = readText(
      "{\"t\":1,\"event\":\"adStarted\",\"duration\":5}\n"
      "{\"t\":6,\"event\":\"adCompleted\"}\n"
      "{\"t\":7,\"event\":\"adFailed\",\"error\":\"outside\"}\n");
  ASSERT_EQ(timeline.breaks.size(), 1u);
  EXPECT_EQ(timeline.breaks[0].source, "");
  // The break made for a lone ad has an empty source and, with no breakEnded arriving, never ends.
  EXPECT_FALSE(timeline.breaks[0].ended);
  // It never ended: the failure after the ad is one of its own.
  ASSERT_EQ(timeline.breaks[0].ads.size(), 2u);
  EXPECT_EQ(timeline.breaks[0].ads[0].outcome, Outcome::completed);
  EXPECT_EQ(timeline.breaks[0].ads[1].outcome, Outcome::failed);
  EXPECT_FALSE(timeline.breaks[0].ads[1].started);
  EXPECT_EQ(timeline.breaks[0].ads[1].error, "outside");
  // None of these lines carries pos, so no position samples are made.
  EXPECT_TRUE(timeline.positions.empty());
}

TEST(TimelineTest, BoundedWhateverTheInput) {
  TimelineLimits limits;
  limits.maxLineBytes = 100;
  limits.maxItems = 3;
  limits.maxProblems = 2;
  std::string text = std::string(1000, 'x') + "\n";  // line 1: too long
  for (int i = 0; i < 10; ++i) {
    const std::string t = std::to_string(10 + i * 10);
    text += "{\"t\":" + t + ",\"event\":\"breakStarted\"}\n";
    text += "{\"t\":" + t + ",\"event\":\"breakEnded\"}\n";
  }
  text += "nope\n{\"t\":-1,\"event\":\"x\"}\n{\"t\":1e300,\"event\":\"x\"}\n";
  const Timeline timeline = readText(text, limits);
  EXPECT_EQ(timeline.breaks.size(), 3u);
  EXPECT_EQ(timeline.itemsDropped, 7u);
  EXPECT_EQ(timeline.problemCount, 4u);
  ASSERT_EQ(timeline.problems.size(), 2u);
  EXPECT_EQ(timeline.problems[0].line, 1u);
  EXPECT_EQ(timeline.problems[0].message, "longer than 100 bytes");
  EXPECT_EQ(timeline.problems[1].line, 22u);
}

TEST(TimelineTest, APositionOnAStraightRunIsMergedWithinAQuarterSecond) {
  // Steady play, a pause, play at half speed, a jump: every sample read lies
  // within 0.25 s of the line kept.
  std::string text;
  std::vector<std::pair<double, double>> read;
  double position = 0;
  // 4001 samples every 0.05 s up to t = 200: steady play to 60, a pause until 90, half speed until
  // 150, then a jump to 300 and steady play.
  for (int i = 0; i <= 4000; ++i) {
    const double t = i * 0.05;
    if (t < 60) {
      position = t;
    } else if (t < 90) {
      position = 60;
    } else if (t < 150) {
      position = 60 + (t - 90) * 0.5;
    } else {
      position = 300 + (t - 150);
    }
    // Adds 0 to 0.06 by i % 7; at i = 1203, t = 60.15 falls in the pause and 1203 % 7 = 6, so the
    // position read is 60.06.
    position += (i % 7) * 0.01;  // a player's jitter
    read.emplace_back(t, position);
    text += "{\"t\":" + std::to_string(t) + ",\"pos\":" + std::to_string(position) +
            ",\"event\":\"timedEvent\"}\n";
  }
  const Timeline timeline = readText(text);
  // Under 40 points kept for 4001 read means the straight runs collapsed; 0.26 allows the 0.25
  // merge bound plus std::to_string's rounding to six decimals.
  EXPECT_LT(timeline.positions.size(), 40u);
  for (const auto& [t, said] : read)
    ASSERT_NEAR(positionAt(timeline, t), said, 0.26) << "at " << t;
}

TEST(TimelineTest, GarbageNeverBreaksIt) {
  // A fixed seed keeps the noise, and so the counts below, the same on every run.
  std::mt19937 random(25);
  // Hand-made bad lines first: deep brackets, an event that is an object, a string time,
  // out-of-range and wrongly typed fields, and raw bytes whose length 4 keeps the NUL inside the
  // string.
  std::string text = std::string(5000, '[') + "\n" + "{\"t\":1,\"event\":{\"a\":1}}\n" +
                     "{\"t\":\"soon\",\"event\":\"adStarted\"}\n" +
                     "{\"t\":2,\"pos\":1e308,\"event\":\"viewShown\",\"view\":7}\n" +
                     "{\"t\":3,\"event\":\"beacon\",\"status\":1e20}\n" +
                     "{\"t\":4,\"event\":\"action\",\"action\":\"seek\",\"to\":\"far\"}\n" +
                     "{\"t\":5,\"event\":\"tapIgnored\",\"action\":\"skip\"}\n" +
                     "{\"t\":6,\"event\":\"viewRemoved\"}\n" + std::string("\x89\xff\0\x01", 4) +
                     "\n";
  for (int line = 0; line < 300; ++line) {
    std::string noise(random() % 80, ' ');
    for (char& c : noise)
      c = static_cast<char>(random() % 256);
    text += noise + "\n";
  }
  const Timeline timeline = readText(text);
  // The 300 noise lines are random bytes up to 79 long; some may come out empty, so the bound
  // stays below 300.
  EXPECT_GT(timeline.problemCount, 250u);
  EXPECT_EQ(timeline.events, 5u);
  ASSERT_EQ(timeline.views.size(), 1u);
  // The view whose name is the number 7 is named "?", and the later viewRemoved naming no view
  // still removes it.
  EXPECT_EQ(timeline.views[0].name, "?");
  EXPECT_TRUE(timeline.views[0].removed);
  ASSERT_EQ(timeline.marks.size(), 1u);
  EXPECT_TRUE(timeline.marks[0].ignored);
  EXPECT_TRUE(timeline.beacons.empty());
  const std::string svg = timelineSvg(timeline);
  // The SVG is still written out whole: its closing tag ends the text.
  EXPECT_EQ(svg.rfind("</svg>\n"), svg.size() - 7);
}

TEST(TimelineSvgTest, TextFromTheEventsIsEscaped) {
  const std::string svg = timelineSvg(readFixture(), {"a <title> & \"quotes\"", 1200});
  EXPECT_NE(svg.find("a &lt;title&gt; &amp; &quot;quotes&quot;"), std::string::npos);
  EXPECT_NE(svg.find("media &lt;broken&gt; &amp; gone"), std::string::npos);
  EXPECT_EQ(svg.find("<broken>"), std::string::npos);
  EXPECT_EQ(svg.find("<failed>"), std::string::npos);
  EXPECT_EQ(svg.find("<b>"), std::string::npos);
}

TEST(TimelineSvgTest, XmlText) {
  EXPECT_EQ(xmlText("a<b>&'\""), "a&lt;b&gt;&amp;&apos;&quot;");
  // The explicit length 13 keeps the embedded NUL; the tab, the 0x01 byte and the NUL each become
  // a space.
  EXPECT_EQ(xmlText(std::string("tab\there\x01\0end", 13)), "tab here  end");
  EXPECT_EQ(xmlText("caf\x89"), "caf\\x89");
  // This three-byte sequence comes out as U+FFFD, while the valid middle dot below passes
  // unchanged.
  EXPECT_EQ(xmlText("\xEF\xBF\xBF!"), "\uFFFD!");
  EXPECT_EQ(xmlText("\u00b7 ok"), "\u00b7 ok");
}

TEST(TimelineSvgTest, AxisTime) {
  // Seconds are cut, not rounded (59.9 gives 0:59); the flag adds an hours field, so 90 s reads
  // 0:01:30; negative and NaN times show as zero.
  EXPECT_EQ(axisTime(0, false), "0:00");
  EXPECT_EQ(axisTime(59.9, false), "0:59");
  EXPECT_EQ(axisTime(61, false), "1:01");
  EXPECT_EQ(axisTime(3599, false), "59:59");
  EXPECT_EQ(axisTime(3600, true), "1:00:00");
  EXPECT_EQ(axisTime(3725, true), "1:02:05");
  EXPECT_EQ(axisTime(90, true), "0:01:30");
  EXPECT_EQ(axisTime(-5, false), "0:00");
  EXPECT_EQ(axisTime(NAN, true), "0:00:00");
}

}  // namespace
}  // namespace telvora::tool
