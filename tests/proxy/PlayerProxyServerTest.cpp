/*
 * Exercises PlayerProxyServer end to end against a local origin run by testkit::HttpServerThread.
 * Requests reach the proxy through HttpClient or raw sockets, the proxy forwards them upstream,
 * and the tests compare what the origin saw with what the player got back. The fixture registers
 * every origin route in its constructor and starts a proxy on a free port in SetUp. Each body the
 * proxy hands to its callback is recorded under a mutex and read back through bodiesSeen. The last
 * tests call Request directly to check URL rewriting, the fields passed back, and how bodyRoad
 * decides whether a body is collected or streamed.
 */
#include "proxy/PlayerProxyServer.hpp"

#include "http/HttpClient.hpp"
#include "proxy/ProxySockets.hpp"
#include "proxy/Request.hpp"
#include "testkit/HttpServerThread.hpp"

#include <sys/socket.h>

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
using test::exchangeRaw;
using test::rawGet;
using test::statusOf;

// Flattened result of one HttpClient exchange: status stays 0 and contentType empty when no
// response arrived, and error holds the client's code when the transfer failed.
struct Fetched {
  int status = 0;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<HttpErrorCode> error;

  // Matches the name without regard to case and returns the first match, or an empty string when
  // the field is absent, so a missing field and an empty one compare equal.
  std::string header(std::string_view name) const {
    for (const auto& [field, value] : headers)
      if (strcasecmp(field.c_str(), std::string(name).c_str()) == 0) return value;
    return "";
  }
};

// Makes the asynchronous client synchronous: the completion callback fulfils a local promise and
// the caller blocks on its future, so the by-reference capture stays valid until the callback has
// run.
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
      fetched.headers = response->headers;
    }
    if (body) fetched.body = *body;
    if (error) fetched.error = error->code;
    done.set_value(std::move(fetched));
  });
  return done.get_future().get();
}

// Deterministic non-text body in which byte i is the low eight bits of i*7, e.g. bytes 0 to 3 are
// 0, 7, 14, 21, so any shifted or truncated range differs from the expected substring.
std::string segment(std::size_t size = 100000) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7);
  return bytes;
}

// The origin of these tests and a proxy for it on a free port.
class PlayerProxyServerTest : public testing::Test {
 protected:
  // Every route is registered before SetUp starts the proxy, so no request can reach the origin
  // before its handler exists.
  PlayerProxyServerTest() {
    httplib::Server& server = origin.server();
    // Each listed header is echoed as name=value, with an empty value when absent, so expected
    // strings show both what was forwarded and what was dropped.
    server.Get(R"(/echo/.*)", [](const httplib::Request& req, httplib::Response& res) {
      std::string seen = "target " + req.target;
      for (const char* name : {"Host", "Cookie", "Authorization", "X-Token", "User-Agent", "Accept",
                               "Accept-Encoding", "Range", "If-None-Match", "X-Hop", "Keep-Alive"})
        seen += std::string(" ") + name + "=" + req.get_header_value(name);
      res.set_content(seen, "text/plain");
    });
    server.Get("/master.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(master(), "application/vnd.apple.mpegurl");
    });
    server.Get("/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    server.Get("/sniffed.txt", [](const httplib::Request&, httplib::Response& res) {
      // Declared as text/plain, with leading bytes and a comment before the playlist, so only
      // sniffing the start of the body can recognise it.
      res.set_content("\xEF\xBB\xBF# made by hand\n\n" + std::string(kMedia), "text/plain");
    });
    server.Get("/segment.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(segment(), "video/mp2t");
    });
    server.Get("/tiny.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(23, 'x'), "video/mp2t");
    });
    // A matching If-None-Match gets a bare 304 that still carries ETag and Cache-Control, so the
    // proxy has to pass a bodiless answer through with its fields.
    server.Get("/versioned.m3u8", [](const httplib::Request& req, httplib::Response& res) {
      res.set_header("ETag", "\"v1\"");
      res.set_header("Cache-Control", "max-age=2");
      if (req.get_header_value("If-None-Match") == "\"v1\"") {
        res.status = 304;
        return;
      }
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    server.Get("/moved.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/media.m3u8");
    });
    server.Get("/missing.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>not here</html>", "text/html");
    });
    // slowArrived is set before the sleep so the stop test knows the proxy is already waiting on
    // the origin.
    server.Get("/slow.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      slowArrived.set_value();
      origin.sleepFor(30s);
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    originURL = origin.url("");
  }

  void SetUp() override { startProxy(originURL); }
  // Stops the proxy before the fixture's members, including the origin, are destroyed.
  void TearDown() override { proxy.reset(); }

  // Replaces any running proxy. The callback copies each body under the mutex because it may run
  // on the proxy's threads, port 0 asks for a free port, and a failed ASSERT_TRUE returns from
  // this helper only.
  void startProxy(const std::string& upstream, ProxyLimits limits = {}) {
    proxy = std::make_unique<PlayerProxyServer>(
        [this](const std::string&, const Bytes& body) {
          std::lock_guard lock(mutex);
          bodies.push_back(*body);
        },
        0, limits);
    const std::optional<int> port = proxy->start(upstream);
    ASSERT_TRUE(port);
    proxyURL = "http://localhost:" + std::to_string(*port);
  }

  std::string proxyAuthority() const { return proxy->authority(); }
  std::string originAuthority() const { return originURL.substr(std::string("http://").size()); }
  // Three variants: an absolute http URI on the origin, an https URI with the same authority, and
  // a relative URI. The rewrite test expects, in order, a proxy URL, a prefixed proxy URL, and an
  // unchanged line.
  std::string master() const {
    return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + originAuthority() +
           "/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhttps://" + originAuthority() +
           "/hd/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=3\nrelative/media.m3u8\n";
  }
  static constexpr const char* kMedia = "#EXTM3U\n#EXTINF:6,\nsegment.ts\n#EXT-X-ENDLIST\n";
  // Returns a copy taken under the lock, so callers compare a snapshot while the proxy may still
  // be calling back.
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

