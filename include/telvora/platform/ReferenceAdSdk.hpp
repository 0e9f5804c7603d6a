#pragma once

#include <telvora/platform/AdMedia.hpp>
#include <telvora/platform/AdSdk.hpp>

#include <memory>

namespace telvora {

class BeaconSender;
class HttpFetcher;

// The ad SDK the library ships: a small VAST player that runs on any
// machine. It reads the ads response (an inline linear ad, or wrappers
// followed to one over HTTP), plays the ad through an AdMedia with the
// events and tracking requests of a real player, and draws it as an AdView
// in the display container.
//
// How the picture plays is the one thing a host may change: `makeMedia`
// makes each ad's media (null: the ad "plays" on the main run loop's clock
// for its declared duration, decoding nothing). A host with a real decoder
// keeps the VAST reading, wrappers and tracking and brings only that.
//
// Its loaders and managers share `http` (the shared HTTP client when null)
// for wrapper fetches and tracking, and one beacon sender, which retries a
// tracking request that failed and holds those to a server that is down
// until it answers; each loader's settings say where their fates are told.
// Main queue only.
class ReferenceAdSdk final : public AdSdk {
 public:
  explicit ReferenceAdSdk(std::shared_ptr<HttpFetcher> http = nullptr,
                          AdMediaFactory makeMedia = nullptr);

  std::shared_ptr<AdsLoader> makeAdsLoader(const AdsSettings& settings) override;

 private:
  std::shared_ptr<HttpFetcher> http_;
  AdMediaFactory makeMedia_;
  std::shared_ptr<BeaconSender> beacons_;
};

}  // namespace telvora
