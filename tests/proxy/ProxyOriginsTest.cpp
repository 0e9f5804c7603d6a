// The proxy in front of origins as CDNs run them: redirects to other paths
// and hosts, bodies coded whether asked or not, playlists answered in
// ranges, cookies. The player must get what it would get from the origin
// itself, and every playlist must still reach the session.

#include "proxy/PlayerProxyServer.hpp"

#include "proxy/ProxySockets.hpp"
#include "testkit/HttpServerThread.hpp"

#include <zlib.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace telvora {
namespace {

using test::exchangeRaw;
using test::rawGet;

// An answer read off the wire, its chunked body put together.
struct Answer {
  // Stays 0 when the raw text does not start with "HTTP/1.", for example the empty string
  // exchangeRaw returns when it cannot connect.
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Matches the field name without regard to case and returns the first match, or nullopt when the
  // field is absent, so a test can compare the result with a string or with std::nullopt.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : headers)
      if (strcasecmp(field.c_str(), std::string(name).c_str()) == 0) return value;
    return std::nullopt;
  }
};

// Skips the status line, then splits each header line up to the blank line at its first colon;
// without a blank line only the status is filled in and headers and body stay empty.
Answer parse(const std::string& raw) {
  Answer answer;
  answer.status = test::statusOf(raw);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return answer;
  std::size_t line = raw.find("\r\n") + 2;
  while (line < end) {
    const std::size_t next = raw.find("\r\n", line);
    const std::string field = raw.substr(line, next - line);
    const std::size_t colon = field.find(':');
    // The value starts two characters past the colon, so "Content-Length: 42" gives "42".
    answer.headers.emplace_back(field.substr(0, colon), field.substr(colon + 2));
    line = next + 2;
  }
  std::string body = raw.substr(end + 4);
  // Comparing the optional with a string is false when the field is absent, and only the exact
  // value "chunked" counts.
  if (answer.header("Transfer-Encoding") == "chunked") {
    std::string joined;
    std::size_t at = 0;
    for (;;) {
      // stoul reads the hex size at `at` and stops at the CRLF. For "5\r\nhello\r\n0\r\n\r\n":
      // size 5, `at` moves to 3, "hello" is joined, `at` becomes 10, and the size 0 there ends the
      // loop, with any trailer fields ignored.
      const std::size_t size = std::stoul(body.substr(at), nullptr, 16);
      if (size == 0) break;
      at = body.find("\r\n", at) + 2;
      joined += body.substr(at, size);
      // Steps over the chunk's data and the CRLF that closes it.
      at += size + 2;
    }
    body = joined;
  }
  answer.body = body;
  return answer;
}

