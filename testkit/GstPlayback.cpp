/*
 * Adapts the GStreamer content player to HostPlayer and builds a playback factory whose player and
 * ad SDK share one video output.
 */
#include "testkit/GstPlayback.hpp"

#include <telvora/gst/GstAdSdk.hpp>

#include <limits>

namespace telvora::testkit {

double GstHostPlayer::currentTime() const {
  const std::shared_ptr<PlayerItem> item = player_->currentItem();
  // NaN, not zero, when no item is loaded.
  return item ? item->currentTime() : std::numeric_limits<double>::quiet_NaN();
}

PlaybackFactory gstPlayback(std::shared_ptr<gst::VideoOutput> output) {
  return [output](const std::shared_ptr<View>& videoView) {
    output->drawViews(videoView);
    RunPlayback playback;
    playback.player = std::make_shared<GstHostPlayer>(gst::GstContentPlayer::create(output));
    playback.adSdk = std::make_shared<gst::GstAdSdk>(output);
    return playback;
  };
}

}  // namespace telvora::testkit
