// Real players through the proxy, beside direct play. Each row plays one
// stream shape from an origin that behaves one way (CompatOrigin), first
// straight from the origin, then through a PlayerProxyServer started on it,
// and checks that the player decoded the same frames both ways and that
// every playlist the origins answered with success during the proxied run
// was handed to the session (the proxy's PlaylistHandler).
//
// ffmpeg and GStreamer rows always run (make test); TELVORA_COMPAT_PLAYERS=all
// adds mpv and VLC (make compat). With TELVORA_COMPAT_TABLE=FILE each row
// appends its result to FILE, one tab-separated line, for
// tests/compat/table.sh.

#include "proxy/PlayerProxyServer.hpp"

#include "compat/Players.hpp"
#include "testkit/compat/CompatOrigin.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvora::test {
namespace {

using testkit::CompatOrigin;
using testkit::OriginBehaviour;
using testkit::StreamShape;

struct Row {
  StreamShape shape;
  OriginBehaviour behaviour;
  Player player;
};

// Which behaviours each shape meets. Not the whole cross product: the live
// shape takes 8 s of real time per run, and the redirects, the cookie and
// the token ask the same of every on-demand shape.
struct ShapeRows {
  StreamShape shape;
  std::vector<OriginBehaviour> behaviours;
};

std::vector<ShapeRows> shapeRows() {
  using enum OriginBehaviour;
  return {
      {StreamShape::ts, {plain, ranges, redirect, redirectHost, gzip, cookie, cookieDomain, token}},
      {StreamShape::cmaf,
       {plain, ranges, redirect, redirectHost, gzip, cookie, cookieDomain, token}},
      {StreamShape::range, {plain, ranges, redirect, gzip, cookie, token}},
      {StreamShape::aes, {plain, ranges, redirect, redirectHost, gzip, token}},
      {StreamShape::live, {plain, ranges, redirect}},
  };
}

std::vector<Row> rows(const std::vector<Player>& players) {
  std::vector<Row> result;
  for (const ShapeRows& shape : shapeRows())
    for (OriginBehaviour behaviour : shape.behaviours)
      for (Player player : players) {
        // What a player cannot do straight from the origin either.
        if (behaviour == OriginBehaviour::token && !sendsHeaderFields(player)) continue;
        if (behaviour == OriginBehaviour::cookieDomain && !keepsDomainCookies(player)) continue;
        if (behaviour == OriginBehaviour::gzip && !takesGzip(player)) continue;
        result.push_back({shape.shape, behaviour, player});
      }
  return result;
}

std::vector<Row> moreRows() {
  const char* players = std::getenv("TELVORA_COMPAT_PLAYERS");
  if (!players || std::string(players) != "all") return {};
  return rows({Player::mpv, Player::vlc});
}

std::string rowName(const testing::TestParamInfo<Row>& info) {
  return std::string(shapeName(info.param.shape)) + "_" +
         std::string(behaviourName(info.param.behaviour)) + "_" +
         std::string(playerName(info.param.player));
}

// What the proxy handed to the session, from its thread.
class Handed {
 public:
  StreamProxy::PlaylistHandler handler() {
    return [this](const std::string& target, const Bytes&) {
      const std::lock_guard<std::mutex> lock(mutex_);
      targets_.push_back(target);
    };
  }
  std::vector<std::string> targets() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> targets_;
};

bool isPlaylist(const std::string& target) {
  const std::string path = target.substr(0, target.find('?'));
  return path.ends_with(".m3u8");
}

// Where two frame lists first differ, for the failure message.
std::string difference(const Decoded& direct, const Decoded& proxied) {
  const std::size_t common = std::min(direct.frames.size(), proxied.frames.size());
  for (std::size_t i = 0; i < common; ++i)
    if (direct.frames[i] != proxied.frames[i])
      return "line " + std::to_string(i) + ": direct \"" + direct.frames[i] + "\", proxied \"" +
             proxied.frames[i] + "\"";
  return std::to_string(direct.frames.size()) + " lines direct, " +
         std::to_string(proxied.frames.size()) + " proxied";
}

void appendToTable(const std::string& line) {
  const char* file = std::getenv("TELVORA_COMPAT_TABLE");
  if (!file || !*file) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  // One write of a short line: rows from parallel runs do not interleave.
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

class Compat : public testing::TestWithParam<Row> {};

TEST_P(Compat, PlaysTheSameFramesThroughTheProxyAndHandsEveryPlaylist) {
  const Row row = GetParam();
  if (const auto missing = playerMissing(row.player)) GTEST_SKIP() << *missing;
  const auto media = testkit::compatMediaDir();
  ASSERT_TRUE(media) << "this build made no compat media (no ffmpeg when it was configured)";

  std::unique_ptr<CompatOrigin> elsewhere;
  if (row.behaviour == OriginBehaviour::redirectHost)
    elsewhere = std::make_unique<CompatOrigin>(*media, OriginBehaviour::plain);
  CompatOrigin origin(*media, row.behaviour, elsewhere.get());
  const auto newRun = [&] {
    origin.newRun();
    if (elsewhere) elsewhere->newRun();
  };
  const auto requests = [&] {
    std::vector<CompatOrigin::Request> all = origin.requests();
    if (elsewhere) {
      const std::vector<CompatOrigin::Request> more = elsewhere->requests();
      all.insert(all.end(), more.begin(), more.end());
    }
    return all;
  };
  HeaderFields headers;
  if (row.behaviour == OriginBehaviour::token)
    headers.emplace_back(testkit::kTokenField, testkit::kTokenValue);
  const std::string master = CompatOrigin::masterTarget(row.shape);

  newRun();
  const Decoded direct = play(row.player, origin.url(master), headers);

  newRun();
  Handed handed;
  PlayerProxyServer proxy(handed.handler(), 0);
  const std::optional<int> port = proxy.start("http://" + origin.authority());
  ASSERT_TRUE(port) << "the proxy did not start";
  const Decoded proxied =
      play(row.player, "http://localhost:" + std::to_string(*port) + master, headers);
  proxy.stop();

  // Every playlist an origin answered with success, and whether the
  // session had it: the proxy may name another origin with a prefix, so
  // targets compare by their ends.
  const std::vector<std::string> targets = handed.targets();
  std::string answered;  // for the failure messages
  for (const CompatOrigin::Request& request : requests())
    answered += "\n  " + std::to_string(request.status) + " " + request.authority + request.target;
  std::vector<std::string> served;
  std::vector<std::string> notHanded;
  for (const CompatOrigin::Request& request : requests()) {
    if (request.status < 200 || request.status > 299 || !isPlaylist(request.target)) continue;
    served.push_back(request.authority + request.target);
    bool found = false;
    for (const std::string& target : targets)
      found = found || target.ends_with(request.target);
    if (!found) notHanded.push_back(request.authority + request.target);
  }

  const bool sameFrames = direct.played && proxied.played && direct.frames == proxied.frames;
  std::string notHandedText;
  for (const std::string& target : notHanded)
    notHandedText += (notHandedText.empty() ? "" : " ") + target;
  const std::string handedText =
      std::to_string(served.size() - notHanded.size()) + "/" + std::to_string(served.size());
  const std::string line =
      std::string(shapeName(row.shape)) + "\t" + std::string(behaviourName(row.behaviour)) + "\t" +
      std::string(playerName(row.player)) + "\t" + direct.summary() + "\t" + proxied.summary() +
      "\t" + (sameFrames ? "yes" : "no") + "\t" + handedText + "\t" + notHandedText;
  appendToTable(line);
  std::cout << "compat row: " << line << "\n";

  ASSERT_TRUE(direct.played) << "direct play failed, so nothing to compare: " << direct.failure;
  EXPECT_TRUE(proxied.played) << "through the proxy: " << proxied.failure
                              << "\nthe origins' answers to the proxied run:" << answered;
  EXPECT_TRUE(sameFrames) << "decoded frames differ: " << difference(direct, proxied);
  EXPECT_TRUE(notHanded.empty()) << "playlists served but not handed to the session (" << handedText
                                 << " handed): " << notHandedText;
}

INSTANTIATE_TEST_SUITE_P(Ci, Compat, testing::ValuesIn(rows({Player::ffmpeg, Player::gstreamer})),
                         rowName);
INSTANTIATE_TEST_SUITE_P(More, Compat, testing::ValuesIn(moreRows()), rowName);

}  // namespace
}  // namespace telvora::test