TEST_F(PlayerProxyServerTest, FetchesTheSamePathAndQueryWithThePlayersEndToEndFields) {
  // The proxy's authority inside the path or query is put back to the
  // origin's. Cookies, credentials, tokens, the player's name, ranges and
  // conditions go upstream; the fields of the connection, Host and
  // Accept-Encoding are the proxy's own.
  const Fetched answer =
      fetch(client, proxyURL + "/echo/a%20b/c.m3u8?x=1&next=http://" + proxyAuthority() + "/d",
            {{"Cookie", "session=1"},
             {"Authorization", "Bearer abc"},
             {"X-Token", "t0k3n"},
             {"User-Agent", "Lavf/59.27.100"},
             {"Accept", "*/*"},
             {"Accept-Encoding", "identity"},
             {"Range", "bytes=0-"},
             {"If-None-Match", "\"v1\""},
             {"Connection", "X-Hop"},
             {"X-Hop", "1"},
             {"Keep-Alive", "timeout=5"}});
  EXPECT_EQ(answer.status, 206);  // the origin took the range
  // Connection names X-Hop, so both X-Hop and Keep-Alive arrive empty at the origin.
  // Accept-Encoding carries the proxy's own list instead of the player's identity, and the encoded
  // %20 and the embedded proxy authority are handled as the test's comment describes.
  EXPECT_EQ(answer.body, "target /echo/a%20b/c.m3u8?x=1&next=http://" + originAuthority() +
                             "/d Host=" + originAuthority() +
                             " Cookie=session=1 Authorization=Bearer abc X-Token=t0k3n "
                             "User-Agent=Lavf/59.27.100 Accept=*/* Accept-Encoding=" +
                             "gzip, deflate, br Range=bytes=0- If-None-Match=\"v1\" X-Hop= "
                             "Keep-Alive=");
  // Nothing of the proxy's own is added to what the player sent.
  const std::string bare = exchangeRaw(*proxy->port(), rawGet("/echo/x", proxyAuthority()));
  // rawGet sends little beyond Host, so every echoed field except Host and the proxy's
  // Accept-Encoding must be empty.
  EXPECT_TRUE(
      bare.ends_with("target /echo/x Host=" + originAuthority() +
                     " Cookie= Authorization= X-Token= User-Agent= Accept= Accept-Encoding=gzip, "
                     "deflate, br Range= If-None-Match= X-Hop= Keep-Alive="))
      << bare;
}

