/*
 * Tests VASTLoader's static text readers and its HTTP request path. readAds cuts a response into
 * one record per Ad element, each with the element's exact text, a parsed duration and a random
 * id; readAnswer gives a VMAP document's breaks instead, falling back to ads. durationSeconds and
 * matches are checked on their own, including on hostile input. Requests go to a local
 * HttpServerThread and report through the loader's callback, carrying the reserve flag or an Error
 * kind.
 */
#include "vast/VASTLoader.hpp"

#include "testkit/HttpServerThread.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <random>
#include <regex>
#include <set>
#include <sstream>

namespace telvora {
namespace {

using Error = VASTLoader::Error;

// Reads a whole fixture into a string; a missing file yields an empty one.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(TELVORA_FIXTURES_DIR) + "/vast/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs one request and waits for its single completion.
VASTLoader::LoadResult request(const std::string& url, bool reserve = false) {
  // The promise and counter are shared with the callback; only the first call sets the value,
  // since a second set_value on a promise throws.
  auto answer = std::make_shared<std::promise<VASTLoader::LoadResult>>();
  auto calls = std::make_shared<std::atomic<int>>(0);
  VASTLoader loader([answer, calls](VASTLoader::LoadResult result) {
    if (calls->fetch_add(1) == 0) answer->set_value(std::move(result));
  });
  loader.requestVAST(url, reserve);
  auto future = answer->get_future();
  // The loader is local, so the function waits for the result before it is destroyed; the 20 s
  // limit turns a hang into a failed check.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready) << url;
  return future.get();
}

std::vector<std::int64_t> durations(const TelvoraVastList& ads) {
  std::vector<std::int64_t> seconds;
  for (const auto& ad : ads)
    seconds.push_back(ad->duration());
  return seconds;
}

TEST(VASTLoader, CutsAResponseIntoItsAdsInDocumentOrder) {
  const std::string text = fixture("three-ads.xml");
  const TelvoraVastList ads = VASTLoader::readAds(text);
  ASSERT_EQ(ads.size(), 3u);
  EXPECT_EQ(durations(ads), (std::vector<std::int64_t>{15, 90, 3}));  // the wrapper has none
  // Each record is the element's exact text; the AdSystem elements start none.
  EXPECT_TRUE(ads[0]->vast().starts_with("<Ad id=\"first\" sequence=\"1\">"));
  EXPECT_TRUE(ads[2]->vast().ends_with("</Wrapper>\n  </Ad>"));
  EXPECT_NE(text.find(ads[1]->vast()), std::string::npos);

  // A version-4 UUID shape: the third group starts with 4 and the fourth with 8, 9, a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> ids;
  for (const auto& ad : VASTLoader::readAds(text + text)) {
    EXPECT_TRUE(std::regex_match(ad->id(), uuid)) << ad->id();
    ids.insert(ad->id());
  }
  EXPECT_EQ(ids.size(), 6u);  // identical texts, distinct records
}

TEST(VASTLoader, AnAnswerThatIsAVmapDocumentGivesItsBreaksNotTheAdsInside) {
  const std::string inlineAd =
      "<Ad id=\"a\"><InLine><Creatives><Creative><Linear>"
      "<Duration>00:00:05</Duration></Linear></Creative></Creatives>"
      "</InLine></Ad>";
  const std::string vmap =
      R"(<?xml version="1.0"?><vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap">)"
      R"(<vmap:AdBreak timeOffset="start" breakType="linear" breakId="pre"><vmap:AdSource>)"
      "<vmap:VASTAdData><VAST>" +
      inlineAd + "</VAST></vmap:VASTAdData></vmap:AdSource></vmap:AdBreak></vmap:VMAP>";
  // A VMAP answer yields its one break and no ads, and the reserve flag passed in comes back
  // unchanged.
  const VASTLoader::Loaded schedule = VASTLoader::readAnswer(vmap, true);
  EXPECT_TRUE(schedule.ads.empty());
  EXPECT_TRUE(schedule.reserve);
  ASSERT_TRUE(schedule.schedule);
  ASSERT_EQ(schedule.schedule->size(), 1u);
  EXPECT_EQ(schedule.schedule->front().id, "pre");

