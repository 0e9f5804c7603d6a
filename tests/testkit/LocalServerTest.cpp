#include "testkit/LocalServer.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

namespace telvora {
namespace {

using namespace std::chrono_literals;
using testkit::LocalRequest;
using testkit::LocalResponse;
using testkit::LocalServer;

// Every route writes back what it saw, so a test reads the request off the
// body.
std::string seen(const LocalRequest& req) {
  // The body lists the path, each captured part in brackets, then each query pair; the expected
  // bodies show the path and values arrive decoded.
  std::string text = req.path;
  for (const std::string& part : req.parts)
    text += " [" + part + "]";
  for (const auto& [name, value] : req.query)
    text += " " + name + "=" + value;
  return text;
}

TEST(LocalServer, RoutesByPatternWithItsPartsAndTheQuery) {
  LocalServer server;
  server.route("/track/error", [](const LocalRequest& req, LocalResponse& res) {
    // param() yields the first value of a repeated key (405, not 400) and an empty string for an
    // absent key, so the body is "error 405".
    res = {200, "text/plain", "error " + req.param("code") + req.param("missing")};
  });
  for (const char* pattern : {"/track/*", "/*/seg/*.ts", "/media/*.mp4"}) {
    server.route(pattern, [](const LocalRequest& req, LocalResponse& res) {
      res = {200, "text/plain", seen(req)};
    });
  }
  // Status 204 is set before the throw, yet the answer is 500 with the exception's message and a
  // newline.
  server.route("/throws", [](const LocalRequest&, LocalResponse& res) {
    res.status = 204;
    throw std::runtime_error("no answer");
  });
  httplib::Client client("127.0.0.1", server.port());

  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // The first pattern that matches wins, whatever comes after it.
      {"/track/error?code=405&code=400", 200, "error 405"},
      {"/track/start", 200, "/track/start [start]"},
      {"/vod/seg/17.ts?token=a%20b&x=", 200, "/vod/seg/17.ts [vod] [17] token=a b x="},
      {"/media/broken.mp4", 200, "/media/broken.mp4 [broken]"},
      {"/a%20b/seg/1.ts", 200, "/a b/seg/1.ts [a b] [1]"},
      // A '*' matches at least one character and never a '/'.
      {"/media/.mp4", 404, ""},
      {"/track/a/b", 404, ""},
      {"/vod/seg/1.ts/", 404, ""},
      {"/nothing", 404, ""},
      {"/throws", 500, "no answer\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const auto answer = client.Get(c.target);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
  }

  // A route that answers GET gives 405 to POST; HEAD gets the GET status and a Content-Length with
  // no body.
  const auto posted = client.Post("/track/start", "body", "text/plain");
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->status, 405);
  const auto head = client.Head("/media/5.mp4");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->get_header_value("Content-Length"), "16");  // "/media/5.mp4 [5]"
  EXPECT_EQ(head->body, "");
}

// Players read media by ranges: one range answers 206 with its bytes, one
// beyond the body 416, and a field that does not read the whole body.
TEST(LocalServer, AnswersSingleByteRanges) {
  const std::string body = "0123456789";
  LocalServer server;
  server.route("/clip", [&body](const LocalRequest&, LocalResponse& res) {
    res = {200, "video/mp4", body};
  });
  // An empty body is not cut even when a Range is asked for, and neither is a non-200 answer such
  // as the 404 below.
  server.route("/empty", [](const LocalRequest&, LocalResponse& res) { res = {200, "", ""}; });
  server.route("/missing", [](const LocalRequest&, LocalResponse& res) {
    res = {404, "text/plain", "not here"};
  });
  httplib::Client client("127.0.0.1", server.port());

  struct Case {
    std::string path;
    std::string range;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"/clip", "bytes=0-3", 206, "0123", "bytes 0-3/10"},
      {"/clip", "bytes=7-", 206, "789", "bytes 7-9/10"},
      {"/clip", "bytes=8-100", 206, "89", "bytes 8-9/10"},
      {"/clip", "bytes=-4", 206, "6789", "bytes 6-9/10"},
      {"/clip", "bytes=-40", 206, body, "bytes 0-9/10"},
      {"/clip", "bytes=10-", 416, "", "bytes */10"},
      {"/clip", "bytes=-0", 416, "", "bytes */10"},
      // Not a single range that reads: the whole body.
      {"/clip", "bytes=5-2", 200, body, ""},
      {"/clip", "bytes=0-1,4-5", 200, body, ""},
      {"/clip", "items=0-1", 200, body, ""},
      {"/clip", "bytes=x-", 200, body, ""},
      {"/clip", "bytes=99999999999999999999999-", 200, body, ""},
      // Only a whole answer with a body is cut.
      {"/empty", "bytes=0-1", 200, "", ""},
      {"/missing", "bytes=0-1", 404, "not here", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.range);
    const auto answer = client.Get(c.path, {{"Range", c.range}});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->get_header_value("Content-Range"), c.contentRange);
  }
  const auto whole = client.Get("/clip");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, body);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");
}

