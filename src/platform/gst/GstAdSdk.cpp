/*
 * Makes ads loaders like the reference SDK's, but also hands each one a media factory that
 * gstAdMediaFactory builds from the given video output.
 */
#include <telvora/gst/GstAdSdk.hpp>

#include "platform/adsdk/ReferenceAdsLoader.hpp"
#include "platform/gst/GstAdMedia.hpp"
#include "platform/http/HttpClient.hpp"

namespace telvora::gst {

GstAdSdk::GstAdSdk(std::shared_ptr<VideoOutput> output, std::shared_ptr<HttpFetcher> http)
    : output_(std::move(output)), http_(http ? std::move(http) : HttpClient::shared()) {}

std::shared_ptr<AdsLoader> GstAdSdk::makeAdsLoader(const AdsSettings& settings) {
  // A new factory is made for every loader, all from the same output.
  return std::make_shared<ReferenceAdsLoader>(settings, http_, gstAdMediaFactory(output_));
}

}  // namespace telvora::gst
