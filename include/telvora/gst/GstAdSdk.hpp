#pragma once

#include <telvora/platform/ReferenceAdSdk.hpp>

#include <memory>

namespace telvora::gst {

class VideoOutput;

// The video-ad SDK that plays ads for real: the library's reference SDK
// (VAST reading, wrapper following, tracking) with a media factory that
// plays each ad's media file in a playbin of its own into `output` (a
// playbin, not a playbin3: GStreamer 1.22's playbin3 may crash when a short
// clip's pipeline is torn down).
//
// Of the ad's media files it picks one the pipeline can play: a video type
// GStreamer reads, delivered progressively, or else an HLS playlist
// delivered by streaming (an interstitial's asset); among those of the same
// kind, the one whose size is nearest the display container's view, then
// whose bitrate is nearest a picture of that size. It prerolls it when the
// ad is loaded, so start() shows the first frame at once, takes the
// media's own length (an HLS asset's, from its playlist, where the ad
// declared none) and reports started, the quartiles and complete from the
// media's real position. Media that cannot be played gives an ad error
// (AdErrorCode::playbackFailed) and fires the ad's error URLs with the VAST
// error code; destroy() tears the pipeline down.
//
// Give it to the session as PlatformServices::adSdk. Main queue only.
class GstAdSdk final : public AdSdk {
 public:
  explicit GstAdSdk(std::shared_ptr<VideoOutput> output,
                    std::shared_ptr<HttpFetcher> http = nullptr);

  std::shared_ptr<AdsLoader> makeAdsLoader(const AdsSettings& settings) override;

 private:
  ReferenceAdSdk reference_;
};

}  // namespace telvora::gst
