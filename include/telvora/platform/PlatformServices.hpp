#pragma once

#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/Clock.hpp>
#include <telvora/platform/FileManager.hpp>
#include <telvora/platform/HttpFetcher.hpp>
#include <telvora/platform/StreamProxy.hpp>

#include <memory>

namespace telvora {

// The platform pieces a session works with, chosen in one place. The session
// completes the record it is given once, when it is made, and hands the
// pieces down: the configuration loader and the VAST loader fetch through
// `http`, the ad player plays through `adSdk`, configuration files are read
// through `files`, time is read off `clock`, and `makeProxy` makes the local
// stream proxy. A host (or a test) passes its own pieces; whatever it leaves
// null is the library's own.
struct PlatformServices {
  // Configuration downloads and VAST responses (the reference ad SDK also
  // fetches wrappers and tracking through it). Default: the shared libcurl
  // client.
  std::shared_ptr<HttpFetcher> http;
  // Plays the ads. Default: the reference ad SDK, fetching through `http`.
  std::shared_ptr<AdSdk> adSdk;
  // Reads configuration files. Default: the file system.
  std::shared_ptr<FileManager> files;
  // Time readings of the session (an ad's play time, the time between two
  // playback ticks). Default: the main run loop's clock, read when asked, so
  // a clock installed on the loop later is seen. A clock given here must be
  // the one the main run loop runs on: timers run on the loop's clock.
  std::shared_ptr<Clock> clock;
  // Makes the local stream proxy. Default: the library's loopback proxy.
  StreamProxy::Factory makeProxy;

  // The library's own pieces.
  static PlatformServices standard();
  // This record with every empty piece taken from standard().
  PlatformServices completed() const;
};

}  // namespace telvora