// `text` compressed by zlib: windowBits 31 a gzip member, 15 a zlib stream,
// -15 raw deflate.
std::string compress(const std::string& text, int windowBits) {
  // The zero-initialised stream uses zlib's default allocators, and deflateBound gives the largest
  // output the input can need, so one deflate call with Z_FINISH writes the whole stream; the
  // string is then cut to total_out.
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// One root-relative URI ("/x/0.ts") and one relative one ("1.ts"), so the tests see that only the
// first gets the proxy's prefix.
constexpr const char* kMedia = "#EXTM3U\n#EXTINF:6,\n/x/0.ts\n#EXTINF:6,\n1.ts\n#EXT-X-ENDLIST\n";

class ProxyOriginsTest : public testing::Test {
 protected:
  // Sets up redirects within the origin and to the other server, a master playlist that names the
  // other server by absolute URL, and a cookie with a Domain. Both servers start before the proxy,
  // because proxy->start takes the origin's URL. The callback appends to `handed` under `mutex`,
  // which handedOver() also takes.
  void SetUp() override {
    httplib::Server& a = origin.server();
    a.Get("/moved.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("/x/media.m3u8");
    });
    // An absolute redirect to the other server, with a query that has to survive into the Location
    // the player sees.
    a.Get("/away.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(other.url("/x/media.m3u8?sig=1"));
    });
    a.Get("/x/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    // Fetching this playlist is what names the other server, as
    // AnOriginNamedInAPlaylistIsServedAndNoOtherIs checks.
    a.Get("/master.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\n" + other.url("/x/media.m3u8") + "\n",
          "application/vnd.apple.mpegurl");
    });
    a.Get("/login.m3u8", [](const httplib::Request&, httplib::Response& res) {
      // The Domain names the origin's address, which the player never sees: the test expects it
      // removed and the rest kept.
      res.set_header("Set-Cookie", "token=abc; Domain=127.0.0.1; Path=/; HttpOnly");
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    httplib::Server& b = other.server();
    b.Get("/x/media.m3u8", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kMedia, "application/vnd.apple.mpegurl");
    });
    b.Get("/x/0.ts", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("segment zero", "video/mp2t");
    });
    origin.start();
    other.start();
    proxy = std::make_unique<PlayerProxyServer>(
        [this](const std::string& target, const Bytes& body) {
          std::lock_guard lock(mutex);
          handed.emplace_back(target, *body);
        },
        0);
    // "localhost" plus the proxy's port is one of the Host values the proxy answers.
    authority = "localhost:" + std::to_string(*proxy->start(origin.url("")));
  }
  // Members are destroyed in reverse order, so `handed` and `mutex` would go before `proxy`;
  // resetting the proxy first means its callback cannot touch them once they are gone.
  void TearDown() override { proxy.reset(); }

  Answer get(const std::string& target, const std::string& extra = "") {
    return parse(exchangeRaw(*proxy->port(), rawGet(target, authority, extra)));
  }
  // Returns a copy taken under the lock, so a test can compare it while the proxy keeps running.
  std::vector<std::pair<std::string, std::string>> handedOver() {
    std::lock_guard lock(mutex);
    return handed;
  }
  // "/.telvora/http/127.0.0.1:PORT" for the other origin.
  std::string otherPrefix() const {
    return "/.telvora/http/" + other.url("").substr(std::string("http://").size());
  }

  testkit::HttpServerThread origin;
  testkit::HttpServerThread other;
  std::unique_ptr<PlayerProxyServer> proxy;
  std::string authority;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> handed;
};

TEST_F(ProxyOriginsTest, RedirectsReachThePlayerAndLeadBackThroughTheProxy) {
  // To another path of the same origin: the player resolves what follows
  // against the new path.
  const Answer moved = get("/moved.m3u8");
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.header("Location"), "/x/media.m3u8");
  // A 302 carries no playlist, so nothing is handed over.
  EXPECT_TRUE(handedOver().empty());

  // To another host: under the prefix that names it, which the playlist's
  // root-relative URIs keep.
  const Answer away = get("/away.m3u8");
  EXPECT_EQ(away.status, 302);
  const std::string target = otherPrefix() + "/x/media.m3u8?sig=1";
  // The Location is absolute, names the proxy's authority, and keeps the query "?sig=1".
  EXPECT_EQ(away.header("Location"), "http://" + authority + target);
  const Answer media = get(target);
  EXPECT_EQ(media.status, 200);
  const std::string rewritten =
      "#EXTM3U\n#EXTINF:6,\n" + otherPrefix() + "/x/0.ts\n#EXTINF:6,\n1.ts\n#EXT-X-ENDLIST\n";
  EXPECT_EQ(media.body, rewritten);
  EXPECT_EQ(get(otherPrefix() + "/x/0.ts").body, "segment zero");
  // The session gets the proxy-side target, with prefix and query, together with the rewritten
  // text.
  EXPECT_EQ(handedOver(), (std::vector<std::pair<std::string, std::string>>{{target, rewritten}}));
}

