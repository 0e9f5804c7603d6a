/*
 * Builds loaders that share one HTTP fetcher, falling back to the shared HttpClient when the
 * constructor gets none.
 */
#include "platform/adsdk/ReferenceAdSdk.hpp"

#include "platform/adsdk/ReferenceAdsLoader.hpp"
#include "platform/http/HttpClient.hpp"

namespace telvora {

ReferenceAdSdk::ReferenceAdSdk(std::shared_ptr<HttpFetcher> http)
    : http_(http ? std::move(http) : HttpClient::shared()) {}

std::shared_ptr<AdsLoader> ReferenceAdSdk::makeAdsLoader(const AdsSettings& settings) {
  // Each call makes a new loader.
  return std::make_shared<ReferenceAdsLoader>(settings, http_);
}

}  // namespace telvora
