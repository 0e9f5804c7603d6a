/*
 * Makes ads loaders that all share one fetcher (the shared HttpClient when none is given), one
 * media factory and one beacon sender built over that fetcher, so every loader's tracking goes
 * through the same sender.
 */
#include <telvora/platform/ReferenceAdSdk.hpp>

#include "adsdk/BeaconSender.hpp"
#include "adsdk/ReferenceAdsLoader.hpp"
#include "http/HttpClient.hpp"

namespace telvora {

ReferenceAdSdk::ReferenceAdSdk(std::shared_ptr<HttpFetcher> http, AdMediaFactory makeMedia)
    : http_(http ? std::move(http) : HttpClient::shared()),
      makeMedia_(std::move(makeMedia)),
      beacons_(BeaconSender::create(http_)) {}

std::shared_ptr<AdsLoader> ReferenceAdSdk::makeAdsLoader(const AdsSettings& settings) {
  return std::make_shared<ReferenceAdsLoader>(settings, http_, makeMedia_, beacons_);
}

}  // namespace telvora
