/*
 * Tests the shared TelvoraLogs debug record. Each setter fills one field and getDescription writes
 * the set fields as labelled lines. Each setter also posts an "updeteDebugInfo" notification
 * carrying the shared record's text. Notifications gathers those posts for as long as it lives.
 * The fixture's MainLoopEnvironment gives each test an empty record, and clearLogs swaps in a new
 * shared one.
 */
#include <telvora/TelvoraLogs.hpp>
#include <telvora/platform/NotificationCenter.hpp>

#include "support/MainLoopEnvironment.hpp"

#include <gtest/gtest.h>

#include <any>
#include <limits>
#include <string>
#include <vector>

namespace telvora {
namespace {

// Every "updeteDebugInfo" notification posted while it lives.
class Notifications {
 public:
  // at throws if the "TelvoraLogs" key is missing, and any_cast throws std::bad_any_cast if its
  // value is not a std::string.
  Notifications()
      : observation_(NotificationCenter::defaultCenter().addObserver(
            "updeteDebugInfo", [this](const Notification& notification) {
              senders.push_back(notification.object);
              texts.push_back(std::any_cast<std::string>(notification.userInfo.at("TelvoraLogs")));
            })) {}

  std::vector<const void*> senders;
  std::vector<std::string> texts;

 private:
  // This member is declared after the vectors, so it is built after them and destroyed before
  // them; the observer never reaches a vector that is not alive.
  NotificationCenter::Observation observation_;
};

class TelvoraLogsTest : public testing::Test {
 protected:
  test::MainLoopEnvironment environment;  // an empty debug record
};

TEST_F(TelvoraLogsTest, DescribesTheSetFieldsInOrderWithExactLabels) {
  auto logs = TelvoraLogs::shared();
  logs->setInternetError("The network connection was lost.");
  logs->setPrefetchedAdsTime(45);
  logs->setPrefetchedAds(3);
  logs->setCurrentChunk(7);
  logs->setLive(false);
  logs->setAdMode("Interval");
  logs->setPos(-42);
  logs->setAdPos(15);
  logs->setCachedAds(2);
  logs->setNextBreakTime(12.5);
  // The lines come out in the reverse of the order set here, so the output does not follow call
  // order. The labels keep their exact spellings. The -42 position shows as 42, and AdPos 15 shows
  // as "Ad Duration: 15.0".
  EXPECT_EQ(logs->getDescription(),
            "Next Ad: 12.5\n"
            "CashedAds: 2\n"
            "Ad Duration: 15.0\n"
            "Pos: 42\n"
            "Ad Mode: Interval\n"
            "Live:false\n"
            "CurentChunk:7\n"
            "Ads Ready to Show:3\n"
            "Ads Ready to Show Time:45\n"
            "Connection Error: The network connection was lost.\n");
}

TEST_F(TelvoraLogsTest, CountsBeaconsByOutcome) {
  auto logs = TelvoraLogs::shared();
  // An empty record describes as an empty string.
  EXPECT_EQ(logs->getDescription(), "");
  using Status = BeaconReport::Status;
  for (Status status : {Status::sent, Status::retrying, Status::retrying, Status::sent,
                        Status::failed, Status::dropped, Status::sent}) {
    BeaconReport report;
    report.kind = "impression";
    report.status = status;
    logs->countBeacon(report);
  }
  // BeaconCounts holds the counts as sent, retried, failed and dropped: 3, 2, 1, 1 for the seven
  // reports above.
  EXPECT_EQ(logs->beacons(), (BeaconCounts{3, 2, 1, 1}));
  EXPECT_EQ(logs->getDescription(), "Beacons: 3 sent, 2 retried, 1 failed, 1 dropped\n");
}

TEST_F(TelvoraLogsTest, WritesNumbersInTheirShortestForm) {
  struct Case {
    double seconds;
    const char* text;
  };
  // Whole numbers keep ".0", and 1.0/3 keeps the digits needed to round-trip. Very large values
  // switch to exponent form, as 1e300 shows.
  const Case doubles[] = {
      {15, "15.0"},         {7.5, "7.5"},         {0, "0.0"},
      {-3, "-3.0"},         {0.1, "0.1"},         {1.0 / 3, "0.3333333333333333"},
      {100000, "100000.0"}, {999999, "999999.0"}, {1e300, "1e+300"}};
  auto logs = TelvoraLogs::shared();
  for (const Case& c : doubles) {
    logs->setNextBreakTime(c.seconds);
    EXPECT_EQ(logs->getDescription(), std::string("Next Ad: ") + c.text + "\n");
  }
  // Clearing the break time leaves only the Pos line in the descriptions that follow.
  logs->setNextBreakTime(std::nullopt);

  // The position is written with its sign flipped. The int64 minimum prints as
  // 9223372036854775808, a magnitude that no positive int64 can hold.
  const std::pair<std::int64_t, const char*> positions[] = {
      {0, "Pos: 0\n"},
      {17, "Pos: -17\n"},
      {-42, "Pos: 42\n"},
      {std::numeric_limits<std::int64_t>::min(), "Pos: 9223372036854775808\n"}};
  for (const auto& [pos, text] : positions) {
    logs->setPos(pos);
    EXPECT_EQ(logs->getDescription(), text);
  }
}

TEST_F(TelvoraLogsTest, EveryAssignmentPostsTheSharedDescription) {
  Notifications notifications;
  auto logs = TelvoraLogs::shared();
  logs->setLive(true);
  logs->setLive(true);
  logs->setAdMode("Slots");
  logs->setLive(std::nullopt);
  // Setting an unchanged value still posts. Setting nullopt removes the field and posts the
  // shorter text.
  EXPECT_EQ(notifications.texts,
            (std::vector<std::string>{"Live:true\n", "Live:true\n", "Ad Mode: Slots\nLive:true\n",
                                      "Ad Mode: Slots\n"}));
  // Every post gives the shared record's own address as its object.
  EXPECT_EQ(notifications.senders, std::vector<const void*>(4, logs.get()));
}

TEST_F(TelvoraLogsTest, ClearLogsStartsAnEmptyRecordSilently) {
  TelvoraLogs::shared()->setAdMode("Cue Points");
  Notifications notifications;
  const auto before = TelvoraLogs::shared();
  TelvoraLogs::clearLogs();
  EXPECT_TRUE(notifications.texts.empty());
  EXPECT_NE(TelvoraLogs::shared(), before);
  EXPECT_EQ(TelvoraLogs::shared()->getDescription(), "");

  // A writer that kept the old record still posts, with the new record's text.
  before->setPos(5);
  // The old record's setter posted once, carrying the new empty record's text.
  EXPECT_EQ(notifications.texts, std::vector<std::string>{""});
}

}  // namespace
}  // namespace telvora
