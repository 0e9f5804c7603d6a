/*
 * Builds the ad SDK by handing the HTTP fetcher and a GStreamer ad-media factory made from the
 * video output to `reference_`, which also makes every ads loader.
 */
#include <telvora/gst/GstAdSdk.hpp>

#include "GstAdMedia.hpp"

namespace telvora::gst {

GstAdSdk::GstAdSdk(std::shared_ptr<VideoOutput> output, std::shared_ptr<HttpFetcher> http)
    : reference_(std::move(http), gstAdMediaFactory(std::move(output))) {}

std::shared_ptr<AdsLoader> GstAdSdk::makeAdsLoader(const AdsSettings& settings) {
  return reference_.makeAdsLoader(settings);
}

}  // namespace telvora::gst
