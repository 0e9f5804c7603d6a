#pragma once

#include <telvora/platform/AdMedia.hpp>
#include <telvora/platform/HttpFetcher.hpp>

#include <memory>

namespace telvora {

// The first media file of the most preferred type; the ad's first media
// file when no type is preferred or none matches; null without media files.
const AdMediaFile* preferredMediaFile(const LinearAd& ad, const AdsRenderingSettings& settings);

// Whether a media file is an HLS playlist: by its type
// ("application/x-mpegURL", "application/vnd.apple.mpegurl"), else by a URL
// path ending in ".m3u8".
bool isHlsMediaFile(const AdMediaFile& file);

// The reference SDK's media: no decoding, the ad "plays" on the main run
// loop's clock for its declared duration. It never ends by itself: the
// manager ends it at its duration. An HLS asset, with `http` to fetch it,
// is read first: the media is ready once its playlist (the first variant's,
// for a master) has told its duration, which replaces the declared one;
// a playlist that cannot be fetched fails the media with 401 (402 for a
// time-out), one that does not read with 403. Otherwise it never fails.
std::unique_ptr<AdMedia> makeClockAdMedia(const LinearAd& ad, const AdsRenderingSettings& settings,
                                          const std::shared_ptr<AdDisplayContainer>& container,
                                          std::shared_ptr<HttpFetcher> http = nullptr);

}  // namespace telvora
