// A local origin for the tool's tests: serves the files of a folder.
//
//   telvora_file_origin DIR
//
// Answers GET /PATH with the file DIR/PATH (up to three folders deep, the
// query ignored; no ".." parts) and 404 without one; playlists (.m3u8) as
// application/vnd.apple.mpegurl, .json as application/json, the rest as
// video/mp2t. The bytes are sent as they are on disk, names included, so a
// test can serve text that is not UTF-8. Prints the origin's URL
// ("http://127.0.0.1:PORT") and serves until its standard input closes (or
// it is killed).
#include "testkit/LocalServer.hpp"

#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string contentTypeOf(const std::filesystem::path& path) {
  const std::string extension = path.extension().string();
  if (extension == ".m3u8") return "application/vnd.apple.mpegurl";
  if (extension == ".json") return "application/json";
  return "video/mp2t";
}

}  // namespace

int main(int argc, char** argv) {
  using telvora::testkit::LocalRequest;
  using telvora::testkit::LocalResponse;
  if (argc != 2) {
    std::cerr << "usage: telvora_file_origin DIR\n";
    return 2;
  }
  const std::filesystem::path root = argv[1];
  try {
    telvora::testkit::LocalServer server;
    const auto serveFile = [root](const LocalRequest& request, LocalResponse& response) {
      const std::filesystem::path relative = std::filesystem::path(request.path).relative_path();
      for (const auto& part : relative) {
        if (part == "..") {
          response.status = 404;
          return;
        }
      }
      std::ifstream file(root / relative, std::ios::binary);
      if (!file) {
        response.status = 404;
        return;
      }
      std::ostringstream body;
      body << file.rdbuf();
      response.contentType = contentTypeOf(relative);
      response.body = body.str();
    };
    for (const char* pattern : {"/*", "/*/*", "/*/*/*", "/*/*/*/*"})
      server.route(pattern, serveFile);
    std::cout << server.url("") << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
  } catch (const std::exception& error) {
    std::cerr << "telvora_file_origin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
