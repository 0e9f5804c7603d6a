#pragma once

#include <telvora/platform/AdMedia.hpp>

#include <memory>

namespace telvora {

// The first media file of the most preferred type; the ad's first media
// file when no type is preferred or none matches; null without media files.
const AdMediaFile* preferredMediaFile(const LinearAd& ad, const AdsRenderingSettings& settings);

// The reference SDK's media: no decoding, the ad "plays" on the main run
// loop's clock for its declared duration. It never fails and never ends by
// itself: the manager ends it at its duration.
std::unique_ptr<AdMedia> makeClockAdMedia(const LinearAd& ad, const AdsRenderingSettings& settings,
                                          const std::shared_ptr<AdDisplayContainer>& container);

}  // namespace telvora