TEST_F(ProxyOriginsTest, AnOriginNamedInAPlaylistIsServedAndNoOtherIs) {
  // The other server is refused with 403 until a playlist has named it.
  EXPECT_EQ(get(otherPrefix() + "/x/0.ts").status, 403);  // nobody named it yet
  const Answer master = get("/master.m3u8");
  EXPECT_EQ(master.body, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + authority +
                             otherPrefix() + "/x/media.m3u8\n");
  EXPECT_EQ(get(otherPrefix() + "/x/0.ts").body, "segment zero");
  // A prefix for a server no playlist has named stays refused after another one has been allowed.
  EXPECT_EQ(get("/.telvora/http/127.0.0.2:80/x/0.ts").status, 403);
}

TEST_F(ProxyOriginsTest, PlaylistsAskedForInRangesAreReadAndAnsweredConsistently) {
  // The whole body as a range: rewritten, handed over, answered as the
  // range of what is sent.
  const Answer whole = get("/master.m3u8", "Range: bytes=0-\r\n");
  // The status is 206, but the body is the rewritten playlist, and Content-Range and
  // Content-Length count its bytes, not the origin's.
  EXPECT_EQ(whole.status, 206);
  const std::string expected = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nhttp://" + authority +
                               otherPrefix() + "/x/media.m3u8\n";
  EXPECT_EQ(whole.body, expected);
  EXPECT_EQ(whole.header("Content-Range"), "bytes 0-" + std::to_string(expected.size() - 1) + "/" +
                                               std::to_string(expected.size()));
  EXPECT_EQ(whole.header("Content-Length"), std::to_string(expected.size()));
  ASSERT_EQ(handedOver().size(), 1u);
  EXPECT_EQ(handedOver()[0].second, expected);
  // A true part of a playlist is the origin's, untouched.
  const Answer part = get("/x/media.m3u8", "Range: bytes=0-6\r\n");
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.body, "#EXTM3U");
  EXPECT_EQ(part.header("Content-Range"), "bytes 0-6/" + std::to_string(std::strlen(kMedia)));
  EXPECT_EQ(handedOver().size(), 1u);
}

TEST_F(ProxyOriginsTest, CookiesComeBackForTheProxysHost) {
  const Answer login = get("/login.m3u8");
  EXPECT_EQ(login.header("Set-Cookie"), "token=abc; Path=/; HttpOnly");
}

// Origins that code their answers, asked or not.
TEST(ProxyCodingsTest, CodedPlaylistsAreDecodedForTheSessionAndThePlayer) {
  // A body a few thousand bytes long, so that the split at byte 100 gives two real gzip members;
  // decoding has to go on past the end of the first.
  const std::string playlist = std::string(kMedia) + std::string(3000, '#') + "\n";
  std::string twoMembers =
      compress(playlist.substr(0, 100), 31) + compress(playlist.substr(100), 31);
  struct Row {
    std::string coding;
    std::string body;
    std::string type;
  };
  const Row rows[] = {
      {"gzip", compress(playlist, 31), "application/vnd.apple.mpegurl"},
      {"x-gzip", compress(playlist, 31), "text/plain"},  // told by what it decodes to
      {"gzip", twoMembers, ""},
      {"deflate", compress(playlist, 15), "application/x-mpegURL"},
      {"deflate", compress(playlist, -15), "application/x-mpegURL"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.coding + " " + row.type);
    const std::string header = "HTTP/1.1 200 OK\r\nContent-Encoding: " + row.coding +
                               (row.type.empty() ? "" : "\r\nContent-Type: " + row.type) +
                               "\r\nContent-Length: " + std::to_string(row.body.size()) +
                               "\r\nConnection: close\r\n\r\n";
    // The script writes the same bytes for every connection, so each of the two requests below
    // gets a full copy.
    test::ScriptedOrigin coded(
        [&](int socket) { test::ScriptedOrigin::write(socket, header + row.body); });
    std::vector<std::string> handed;
    std::mutex mutex;
    PlayerProxyServer proxy(
        [&](const std::string&, const Bytes& body) {
          std::lock_guard lock(mutex);
          handed.push_back(*body);
        },
        0);
    // Two requests per row, so the session must get the decoded playlist twice.
    const int port = *proxy.start(coded.origin());
    // Whatever the player takes: a playlist comes decoded.
    for (const char* accepts : {"", "Accept-Encoding: gzip, deflate\r\n"}) {
      const Answer answer = parse(
          exchangeRaw(port, rawGet("/index.m3u8", "localhost:" + std::to_string(port), accepts)));
      EXPECT_EQ(answer.status, 200);
      EXPECT_EQ(answer.body, playlist);
      EXPECT_EQ(answer.header("Content-Encoding"), std::nullopt);
      // Content-Length is the decoded size, not the coded one.
      EXPECT_EQ(answer.header("Content-Length"), std::to_string(playlist.size()));
    }
    // `handed` is read only after stop(), and then without the lock.
    proxy.stop();
    EXPECT_EQ(handed, (std::vector<std::string>{playlist, playlist}));
  }
}

