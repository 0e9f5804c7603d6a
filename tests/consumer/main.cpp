// A host app in miniature, built against the installed package.
#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>

int main() {
  auto config =
      telvora::decodeConfig(R"({"default": {"prerollPods": 1}, "live": {}, "onDemand": {}})");
  if (!config) {
    std::cerr << config.detail() << "\n";
    return 1;
  }
  // The decoded configuration goes into the SDKConfig whole, beside the other arguments.
  auto session = telvora::TelvoraSession::create(
      telvora::SDKConfig("channel", "publisher", "config", std::nullopt, config.value(),
                         std::nullopt),
      [] {});
  session->setProxyPort(0);  // any free port
  std::string played;
  session->prepareURL("https://cdn.example.com/live.m3u8",
                      [&](auto result) { played = result ? result.value() : "error"; });
  // This runs the main loop until the callback fills played, or until 10 s pass.
  telvora::RunLoop::main().runUntil([&] { return !played.empty(); }, std::chrono::seconds(10));
  std::cout << played << "\n";
  // The port is read before stop().
  const std::optional<int> port = session->proxyPort();
  session->stop();
  return port && played == "http://localhost:" + std::to_string(*port) + "/live.m3u8" ? 0 : 1;
}
