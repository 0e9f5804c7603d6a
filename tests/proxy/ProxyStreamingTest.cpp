// Bodies that are not playlists stream through as they arrive, with a
// bounded buffer, and every way an upstream transfer can end reaches the
// player as what it is.

#include "proxy/PlayerProxyServer.hpp"

#include "proxy/ProxySockets.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::RawClient;
using test::rawGet;
using test::ScriptedOrigin;
using test::statusOf;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1 << 20;

std::string segmentHeader(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: video/mp2t\r\nContent-Length: " +
         std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

// What the origin has done so far, shared with its script.
struct OriginLog {
  std::atomic<std::size_t> sent = 0;
  std::atomic<bool> peerGone = false;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
};

class ProxyStreamingTest : public testing::Test {
 protected:
  void start(ScriptedOrigin::Script script, ProxyLimits limits = {}) {
    origin = std::make_unique<ScriptedOrigin>(std::move(script));
    proxy = std::make_unique<PlayerProxyServer>(
        [this](const std::string&, const Bytes& body) {
          std::lock_guard lock(mutex);
          handedOver += body->size();
        },
        0, limits);
    port = *proxy->start(origin->origin());
  }
  void TearDown() override {
    log.release.set_value();
    proxy.reset();
    origin.reset();
  }
  std::string get(const std::string& path) const {
    return rawGet(path, "localhost:" + std::to_string(port));
  }

  OriginLog log;
  std::unique_ptr<ScriptedOrigin> origin;
  std::unique_ptr<PlayerProxyServer> proxy;
  int port = 0;
  std::mutex mutex;
  std::size_t handedOver = 0;
};

// Sends `total` bytes of a segment in 64 KiB blocks, counting them.
void sendSegment(int socket, OriginLog& log, std::size_t total) {
  ScriptedOrigin::write(socket, segmentHeader(total));
  const std::string block(64 << 10, 's');
  while (log.sent < total) {
    if (!ScriptedOrigin::write(socket, block.substr(0, std::min(block.size(), total - log.sent)))) {
      log.peerGone = true;
      return;
    }
    log.sent += std::min(block.size(), total - log.sent);
  }
}

TEST_F(ProxyStreamingTest, ASegmentReachesThePlayerAsItArrives) {
  // The origin sends 1 MiB of 10 and waits: the player has those bytes
  // already (a proxy that waits for the whole body gives nothing).
  start([this](int socket) {
    ScriptedOrigin::write(socket, segmentHeader(10 * kMiB) + std::string(kMiB, 'a'));
    log.released.wait_for(10s);
    ScriptedOrigin::write(socket, std::string(9 * kMiB, 'b'));
  });
  RawClient player(port);
  player.send(get("/segment.ts"));
  const std::string first = player.readSome(kMiB, 2s);
  EXPECT_EQ(statusOf(first), 200);
  EXPECT_NE(first.find("Content-Length: 10485760"), std::string::npos);
  EXPECT_GT(first.size(), kMiB / 2);
  log.release.set_value();
  log.release = {};  // TearDown's set_value() goes to a fresh promise
  const std::string rest = player.readAll(10s);
  EXPECT_EQ(first.size() + rest.size() - first.find("\r\n\r\n") - 4, 10 * kMiB);
  EXPECT_EQ(handedOver, 0u);  // a segment is not handed to the session
}

TEST_F(ProxyStreamingTest, ASlowPlayerSlowsTheUpstreamDownWithABoundedBuffer) {
  constexpr std::size_t kTotal = 50 * kMiB;
  start([this](int socket) { sendSegment(socket, log, kTotal); });
  RawClient player(port);
  player.send(get("/big.ts"));
  std::size_t received = player.readSome(64 << 10, 2s).size();
  std::this_thread::sleep_for(1s);  // the player stops reading
  // What left the origin is what the player took, the proxy's buffer and
  // the sockets' buffers: nowhere near the whole body.
  EXPECT_LT(log.sent.load(), 20 * kMiB);
  std::string rest = player.readAll(60s);
  received += rest.size();
  EXPECT_EQ(log.sent.load(), kTotal);
  EXPECT_GT(received, kTotal);  // the body and the answer's header
}

TEST_F(ProxyStreamingTest, APlayerThatLeavesEndsTheUpstreamTransfer) {
  start([this](int socket) { sendSegment(socket, log, 1024 * kMiB); });
  {
    RawClient player(port);
    player.send(get("/endless.ts"));
    player.readSome(kMiB, 2s);
  }
  const auto deadline = Clock::now() + 5s;
  while (!log.peerGone && Clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(log.peerGone);
  EXPECT_LT(log.sent.load(), 64 * kMiB);
}

TEST_F(ProxyStreamingTest, UpstreamFailuresReachThePlayerAsFailures) {
  // Before an answer: 500. Once the header has gone to the player: a cut
  // body on a closed connection, never a whole-looking answer. (An origin
  // that fails within one turn of its header may give either.)
  struct Row {
    const char* name;
    ScriptedOrigin::Script script;
    int status;
  };
  ProxyLimits limits;
  limits.upstreamTimeout = 1s;
  const Row rows[] = {
      {"stalls before its header", [this](int) { log.released.wait_for(10s); }, 500},
      {"stalls in the body",
       [this](int socket) {
         ScriptedOrigin::write(socket, segmentHeader(1000) + "0123456789");
         log.released.wait_for(10s);
       },
       200},
      {"sends a short body and closes",
       [](int socket) { ScriptedOrigin::write(socket, segmentHeader(1000) + "0123456789"); }, 200},
      {"resets in the body",
       [](int socket) {
         ScriptedOrigin::write(socket, segmentHeader(1000) + "0123456789");
         const linger reset{1, 0};
         ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
       },
       200},
      {"answers garbage", [](int socket) { ScriptedOrigin::write(socket, "SSH-2.0\r\n\r\n"); },
       500},
      {"sends a playlist over 16 MiB",
       [](int socket) {
         ScriptedOrigin::write(
             socket, segmentHeader(17 * kMiB) + "#EXTM3U\n" + std::string(17 * kMiB - 8, '#'));
       },
       500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    start(row.script, limits);
    RawClient player(port);
    player.send(get("/segment.ts"));
    const auto started = Clock::now();
    const std::string answer = player.readAll(10s);
    EXPECT_LT(Clock::now() - started, 5s);
    if (row.status == 200 && statusOf(answer) == 200) {
      EXPECT_LT(answer.size() - answer.find("\r\n\r\n") - 4, 1000u);
    } else {
      EXPECT_EQ(statusOf(answer), 500);
    }
    log.release.set_value();
    proxy.reset();
    origin.reset();  // its scripts have ended: the next row gets fresh signals
    log.release = {};
    log.released = log.release.get_future().share();
  }
}

TEST_F(ProxyStreamingTest, StopEndsStreamsAtOnceAndCallsBackNoMore) {
  start([this](int socket) { sendSegment(socket, log, 1024 * kMiB); });
  RawClient player(port);
  player.send(get("/endless.ts"));
  player.readSome(kMiB, 2s);
  const auto started = Clock::now();
  proxy->stop();
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_TRUE(player.closedWithin(2s));
  std::lock_guard lock(mutex);
  EXPECT_EQ(handedOver, 0u);
}

}  // namespace
}  // namespace telvora