  // A VAST answer, and one that starts as VMAP but does not read: their ads.
  for (const std::string& text : {"<VAST>" + inlineAd + "</VAST>", "<vmap:VMAP>" + inlineAd}) {
    const VASTLoader::Loaded ads = VASTLoader::readAnswer(text, false);
    EXPECT_FALSE(ads.schedule) << text;
    EXPECT_EQ(durations(ads.ads), (std::vector<std::int64_t>{5})) << text;
  }
}

TEST(VASTLoader, FindsTheAdsRealServersWrite) {
  const TelvoraVastList ads = VASTLoader::readAds(fixture("forms.xml"));
  // No attributes, attributes over several lines, the first of two Durations,
  // and a CDATA duration.
  EXPECT_EQ(durations(ads), (std::vector<std::int64_t>{15, 15, 20, 30}));
  ASSERT_EQ(ads.size(), 4u);
  EXPECT_TRUE(ads[1]->vast().starts_with("<Ad\n    id=\"multi-line\""));
}

TEST(VASTLoader, ReadsDurations) {
  // Worked cases: "00:01:05" is 60 + 5 = 65 and "2:30" is 150; fractions round to nearest, so 14.5
  // gives 15 and 14.499 gives 14; CDATA and surrounding space are stripped, empty or non-numeric
  // text gives 0, and a huge hours field comes out as 1000000000000.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"00:00:30", 30},
      {"00:01:05", 65},
      {"01:00:00", 3600},
      {"45", 45},
      {"2:30", 150},
      {"00:00:15.000", 15},
      {"00:00:14.5", 15},
      {"00:00:14.499", 14},
      {" 00:00:20 ", 20},
      {"<![CDATA[00:00:25]]>", 25},
      {"\n<![CDATA[ 00:01:00 ]]>\n", 60},
      {"1:00:00:10", 10},
      {"::10", 10},
      {"", 0},
      {"soon", 0},
      {"00:xx:10", 10},
      {"-00:00:-5", 0},
      {"99999999999999999999:00:00", 1000000000000},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_EQ(VASTLoader::durationSeconds(text), seconds) << text;
}

TEST(VASTLoader, GivesNothingForTextsWithoutAds) {
  // None of these holds a complete Ad element in valid UTF-8: no Ad at all, one never closed, an
  // invalid byte inside, or only elements whose names begin with Ad.
  const std::string cases[] = {
      "",
      "<VAST version=\"4.0\"/>",
      "<html><body>no fill</body></html>",
      "<Ad id=\"x\">never closed",
      "<Ad id=\"1\"><Duration>00:00:10</Duration>\xFF</Ad>",  // not UTF-8
      "<AdSystem>x</AdSystem><Advertiser>y</Advertiser>",
  };
  for (const std::string& text : cases)
    EXPECT_TRUE(VASTLoader::readAds(text).empty()) << text;
}

TEST(VASTLoader, MatchesAnyPatternAndRefusesABrokenOne) {
  EXPECT_EQ(VASTLoader::matches("a+", "caaab aa"), (std::vector<std::string_view>{"aaa", "aa"}));
  // An empty match advances one character, so "x*" on "ab" matches before a, before b and at the
  // end.
  EXPECT_EQ(VASTLoader::matches("x*", "ab").size(), 3u);  // empty matches advance
  // A broken pattern prints a message on stdout and gives no matches instead of failing the call.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(VASTLoader::matches("(unclosed", "unclosed").empty());
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("invalid regex: "));
}

TEST(VASTLoader, StaysLinearOnHostileText) {
  // Every candidate unclosed: one pass, not one per candidate.
  std::string text;
  // 200000 openings of "<Ad x " with no '>'; appending "></Ad" closes the last opening tag yet
  // leaves no full end tag, so both reads find nothing within the 5 s bound.
  for (int i = 0; i < 200000; ++i)
    text += "<Ad x ";
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(VASTLoader::readAds(text).empty());
  text += "></Ad";
  EXPECT_TRUE(VASTLoader::readAds(text).empty());
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

class VASTLoaderServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // Three routes: the three-ad fixture, any status code named in the path with an empty body,
    // and a body one byte over kMaxResponseSize.
    server.server().Get("/vast", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(fixture("three-ads.xml"), "application/xml");
    });
    server.server().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
    });
    server.server().Get("/huge", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(VASTLoader::kMaxResponseSize + 1, ' '), "application/xml");
    });
  }
  testkit::HttpServerThread server;
};

TEST_F(VASTLoaderServerTest, DeliversTheAdsWithTheRequestsReserveFlag) {
  for (bool reserve : {false, true}) {
    auto result = request(server.url("/vast"), reserve);
    ASSERT_TRUE(result) << result.detail();
    EXPECT_EQ(result.value().ads.size(), 3u);
    EXPECT_EQ(result.value().reserve, reserve);
  }
  // A 204 counts as success with no ads and still carries the reserve flag.
  auto empty = request(server.url("/status/204"), true);
  ASSERT_TRUE(empty) << empty.detail();
  EXPECT_TRUE(empty.value().ads.empty());
  EXPECT_TRUE(empty.value().reserve);
}

TEST_F(VASTLoaderServerTest, ReportsEachFailureKind) {
  // A 302 without Location is not followed and counts as an HTTP error; an oversized body is a
  // decode failure; a refused connection, an unparsable URL and an ftp URL are all unknown errors.
  const std::pair<std::string, Error> cases[] = {
      {server.url("/status/302"), Error::httpError},  // no Location: not followed
      {server.url("/status/404"), Error::httpError},
      {server.url("/status/500"), Error::httpError},
      {server.url("/huge"), Error::decodeFailed},
      {"http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort()) + "/vast",
       Error::unknownError},
      {"not a url", Error::unknownError},
      {"ftp://ads.example.com/vast", Error::unknownError},
  };
  for (const auto& [url, error] : cases) {
    auto result = request(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), error) << url << ": " << result.detail();
  }
  // The oversized response was fetched once, not retried.
  EXPECT_EQ(server.requestCount("/huge"), 1u);
}

}  // namespace
}  // namespace telvora

namespace telvora {
namespace {

// The fast element search against RE2 running the same pattern over the
// whole text (the group around it sends it down the general path).
TEST(VASTLoader, FindsExactlyThePatternsMatches) {
  // An opening Ad tag with optional attributes after whitespace, then the shortest text up to the
  // first </Ad>.
  const std::string_view pattern = R"(<Ad(?:\s[^>]*)?>[\s\S]*?</Ad>)";
  // Wrapped in a non-capturing group, the same pattern takes matches' general RE2 path, which
  // serves as the reference.
  const std::string plain = "(?:" + std::string(pattern) + ")";
  const char* pieces[] = {"<Ad", "<Ad ",       "<Ad>", ">",  "</Ad>", "\n",
                          "x",   "<AdSystem>", "</Ad", "\t", "<Ad\n"};
  // 2000 random texts of 1 to 24 pieces mixing partial tags, AdSystem and whitespace, with a fixed
  // seed so failures repeat.
  std::mt19937 random(11);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i)
      text += pieces[random() % std::size(pieces)];
    EXPECT_EQ(VASTLoader::matches(pattern, text), VASTLoader::matches(plain, text)) << text;
  }
}

}  // namespace
}  // namespace telvora
