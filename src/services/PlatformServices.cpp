// The one place that picks the library's own platform pieces. Everything
// else receives them in a PlatformServices record.

#include <telvora/platform/PlatformServices.hpp>
#include <telvora/platform/ReferenceAdSdk.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "http/HttpClient.hpp"
#include "proxy/PlayerProxyServer.hpp"

#include <optional>
#include <utility>

namespace telvora {
namespace {

// The main run loop's clock, whichever is installed at the moment of reading.
class MainLoopClock final : public Clock {
 public:
  ClockDuration now() const override { return RunLoop::main().now(); }
  std::optional<std::chrono::nanoseconds> realDelayUntil(ClockDuration target) const override {
    return RunLoop::main().clock()->realDelayUntil(target);
  }
};

}  // namespace

PlatformServices PlatformServices::standard() {
  static const PlatformServices services = [] {
    PlatformServices made;
    made.http = HttpClient::shared();
    made.adSdk = std::make_shared<ReferenceAdSdk>(made.http);
    made.files = FileManager::defaultManager();
    made.clock = std::make_shared<MainLoopClock>();
    made.makeProxy = [](StreamProxy::PlaylistHandler handlePlaylist, int port) {
      return std::make_unique<PlayerProxyServer>(std::move(handlePlaylist), port);
    };
    return made;
  }();
  return services;
}

PlatformServices PlatformServices::completed() const {
  const PlatformServices& standard = PlatformServices::standard();
  PlatformServices done = *this;
  if (!done.http) done.http = standard.http;
  // The reference SDK fetches through whatever the record fetches through.
  if (!done.adSdk) done.adSdk = http ? std::make_shared<ReferenceAdSdk>(http) : standard.adSdk;
  if (!done.files) done.files = standard.files;
  if (!done.clock) done.clock = standard.clock;
  if (!done.makeProxy) done.makeProxy = standard.makeProxy;
  return done;
}

}  // namespace telvora
