// A local HLS origin and ad server with the build's real media, for tests
// that run a host program against them.
//
//   telvora_test_origin CONFIG_PATH
//
// Writes to CONFIG_PATH a configuration whose on-demand streams start with a
// pre-roll of one 3 s ad from the ad server, prints the master playlist URL
// of an on-demand stream of ten 2 s segments, and serves both until its
// standard input closes (or it is killed).
#include <telvora/ConfigCoding.hpp>

#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"

#include <nlohmann/json.hpp>

#include <exception>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  using namespace telvora::testkit;
  if (argc != 2) {
    std::cerr << "usage: telvora_test_origin CONFIG_PATH\n";
    return 2;
  }
  try {
    HlsOrigin origin;
    origin.addStream("content", StreamSettings{2, 10, 0, false, {}}, loadContentSegments());
    AdServer ads(AdServer::AdMedia::real);
    origin.start();
    ads.start();

    const nlohmann::ordered_json config = {
        {"data",
         {{"default", nlohmann::ordered_json::object()},
          {"live", nlohmann::ordered_json::object()},
          {"onDemand",
           {{"prerollPods", 1},
            {"maxPrerollTime", 5},
            {"prerollAdConfig", {{"vastUrl", ads.vastURL({3})}}}}}}}};
    const std::string text = config.dump(2);
    if (auto decoded = telvora::decodeConfigData(text); !decoded) {
      std::cerr << "telvora_test_origin: the configuration does not read: " << decoded.detail()
                << "\n";
      return 1;
    }
    std::ofstream out(argv[1]);
    out << text << "\n";
    out.close();
    if (!out) {
      std::cerr << "telvora_test_origin: cannot write " << argv[1] << "\n";
      return 1;
    }

    std::cout << origin.masterURL("content") << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
  } catch (const std::exception& error) {
    std::cerr << "telvora_test_origin: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
