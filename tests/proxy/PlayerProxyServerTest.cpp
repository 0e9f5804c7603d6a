#include "proxy/PlayerProxyServer.hpp"

#include "platform/http/HttpClient.hpp"
#include "proxy/Request.hpp"
#include "testkit/HttpServerThread.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace telvora {
namespace {

using namespace std::chrono_literals;

struct Fetched {
  int status = 0;
  std::string body;
  std::string contentType;
  std::optional<HttpErrorCode> error;
};

Fetched fetch(HttpClient& client, const std::string& url,
              std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpRequest request;
  request.url = url;
  request.headers = std::move(headers);
  std::promise<Fetched> done;
  client.dataTask(request, [&done](Bytes body, std::optional<HttpResponse> response,
                                   std::optional<HttpError> error) {
    Fetched fetched;
    if (response) {
      fetched.status = response->statusCode;
      fetched.contentType = response->header("Content-Type").value_or("");
    }
    if (body) fetched.body = *body;
    if (error) fetched.error = error->code;
    done.set_value(std::move(fetched));
  });
  return done.get_future().get();
}

// Sends `request` as it stands to 127.0.0.1:`port` and returns all it reads
// until the peer closes ("" when it cannot connect).
std::string exchangeRaw(int port, const std::string& request) {
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    ::send(sock, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(sock, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(sock);
  return answer;
}

// An origin that answers every connection with `answer` written as it
// stands, for answers a well-behaved server library would not send.
class RawOrigin {
 public:
  explicit RawOrigin(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (int client; (client = ::accept(listener_, nullptr, nullptr)) >= 0;) {
        char buffer[4096];
        ::recv(client, buffer, sizeof buffer, 0);
        ::send(client, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        ::close(client);
      }
    });
  }
  ~RawOrigin() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// The origin of these tests and a proxy for it on a free port.
class PlayerProxyServerTest : public testing::Test {
 protected:
  PlayerProxyServerTest() {
    httplib::Server& server = origin.server();
    server.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("target " + req.target + " host " + req.get_header_value("Host") +
                          " cookie " + req.get_header_value("Cookie"),
                      "text/plain");
    });
    server.Get("/master.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(master(), "application/vnd.apple.mpegurl");
    });
    server.Get("/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    server.Get("/segment.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(segment(), "video/mp2t");
    });
    server.Get("/missing.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    server.Get("/slow.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      slowArrived.set_value();
      origin.sleepFor(30s);
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    originURL = origin.url("");
  }

  void SetUp() override { startProxy(originURL); }
  void TearDown() override { proxy.reset(); }

  void startProxy(const std::string& upstream) {
    proxy = std::make_unique<PlayerProxyServer>(
        [this](const Bytes& body) {
          std::lock_guard lock(mutex);
          bodies.push_back(*body);
        },
        0, &HttpClient::perform);
    const std::optional<int> port = proxy->start(upstream);
    ASSERT_TRUE(port);
    proxyURL = "http://localhost:" + std::to_string(*port);
  }