TEST_F(PlayerProxyServerTest, RangesAreTheOriginsAnswerExactly) {
  // Ranges go upstream and the origin's answer comes back as it is: past the
  // end, inverted and multiple ranges included, so nothing of the proxy's
  // own memory can be in an answer.
  const char* ranges[] = {"bytes=10-19",   "bytes=99990-200000", "bytes=999999-", "bytes=20-10",
                          "bytes=0-1,5-6", "bytes=-5",           "bytes=24-20000"};
  // Each range is tried on the 100000-byte segment and the 23-byte one, so past-the-end, inverted,
  // suffix and multiple ranges each get whatever status and body the origin itself chooses.
  for (const char* range : ranges) {
    for (const char* path : {"/segment.ts", "/tiny.ts"}) {
      SCOPED_TRACE(std::string(path) + " " + range);
      const Fetched direct = fetch(client, originURL + path, {{"Range", range}});
      const Fetched proxied = fetch(client, proxyURL + path, {{"Range", range}});
      EXPECT_EQ(proxied.status, direct.status);
      EXPECT_EQ(proxied.header("Content-Range"), direct.header("Content-Range"));
      if (direct.contentType.starts_with("multipart/")) {  // a boundary of its own each time
        EXPECT_EQ(proxied.body.size(), direct.body.size());
        continue;
      }
      EXPECT_EQ(proxied.body, direct.body);
      // The type is compared only when the origin sent one, since an error answer may come without
      // it.
      if (!direct.contentType.empty()) {
        EXPECT_EQ(proxied.contentType, direct.contentType);
      }
    }
  }
  // bytes=10-19 is inclusive, so it covers ten bytes starting at offset 10, which is substr(10,
  // 10).
  EXPECT_EQ(fetch(client, proxyURL + "/segment.ts", {{"Range", "bytes=10-19"}}).body,
            segment().substr(10, 10));
  EXPECT_TRUE(bodiesSeen().empty());  // no range, and no segment, goes to the session
}

TEST_F(PlayerProxyServerTest, ConditionalRequestsGetTheOrigins304) {
  const Fetched first = fetch(client, proxyURL + "/versioned.m3u8");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("ETag"), "\"v1\"");
  EXPECT_EQ(first.header("Cache-Control"), "max-age=2");
  // The player's If-None-Match must reach the origin unchanged for the origin to answer 304.
  const Fetched again = fetch(client, proxyURL + "/versioned.m3u8", {{"If-None-Match", "\"v1\""}});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  EXPECT_EQ(again.header("ETag"), "\"v1\"");
  // Nothing invented: a 304 has no type and no length of its own.
  const std::string raw =
      exchangeRaw(*proxy->port(), "GET /versioned.m3u8 HTTP/1.1\r\nHost: " + proxyAuthority() +
                                      "\r\nIf-None-Match: \"v1\"\r\nConnection: close\r\n\r\n");
  // A raw exchange shows the exact fields on the wire, which HttpClient could otherwise add to or
  // hide.
  EXPECT_EQ(statusOf(raw), 304);
  EXPECT_EQ(raw.find("Content-Type"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Content-Length"), std::string::npos) << raw;
  // Only the first 200 hands its playlist over; neither 304 does.
  EXPECT_EQ(bodiesSeen(), std::vector<std::string>{kMedia});  // the 304 has no body to hand over
}

TEST_F(PlayerProxyServerTest, RewritesMasterPlaylistsAndHandsOnlyPlaylistsToTheSession) {
  const Fetched master = fetch(client, proxyURL + "/master.m3u8");
  EXPECT_EQ(master.status, 200);
  EXPECT_EQ(master.contentType, "application/vnd.apple.mpegurl");
  // The http URI on the origin takes the proxy's authority, the https one goes under
  // /.telvora/https/ with the origin's authority, and the relative line is left as written.
  EXPECT_EQ(master.body,
            "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + proxyAuthority() +
                "/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=2\nhttp://" + proxyAuthority() +
                // https on the same host and port is another origin
                "/.telvora/https/" + originAuthority() +
                "/hd/media.m3u8\n#EXT-X-STREAM-INF:BANDWIDTH=3\nrelative/media.m3u8\n");
  // The media playlist holds only a relative URI, so it comes back byte for byte.
  EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").body, kMedia);
  const Fetched segmentAnswer = fetch(client, proxyURL + "/segment.ts");
  EXPECT_EQ(segmentAnswer.body, segment());
  // The segment keeps the origin's type. The callback later sees master as rewritten, media, then
  // the sniffed text file, and never the 100000-byte segment.
  EXPECT_EQ(segmentAnswer.contentType, "video/mp2t");
  // A playlist is told by its first bytes too, whatever its type says.
  const Fetched sniffed = fetch(client, proxyURL + "/sniffed.txt");
  // Every playlist reaches the callback as the player got it; the segment does not.
  EXPECT_EQ(bodiesSeen(), (std::vector<std::string>{master.body, kMedia, sniffed.body}));
}

TEST_F(PlayerProxyServerTest, ReusesItsConnectionsToTheOrigin) {
  // An origin that keeps its connections open: ten sequential requests through a new proxy must
  // all share a single upstream connection.
  testkit::HttpServerThread keeping(1, testkit::HttpServerThread::Connections::keptAlive);
  keeping.server().Get("/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kMedia, "application/vnd.apple.mpegurl");
  });
  startProxy(keeping.url(""));
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").status, 200);
  proxy.reset();  // before the origin, which would wait for its kept connection
  EXPECT_EQ(keeping.requestCount("/media.m3u8"), 10u);
  EXPECT_EQ(keeping.connectionCount(), 1u);
}

