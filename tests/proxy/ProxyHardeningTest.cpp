// What a hostile or careless local client can do to the proxy: name another
// host, flood it with header fields, trickle bytes, hold connections open.

#include "proxy/PlayerProxyServer.hpp"

#include "proxy/ProxySockets.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using test::exchangeRaw;
using test::RawClient;
using test::rawGet;
using test::statusOf;
using Clock = std::chrono::steady_clock;

bool hasIPv6Loopback() {
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound =
      probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  return bound;
}

constexpr const char* kPlaylist = "#EXTM3U\n#EXTINF:6,\nsegment.ts\n";

// An origin that answers every request with a small playlist, and a proxy.
class ProxyHardeningTest : public testing::Test {
 protected:
  void startProxy(ProxyLimits limits = {}) {
    proxy = std::make_unique<PlayerProxyServer>(nullptr, 0, limits);
    const std::optional<int> bound = proxy->start(origin.origin());
    ASSERT_TRUE(bound);
    port = *bound;
  }
  void SetUp() override { startProxy(); }

  std::string own() const { return "localhost:" + std::to_string(port); }
  // A player's request on a new connection: its status and how long it took.
  std::pair<int, Clock::duration> playerRequest() const {
    const auto started = Clock::now();
    const int status = statusOf(exchangeRaw(port, rawGet("/index.m3u8", own())));
    return {status, Clock::now() - started};
  }

  test::ScriptedOrigin origin{[](int socket) {
    const std::string body = kPlaylist;
    test::ScriptedOrigin::write(socket,
                                "HTTP/1.1 200 OK\r\nContent-Type: application/x-mpegURL\r\n"
                                "Connection: close\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body);
  }};
  std::unique_ptr<PlayerProxyServer> proxy;
  int port = 0;
};

TEST_F(ProxyHardeningTest, AnswersOnlyAHostNamingItself) {
  // A page whose name points at 127.0.0.1 (DNS rebinding) sends its own
  // name: it gets nothing.
  const std::string p = ":" + std::to_string(port);
  const std::pair<std::string, int> rows[] = {
      {"localhost" + p, 200},   {"127.0.0.1" + p, 200},        {"[::1]" + p, 200},
      {"LocalHost" + p, 200},   {"attacker.example" + p, 421}, {"localhost", 421},
      {"localhost:1" + p, 421}, {"127.0.0.1:1", 421},          {"", 421},
  };
  for (const auto& [host, status] : rows) {
    EXPECT_EQ(statusOf(exchangeRaw(port, rawGet("/index.m3u8", host))), status) << host;
  }
  // HTTP/1.0 without any Host.
  EXPECT_EQ(statusOf(exchangeRaw(port, "GET /index.m3u8 HTTP/1.0\r\n\r\n")), 421);
}

TEST_F(ProxyHardeningTest, ServesTheIPv6LoopbackOnTheSamePortAndHoldsIt) {
  if (!hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string answer =
      exchangeRaw(port, rawGet("/index.m3u8", "[::1]:" + std::to_string(port)), true);
  EXPECT_EQ(statusOf(answer), 200);
  EXPECT_TRUE(answer.ends_with(kPlaylist));
  // Nobody else can take [::1] on this port while the proxy serves.
  const int other = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<std::uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  EXPECT_NE(::bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(other);
}

TEST_F(ProxyHardeningTest, RefusesOversizedRequestHeadersWithTheirStatus) {
  auto fields = [](int count, std::size_t size) {
    std::string lines;
    for (int i = 0; i < count; ++i)
      lines += "X-Field-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return lines;
  };
  struct Row {
    std::string name;
    std::string request;
    int status;
  };
  const Row rows[] = {
      {"100 fields", rawGet("/index.m3u8", own(), fields(98, 10)), 200},  // with Host, Connection
      {"101 fields", rawGet("/index.m3u8", own(), fields(99, 10)), 431},
      {"15 KiB of fields", rawGet("/index.m3u8", own(), fields(15, 1000)), 200},
      {"17 KiB of fields", rawGet("/index.m3u8", own(), fields(17, 1000)), 431},
      {"a 17 KiB target", rawGet("/index.m3u8?" + std::string(17 << 10, 'q'), own()), 414},
      {"a 40 KiB field", rawGet("/index.m3u8", own(), fields(1, 40 << 10)), 431},
  };
  for (const Row& row : rows)
    EXPECT_EQ(statusOf(exchangeRaw(port, row.request)), row.status) << row.name;
}

TEST_F(ProxyHardeningTest, AHeaderFloodCostsNeitherMemoryNorService) {
  // 20,000 fields of 1 KiB: refused after the first few, the connection
  // closed; nothing of it is kept.
  const std::size_t before = test::residentBytes();
  std::thread flood([this] {
    RawClient client(port);
    client.send("GET /index.m3u8 HTTP/1.1\r\nHost: " + own() + "\r\n");
    const std::string field = "X-Flood: " + std::string(1024, 'f') + "\r\n";
    for (int i = 0; i < 20000 && client.send(field); ++i) {
    }
    client.readAll(2s);
  });
  flood.join();
  EXPECT_LT(test::residentBytes(), before + (8u << 20));
  EXPECT_EQ(playerRequest().first, 200);
}

TEST_F(ProxyHardeningTest, TricklingClientsNeverHoldThePlayerUp) {
  // 200 connections that send a byte of a header now and then: the player's
  // requests are answered all along.
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 200; ++i) {
    slow.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(slow.back()->connected());
  }
  const std::string header = rawGet("/index.m3u8", own());
  const auto until = Clock::now() + 3s;
  for (std::size_t byte = 0; Clock::now() < until; ++byte) {
    for (auto& client : slow)
      client->send(header.substr(byte % 20, 1));
    const auto [status, took] = playerRequest();
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 1s);
    std::this_thread::sleep_for(200ms);
  }
}

TEST_F(ProxyHardeningTest, SlowAndSilentClientsAreDroppedAndRoomIsKeptForThePlayer) {
  ProxyLimits limits;
  limits.headerTimeout = 500ms;
  limits.idleTimeout = 1s;
  limits.maxConnections = 40;
  limits.keptFree = 8;
  startProxy(limits);

  RawClient silent(port);
  RawClient trickling(port);
  const std::string header = rawGet("/index.m3u8", own());
  const auto started = Clock::now();
  bool dropped = false;
  for (std::size_t byte = 0; byte < header.size() && !dropped; ++byte) {
    dropped = !trickling.send(header.substr(byte, 1)) || trickling.closedWithin(100ms);
  }
  EXPECT_TRUE(dropped);
  EXPECT_LT(Clock::now() - started, 2s);
  EXPECT_TRUE(silent.closedWithin(1s));

  // More idle connections than there is room for: each new one closes the
  // oldest idle one, so the player still gets in.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 60; ++i)
    idle.push_back(std::make_unique<RawClient>(port));
  const auto [status, took] = playerRequest();
  EXPECT_EQ(status, 200);
  EXPECT_LT(took, 1s);
}

}  // namespace
}  // namespace telvora