  std::string originAuthority() const { return originURL.substr(std::string("http://").size()); }
  std::string master() const {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + originAuthority() +
           "/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhttps://" + originAuthority() +
           "/hd/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=3\nrelative/media.m3u8\n";
  }
  static constexpr const char* kMedia = "#EXTM3U\n#EXTINF:6,\nsegment.ts\n#EXT-X-ENDLIST\n";
  static std::string segment() {
    std::string bytes(100000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(i * 7);
    return bytes;
  }
  std::vector<std::string> bodiesSeen() {
    std::lock_guard lock(mutex);
    return bodies;
  }

  testkit::HttpServerThread origin;
  std::string originURL;
  std::promise<void> slowArrived;
  HttpClient client;
  std::unique_ptr<PlayerProxyServer> proxy;
  std::string proxyURL;
  std::mutex mutex;
  std::vector<std::string> bodies;
};

TEST_F(PlayerProxyServerTest, FetchesTheSamePathAndQueryFromTheOriginOnly) {
  // The proxy's authority inside the path or query is put back to the
  // origin's; no header of the player's is forwarded, and a Host header
  // naming another server changes nothing.
  const std::string proxyAuthority = proxyURL.substr(std::string("http://").size());
  const Fetched answer =
      fetch(client, proxyURL + "/echo/a%20b/c.m3u8?x=1&next=http://" + proxyAuthority + "/d",
            {{"Host", "other.example"}, {"Cookie", "session=1"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "target /echo/a%20b/c.m3u8?x=1&next=http://" + originAuthority() +
                             "/d host " + originAuthority() + " cookie ");
}

TEST_F(PlayerProxyServerTest, ARangeIsCutFromTheWholeBody) {
  const Fetched part = fetch(client, proxyURL + "/segment.ts", {{"Range", "bytes=10-19"}});
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, segment().substr(10, 10));
}

TEST_F(PlayerProxyServerTest, RewritesMasterPlaylistsAndPassesEverythingElseByteForByte) {
  const std::string proxyAuthority = proxyURL.substr(std::string("http://").size());
  const Fetched master = fetch(client, proxyURL + "/master.m3u8");
  EXPECT_EQ(master.status, 200);
  EXPECT_EQ(master.contentType, "application/vnd.apple.mpegurl");
  EXPECT_EQ(master.body,
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + proxyAuthority +
                "/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhttp://" + proxyAuthority +
                "/hd/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=3\nrelative/media.m3u8\n");
  EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").body, kMedia);
  const Fetched segmentAnswer = fetch(client, proxyURL + "/segment.ts");
  EXPECT_EQ(segmentAnswer.body, segment());
  EXPECT_EQ(segmentAnswer.contentType, "video/mp2t");
  // Every body reaches the callback as the player got it.
  EXPECT_EQ(bodiesSeen(), (std::vector<std::string>{master.body, kMedia, segment()}));
}

TEST_F(PlayerProxyServerTest, PassesTheOriginsStatusOnAndOnlySuccessfulBodiesToTheCallback) {
  const Fetched missing = fetch(client, proxyURL + "/missing.m3u8");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<html>not here</html>");
  EXPECT_EQ(missing.contentType, "text/html");
  EXPECT_TRUE(bodiesSeen().empty());
}

TEST_F(PlayerProxyServerTest, WhatCannotBeFetchedIs500) {
  // An absolute URL as the target would make the proxy a relay.
  const std::string relayed =
      exchangeRaw(*proxy->port(),
                  "GET http://other.example/x HTTP/1.1\r\nHost: other.example\r\n"
                  "Connection: close\r\n\r\n");
  EXPECT_TRUE(relayed.starts_with("HTTP/1.1 500")) << relayed;
  EXPECT_TRUE(exchangeRaw(*proxy->port(),
                          "POST /media.m3u8 HTTP/1.1\r\nHost: x\r\n"
                          "Content-Length: 0\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 405"));

  // An origin that does not answer.
  startProxy("http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort()));
  EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").status, 500);
  EXPECT_TRUE(bodiesSeen().empty());
}

TEST_F(PlayerProxyServerTest, AnAnswerWithoutContentTypeIsAPlaylist) {
  RawOrigin raw("HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n#EXTM3U");
  startProxy(raw.origin());
  const Fetched answer = fetch(client, proxyURL + "/index.m3u8");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "audio/mpegurl");
  EXPECT_EQ(answer.body, "#EXTM3U");
}

TEST_F(PlayerProxyServerTest, ListensOnTheLoopbackAddressOnlyAndAlone) {
  // Not on the machine's other addresses.
  ifaddrs* interfaces = nullptr;
  ASSERT_EQ(::getifaddrs(&interfaces), 0);
  for (ifaddrs* it = interfaces; it; it = it->ifa_next) {
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
    sockaddr_in address = *reinterpret_cast<sockaddr_in*>(it->ifa_addr);
    if (ntohl(address.sin_addr.s_addr) >> 24 == 127) continue;
    address.sin_port = htons(static_cast<std::uint16_t>(*proxy->port()));
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_NE(::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << it->ifa_name;
    ::close(sock);
  }
  ::freeifaddrs(interfaces);

  // A second server cannot take the same port (and a share of the player's
  // connections with it).
  PlayerProxyServer second(nullptr, *proxy->port(), &HttpClient::perform);
  EXPECT_EQ(second.start(originURL), std::nullopt);
  EXPECT_EQ(second.port(), std::nullopt);
  EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").status, 200);
}

TEST_F(PlayerProxyServerTest, StopEndsWaitingRequestsAtOnceAndCallsBackNoMore) {
  std::future<Fetched> slow = std::async(std::launch::async, [this] {
    HttpClient own;
    return fetch(own, proxyURL + "/slow.m3u8");
  });
  slowArrived.get_future().wait();
  const int port = *proxy->port();
  const auto started = std::chrono::steady_clock::now();
  proxy->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(slow.get().status, 500);
  EXPECT_TRUE(bodiesSeen().empty());
  proxy->stop();  // again: nothing
  // The port is free.
  PlayerProxyServer next(nullptr, port, &HttpClient::perform);
  EXPECT_EQ(next.start(originURL), port);
}

TEST_F(PlayerProxyServerTest, ServesConcurrentRequestsEachWithItsOwnAnswer) {
  constexpr int kRequests = 24;
  std::vector<std::future<Fetched>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      return fetch(client, proxyURL + "/echo/" + std::to_string(i));
    }));
  }
  for (int i = 0; i < kRequests; ++i) {
    const Fetched answer = answers[i].get();
    EXPECT_TRUE(answer.body.starts_with("target /echo/" + std::to_string(i) + " ")) << answer.body;
  }
}

TEST(RequestTest, BuildsTheUpstreamURLFromTheOriginAndTheTarget) {
  struct Row {
    std::string origin;
    std::string target;
    std::optional<std::string> upstream;
  };
  const Row rows[] = {
      {"https://cdn.example.com:8443", "/live/index.m3u8?t=1",
       "https://cdn.example.com:8443/live/index.m3u8?t=1"},  // https stays https
      {"http://cdn.example.com", "/a.m3u8?u=http://localhost:8080/b",
       "http://cdn.example.com/a.m3u8?u=http://cdn.example.com/b"},
      {"http://cdn.example.com", "http://other.example/a.m3u8", std::nullopt},
      {"http://cdn.example.com", "//other.example/a.m3u8", std::nullopt},
      {"http://cdn.example.com", "*", std::nullopt},
      {"http://cdn.example.com", "/a b.m3u8", std::nullopt},
  };
  for (const Row& row : rows) {
    HttpServerRequest request;
    request.method = "GET";
    request.target = row.target;
    EXPECT_EQ(Request(request, row.origin, "localhost:8080").upstreamURL(), row.upstream)
        << row.target;
  }
}

}  // namespace
}  // namespace telvora