TEST_F(PlayerProxyServerTest, KeepsThePlayersConnectionAndAnswersHeadWithTheOriginsLength) {
  // Two requests on one connection, the first a HEAD: two answers, the
  // HEAD with the segment's length and no body.
  test::RawClient player(*proxy->port());
  // Both requests go out in one write, and Connection: close on the second one makes the proxy
  // close the socket, so readAll returns.
  player.send("HEAD /segment.ts HTTP/1.1\r\nHost: " + proxyAuthority() +
              "\r\n\r\nGET /media.m3u8 HTTP/1.1\r\nHost: " + proxyAuthority() +
              "\r\nConnection: close\r\n\r\n");
  const std::string answers = player.readAll();
  // Searching from offset 1 skips the first answer's own status line and finds where the second
  // answer begins.
  const std::size_t second = answers.find("HTTP/1.1 200", 1);
  ASSERT_NE(second, std::string::npos) << answers;
  const std::string head = answers.substr(0, second);
  EXPECT_EQ(statusOf(head), 200);
  // The HEAD answer carries the origin's length for the 100000-byte segment even though no body
  // follows before the next answer.
  EXPECT_NE(head.find("Content-Length: 100000\r\n"), std::string::npos) << head;
  EXPECT_TRUE(head.ends_with("\r\n\r\n"));
  EXPECT_TRUE(answers.ends_with(kMedia));
}

TEST_F(PlayerProxyServerTest, PassesTheOriginsStatusOnAndOnlySuccessfulBodiesToTheCallback) {
  const Fetched missing = fetch(client, proxyURL + "/missing.m3u8");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "<html>not here</html>");
  EXPECT_EQ(missing.contentType, "text/html");
  // A 404 body never reaches the callback, even at a .m3u8 path.
  EXPECT_TRUE(bodiesSeen().empty());
}

