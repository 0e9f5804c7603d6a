#include "testkit/HttpServerThread.hpp"

#include <gtest/gtest.h>

#include <string>

namespace telvora {
namespace {

using testkit::HttpServerThread;

std::string segment(std::size_t number) {
  return "/live/seg/" + std::to_string(number) + ".ts";
}

// A live run asks for a new segment every few seconds, for as long as it
// lasts: the server counts a bounded number of paths, and goes on counting
// those it counted first (the playlist).
TEST(HttpServerThread, CountsABoundedNumberOfPaths) {
  HttpServerThread server(1, HttpServerThread::Connections::keptAlive);
  server.server().Get(R"(/live/.*)",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  httplib::Client client("127.0.0.1", server.port());
  client.set_keep_alive(true);

  ASSERT_TRUE(client.Get("/live/index.m3u8"));
  const std::size_t segments = HttpServerThread::kCountLimit + 10;
  for (std::size_t i = 0; i < segments; ++i)
    ASSERT_TRUE(client.Get(segment(i))) << i;
  ASSERT_TRUE(client.Get("/live/index.m3u8?token=2"));

  EXPECT_EQ(server.requestCount("/live/index.m3u8"), 2u);
  EXPECT_EQ(server.requestCount(segment(0)), 1u);
  // The playlist took one place of the limit.
  EXPECT_EQ(server.requestCount(segment(HttpServerThread::kCountLimit - 2)), 1u);
  EXPECT_EQ(server.requestCount(segment(HttpServerThread::kCountLimit - 1)), 0u);
  EXPECT_EQ(server.requestCount(segment(segments - 1)), 0u);
}

}  // namespace
}  // namespace telvora