TEST(ProxyCodingsTest, APlaylistThatDoesNotDecodeOrDecodesTooFarIs500) {
  // Decodes to more than 17 MiB, beyond what the proxy takes for a playlist (see the 16 MiB row in
  // ProxyStreamingTest).
  const std::string bomb = compress("#EXTM3U\n" + std::string(17 << 20, '#'), 31);
  std::string cut = compress(kMedia, 31);
  // The last eight bytes of a gzip member are its CRC-32 and length trailer, so the stream ends
  // unfinished.
  cut.resize(cut.size() - 8);
  // The first body starts like a playlist but is not gzip at all.
  for (const std::string& body : {std::string("#EXTM3U but not gzip"), bomb, cut}) {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: "
        "application/vnd.apple.mpegurl\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    test::ScriptedOrigin coded([&](int socket) { test::ScriptedOrigin::write(socket, answer); });
    bool handed = false;
    PlayerProxyServer proxy([&](const std::string&, const Bytes&) { handed = true; }, 0);
    const int port = *proxy.start(coded.origin());
    EXPECT_EQ(test::statusOf(
                  exchangeRaw(port, rawGet("/index.m3u8", "localhost:" + std::to_string(port)))),
              500);
    proxy.stop();
    // No callback for any of the three bodies.
    EXPECT_FALSE(handed);
  }
}

TEST(ProxyCodingsTest, OtherBodiesComeCodedToAPlayerThatAskedAndDecodedToOneThatDidNot) {
  const std::string subtitles = "WEBVTT\n\n00:00.000 --> 00:02.000\nHello\n";
  const std::string coded = compress(subtitles, 31);
  const std::string header =
      "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Type: "
      "text/vtt\r\nContent-Length: " +
      std::to_string(coded.size()) + "\r\nConnection: close\r\n\r\n";
  test::ScriptedOrigin origin(
      [&](int socket) { test::ScriptedOrigin::write(socket, header + coded); });
  PlayerProxyServer proxy(nullptr, 0);
  const int port = *proxy.start(origin.origin());
  const std::string host = "localhost:" + std::to_string(port);
  const Answer asked =
      parse(exchangeRaw(port, rawGet("/0.vtt", host, "Accept-Encoding: gzip\r\n")));
  EXPECT_EQ(asked.header("Content-Encoding"), "gzip");
  EXPECT_EQ(asked.header("Content-Type"), "text/vtt");
  EXPECT_EQ(asked.body, coded);
  for (const char* extra :
       {"", "Accept-Encoding: identity\r\n", "Accept-Encoding: gzip;q=0, *\r\n"}) {
    const Answer plain = parse(exchangeRaw(port, rawGet("/0.vtt", host, extra)));
    EXPECT_EQ(plain.header("Content-Encoding"), std::nullopt) << extra;
    EXPECT_EQ(plain.body, subtitles) << extra;
  }
}

}  // namespace
}  // namespace telvora