TEST_F(PlayerProxyServerTest, RefusesWhatNoPlayerSendsWithoutAskingTheOrigin) {
  const int port = *proxy->port();
  struct Row {
    std::string request;
    int status;
  };
  // Each row is one complete raw request and the status expected for it. The duplicate Host and
  // conflicting Content-Length rows use requests that two servers could frame differently.
  const Row rows[] = {
      // An absolute URL as the target would make the proxy a relay.
      {rawGet("http://other.example/echo/x", proxyAuthority()), 500},
      {rawGet("//other.example/echo/x", proxyAuthority()), 500},
      // Nor is any origin fetched that no origin named.
      {rawGet("/.telvora/http/other.example:80/echo/x", proxyAuthority()), 403},
      {rawGet("/.telvora/http/" + originAuthority() + "/echo/x", proxyAuthority()), 403},
      // What two servers could read two ways.
      {"GET /echo/x HTTP/1.1\r\nHost: " + proxyAuthority() + "\r\nHost: other.example\r\n" +
           "Connection: close\r\n\r\n",
       400},
      {"GET /echo/x HTTP/1.1\r\nHost: " + proxyAuthority() +
           "\r\nContent-Length: 0\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
       400},
      {"POST /echo/x HTTP/1.1\r\nHost: " + proxyAuthority() +
           "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       405},
      {"CONNECT other.example:443 HTTP/1.1\r\nHost: other.example:443\r\n\r\n", 0},
      {rawGet("/echo/a\x01"
              "b",
              proxyAuthority()),
       500},
      {"GET /echo/x HTTP/1.1\r\nHost: " + proxyAuthority() +
           "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello",
       413},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    const int status = statusOf(exchangeRaw(port, row.request));
    // 0 is what statusOf gives when no status line comes back, so CONNECT passes whether it gets
    // an error answer or a closed socket.
    if (row.status == 0) {
      EXPECT_TRUE(status >= 400 || status == 0) << status;  // refused, in whichever way
    } else {
      EXPECT_EQ(status, row.status);
    }
  }
  // The origin saw no /echo/x at all, so every row was refused before anything went upstream.
  EXPECT_EQ(origin.requestCount("/echo/x"), 0u);
}

TEST_F(PlayerProxyServerTest, AnOriginThatCannotBeReachedIs500) {
  // Nothing listens on that port, so the upstream connection fails; the proxy answers 500 and
  // calls back with nothing.
  startProxy("http://127.0.0.1:" + std::to_string(testkit::unusedLocalPort()));
  EXPECT_EQ(fetch(client, proxyURL + "/media.m3u8").status, 500);
  EXPECT_TRUE(bodiesSeen().empty());
}

TEST_F(PlayerProxyServerTest, OnlyAPlaylistWithoutContentTypeIsGivenOne) {
  // Scripted origins write raw replies with no Content-Type. The reply that starts with #EXTM3U
  // should be given a playlist type, and the other bytes should be given none.
  test::ScriptedOrigin playlists([](int socket) {
    test::ScriptedOrigin::write(
        socket, "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n#EXTM3U");
  });
  test::ScriptedOrigin segments([](int socket) {
    test::ScriptedOrigin::write(
        socket, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nG@\x11");
  });
  startProxy(playlists.origin());
  const Fetched answer = fetch(client, proxyURL + "/index.m3u8");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, "application/vnd.apple.mpegurl");
  EXPECT_EQ(answer.body, "#EXTM3U");
  // Points a new proxy at the second origin; bodies recorded by the first proxy stay, because the
  // vector belongs to the fixture.
  startProxy(segments.origin());
  const Fetched segment = fetch(client, proxyURL + "/0.ts");
  EXPECT_EQ(segment.body, "G@\x11");
  EXPECT_EQ(segment.contentType, "");
  EXPECT_EQ(bodiesSeen(), std::vector<std::string>{"#EXTM3U"});
}

TEST_F(PlayerProxyServerTest, StopEndsWaitingRequestsAtOnceAndCallsBackNoMore) {
  std::future<Fetched> slow = std::async(std::launch::async, [this] {
    HttpClient own;
    return fetch(own, proxyURL + "/slow.m3u8");
  });
  // Blocks until the origin holds the request, so stop runs while the proxy is waiting upstream.
  slowArrived.get_future().wait();
  const int port = *proxy->port();
  const auto started = std::chrono::steady_clock::now();
  proxy->stop();
  // The origin sleeps for 30 s, so finishing within one second shows stop does not wait for the
  // upstream answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  const Fetched ended = slow.get();
  // The player may see a 500 or a transport error, depending on how the proxy ends the connection.
  EXPECT_TRUE(ended.status == 500 || ended.error) << ended.status;
  EXPECT_TRUE(bodiesSeen().empty());
  proxy->stop();  // again: nothing
  EXPECT_EQ(proxy->port(), std::nullopt);
  // The port is free, on both loopback addresses.
  PlayerProxyServer next(nullptr, port);
  // A second server with no callback asks for the same fixed port; getting it back shows stop
  // released the listening socket.
  EXPECT_EQ(next.start(originURL), port);
}

TEST_F(PlayerProxyServerTest, ServesConcurrentRequestsEachWithItsOwnAnswer) {
  constexpr int kRequests = 24;
  std::vector<std::future<Fetched>> answers;
  for (int i = 0; i < kRequests; ++i) {
    answers.push_back(std::async(std::launch::async, [this, i] {
      // All 24 requests share one HttpClient. The trailing space in the check keeps /echo/1 from
      // matching /echo/10, so each body must belong to its own index.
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
  // The proxy's own authority inside the query becomes the origin's. Absolute, scheme-relative,
  // asterisk and unencoded-space targets give no upstream URL.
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
    // The proxy authority is localhost:8080, which is the text the second row expects to be
    // replaced.
    ServedOrigins origins(row.origin, "localhost:8080");
    EXPECT_EQ(Request(request, origins).upstreamURL(), row.upstream) << row.target;
  }
}

TEST(RequestTest, TurnsEachUriToTheProxyByItsOriginNeverByItsText) {
  // A playlist of http://127.0.0.1:1808 served through localhost:8080.
  ServedOrigins origins("http://127.0.0.1:1808", "localhost:8080");
  HttpServerRequest served{"GET", "/live/master.m3u8", {}};
  const Request request(served, origins);
  struct Row {
    std::string uri;
    std::optional<std::string> player;  // nullopt: kept as written
  };
  // A URI is compared by parsed scheme, host and port: case in the scheme or host does not matter
  // and default ports are filled in, while relative, root-relative, non-http and userinfo URIs
  // stay as written. An IPv6 host is percent-encoded in the path, e.g. [::1] becomes %5B::1%5D.
  const Row rows[] = {
      {"http://127.0.0.1:1808/a.m3u8?t=1", "http://localhost:8080/a.m3u8?t=1"},
      {"HTTP://127.0.0.1:1808/a.m3u8", "http://localhost:8080/a.m3u8"},
      // Another port, or a host that merely ends the same, is another origin.
      {"http://127.0.0.1:18080/a.m3u8",
       "http://localhost:8080/.telvora/http/127.0.0.1:18080/a.m3u8"},
      {"http://cdn.127.0.0.1:1808/a.m3u8",
       "http://localhost:8080/.telvora/http/cdn.127.0.0.1:1808/a.m3u8"},
      {"https://Cdn.Example.com/v/a.m3u8",
       "http://localhost:8080/.telvora/https/cdn.example.com:443/v/a.m3u8"},
      {"//cdn.example.com/v/a.m3u8",
       "http://localhost:8080/.telvora/http/cdn.example.com:80/v/a.m3u8"},
      {"http://[::1]:9000/a.ts", "http://localhost:8080/.telvora/http/%5B::1%5D:9000/a.ts"},
      {"a.m3u8", std::nullopt},
      {"/root/a.m3u8", std::nullopt},  // the content origin is the proxy's root
      {"skd://key-id", std::nullopt},
      {"data:text/plain,x", std::nullopt},
      {"http://user@cdn.example.com/a.ts", std::nullopt},
  };
  for (const Row& row : rows)
    EXPECT_EQ(request.throughProxy(row.uri), row.player) << row.uri;

  // Those origins are now served under their prefix, and a root-relative URI
  // there keeps it; an origin nobody named is not.
  HttpServerRequest other{"GET", "/.telvora/https/cdn.example.com:443/v/a.m3u8?x=1", {}};
  // A request under the https prefix maps back to that origin with its explicit port, and the
  // query stays as sent.
  const Request onCdn(other, origins);
  EXPECT_EQ(onCdn.upstreamURL(), "https://cdn.example.com:443/v/a.m3u8?x=1");
  // Root-relative URIs keep the prefix of the origin they came from, while plain relative ones are
  // left alone.
  EXPECT_EQ(onCdn.throughProxy("/v/b.m3u8"), "/.telvora/https/cdn.example.com:443/v/b.m3u8");
  EXPECT_EQ(onCdn.throughProxy("b.m3u8"), std::nullopt);
  HttpServerRequest ipv6{"GET", "/.telvora/http/%5B::1%5D:9000/a.ts", {}};
  EXPECT_EQ(Request(ipv6, origins).upstreamURL(), "http://[::1]:9000/a.ts");
  // An unnamed origin, an empty authority, a scheme other than http or https, and the main origin
  // under the prefix all give no upstream URL, because the main origin is served only at the root.
  for (const char* target :
       {"/.telvora/http/other.example:80/a.ts", "/.telvora/http/",
        "/.telvora/ftp/cdn.example.com:21/a", "/.telvora/http/127.0.0.1:1808/a"}) {
    HttpServerRequest unnamed{"GET", target, {}};
    EXPECT_EQ(Request(unnamed, origins).upstreamURL(), std::nullopt) << target;
  }
}

TEST(RequestTest, PassesTheAnswersFieldsBackAsThePlayerMustSeeThem) {
  ServedOrigins origins("http://origin.example", "localhost:8080");
  HttpServerRequest served{"GET", "/live/master.m3u8", {}};
  const Request request(served, origins);
  const std::vector<std::pair<std::string, std::string>> upstream = {
      {"Content-Type", "video/mp2t"},
      {"Content-Length", "10"},
      {"Connection", "close, X-Hop"},
      {"X-Hop", "1"},
      {"Transfer-Encoding", "chunked"},
      {"Set-Cookie", "token=abc; Domain=.origin.example; Path=/; HttpOnly"},
      {"set-cookie", "b=2;domain=origin.example"},
      {"Location", "https://cdn.example.com/next.m3u8"},
      {"Content-Encoding", "gzip"},
      {"X-Cache", "HIT"},
  };
  // Content-Type, Content-Length, Transfer-Encoding, Connection and the X-Hop field that
  // Connection names are dropped. Domain is removed from cookies whatever its case, and Location
  // is turned through the proxy. With decoded set, Content-Encoding goes as well, leaving four of
  // these five.
  EXPECT_EQ(request.passedBack(upstream, false),
            (ServerResponse::Headers{
                {"Set-Cookie", "token=abc; Path=/; HttpOnly"},
                {"set-cookie", "b=2"},
                {"Location", "http://localhost:8080/.telvora/https/cdn.example.com:443/next.m3u8"},
                {"Content-Encoding", "gzip"},
                {"X-Cache", "HIT"}}));
  // A decoded body is sent without its coding.
  EXPECT_EQ(request.passedBack(upstream, true).size(), 4u);
}

TEST(RequestTest, TellsAPlaylistFromItsFirstBytes) {
  using Road = Request::BodyRoad;
  struct Row {
    int status;
    std::string type;
    std::string firstBytes;
    bool whole;
    Road road;
    std::optional<std::string> range = std::nullopt;
  };
  const std::string comments(5000, '#');
  // firstBytes is what has arrived so far, whole says nothing more will come, and undecided asks
  // for more bytes. A playlist must begin with #EXTM3U after blank or comment lines, e.g.
  // #EXT-X-VERSION first means stream. A 206 is collected only when Content-Range covers bytes 0
  // to total minus 1 exactly, as 0-99/100 does; 0-98/100, an unknown total, offset 1 and trailing
  // characters do not. A 404 always streams.
  const Row rows[] = {
      {200, "application/vnd.apple.mpegurl", "", false, Road::collect},
      {200, "Application/X-MpegURL; charset=utf-8", "", false, Road::collect},
      {200, "text/plain", "#EXTM3U\n", false, Road::collect},
      {200, "", "\xEF\xBB\xBF \n# comment\n#EXTM3U\n#EXTINF", false, Road::collect},
      {200, "", "#EXT", false, Road::undecided},  // "#EXTM3U" may follow
      {200, "", "#EXT", true, Road::stream},
      {200, "", "#EXTM3U", false, Road::undecided},  // "#EXTM3UX" is no playlist
      {200, "", "#EXTM3U", true, Road::collect},
      {200, "", "# a comment with no end yet", false, Road::undecided},
      {200, "", "#" + comments, false, Road::stream},  // 4 KiB of comment: no playlist
      {200, "video/mp2t", "G\x40\x11", false, Road::stream},
      {200, "", "#EXT-X-VERSION:3\n#EXTM3U\n", false, Road::stream},
      {206, "application/vnd.apple.mpegurl", "#EXTM3U\n", false, Road::stream},
      // A range that is the whole body is read as the body.
      {206, "application/vnd.apple.mpegurl", "", false, Road::collect, "bytes 0-99/100"},
      {206, "", "#EXTM3U\n", false, Road::collect, "bytes 0-99/100"},
      {206, "", "#EXTM3U\n", false, Road::stream, "bytes 0-98/100"},
      {206, "", "#EXTM3U\n", false, Road::stream, "bytes 0-99/*"},
      {206, "", "#EXTM3U\n", false, Road::stream, "bytes 1-100/100"},
      {206, "", "#EXTM3U\n", false, Road::stream, "bytes 0-99/100x"},
      {404, "", "#EXTM3U\n", false, Road::stream},
  };
  for (const Row& row : rows) {
    // The first 40 bytes are enough to identify a failing row without printing the 5000-byte
    // comment.
    EXPECT_EQ(Request::bodyRoad(row.status, row.type, row.range, row.firstBytes, row.whole),
              row.road)
        << row.status << " " << row.type << " " << row.firstBytes.substr(0, 40);
  }
}

}  // namespace
}  // namespace telvora