TEST(LocalServer, HandsRoutesTheTargetAndFieldsAndSendsTheirAnswerFields) {
  LocalServer server;
  // Header lookup ignores case ("x-token" finds "X-Token") and gives an empty string for a missing
  // field. res.ranges decides per answer whether a Range header is honoured.
  server.route("/seen/*", [](const LocalRequest& req, LocalResponse& res) {
    res = {200, "text/plain",
           req.target + " token " + req.header("x-token") + " cookie " + req.header("Cookie") +
               " none " + req.header("X-None")};
    res.headers = {{"Set-Cookie", "a=1; Path=/"}, {"Location", "/elsewhere"}};
    res.ranges = req.param("ranges") == "yes";
  });
  httplib::Client client("127.0.0.1", server.port());

  const auto whole = client.Get("/seen/x.m3u8?b=2&a=1",
                                {{"X-Token", "t1"}, {"Cookie", "c=3"}, {"Range", "bytes=0-3"}});
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);  // the route turned ranges off
  // req.target is the path plus the query exactly as sent, not decoded or reordered.
  EXPECT_EQ(whole->body, "/seen/x.m3u8?b=2&a=1 token t1 cookie c=3 none ");
  EXPECT_EQ(whole->get_header_value("Set-Cookie"), "a=1; Path=/");
  EXPECT_EQ(whole->get_header_value("Location"), "/elsewhere");
  // With ranges turned off, no Accept-Ranges field is sent.
  EXPECT_FALSE(whole->has_header("Accept-Ranges"));

  const auto part = client.Get("/seen/y?ranges=yes", {{"Range", "bytes=0-3"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  // The body starts "/seen/y?ranges=yes …", so bytes 0 to 3 are "/see".
  EXPECT_EQ(part->body, "/see");
}

TEST(LocalServer, AppliesThePathRulesAndCountsEveryRequest) {
  LocalServer server;
  server.route("/vast", [](const LocalRequest&, LocalResponse& res) {
    res = {200, "application/xml", "<VAST/>"};
  });
  httplib::Client client("127.0.0.1", server.port());

  // failPath replaces the route's answer with that status and a body naming the rule; resetPath
  // then clears it, so only the 300 ms delay applies next.
  server.failPath("/vast", 503);
  auto answer = client.Get("/vast?ads=5");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 503);
  EXPECT_EQ(answer->body, "status 503 set for /vast\n");

  server.resetPath("/vast");
  server.delayPath("/vast", 300ms);
  const auto before = std::chrono::steady_clock::now();
  answer = client.Get("/vast");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 300ms);

  ASSERT_TRUE(client.Get("/elsewhere"));
  // Counts are kept by path without query, so "/vast?ads=5" and "/vast" both count under "/vast";
  // the unrouted, 404-answered "/elsewhere" is counted too.
  EXPECT_EQ(server.requestCount("/vast"), 2u);
  EXPECT_EQ(server.requestCount("/elsewhere"), 1u);
  EXPECT_EQ(server.requestCount("/never"), 0u);
  EXPECT_GE(server.connectionCount(), 1u);

  // Registering a route after the server has already answered requests throws std::logic_error.
  EXPECT_THROW(server.route("/late", [](const LocalRequest&, LocalResponse&) {}), std::logic_error);
}

// A request held by a delay, or by a route that sleeps, is let go when the
// server stops: teardown never waits the delay out. The client gets a 503,
// or its connection closed when the server has gone first.
TEST(LocalServer, StoppingReleasesWaitingRequestsAtOnce) {
  // Holds the request in both ways, first by a delay rule and then by a handler waiting in
  // sleepFor.
  for (const bool byRule : {true, false}) {
    SCOPED_TRACE(byRule ? "delayPath" : "sleepFor");
    std::optional<LocalServer> server(std::in_place);
    // sleepFor returns false when cut short by the server stopping, so the handler answers 503.
    server->route("/slow", [self = &*server](const LocalRequest&, LocalResponse& res) {
      res = {self->sleepFor(20s) ? 200 : 503, "text/plain", "slept\n"};
    });
    server->route("/held", [](const LocalRequest&, LocalResponse& res) {
      res = {200, "text/plain", "held\n"};
    });
    if (byRule) server->delayPath("/held", 20s);
    const int port = server->port();
    // The request runs on its own thread because it blocks until the server lets it go.
    auto request = std::async(std::launch::async, [port, byRule] {
      httplib::Client client("127.0.0.1", port);
      const auto answer = client.Get(byRule ? "/held" : "/slow");
      return answer ? answer->status : -1;
    });
    // Waiting until the request is counted makes the reset happen while it is held, not before it
    // arrives.
    while (server->requestCount(byRule ? "/held" : "/slow") == 0)
      std::this_thread::sleep_for(5ms);

    const auto before = std::chrono::steady_clock::now();
    // Destroying the server is the stop, and it must return well before the 20 s hold.
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    ASSERT_EQ(request.wait_for(5s), std::future_status::ready);
    const int status = request.get();
    // -1 stands for a connection closed with no answer, which the client sees when the server has
    // gone first.
    EXPECT_TRUE(status == 503 || status == -1) << status;
  }
}

}  // namespace
}  // namespace telvora
