#pragma once

#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>

#include "testkit/HostPlayer.hpp"

#include <memory>

namespace telvora::testkit {

// A host that plays through GStreamer: the content player over a playbin3,
// the ad SDK that decodes the ads' media files, both into `output`, which
// draws the run's video view over the picture.
PlaybackFactory gstPlayback(std::shared_ptr<gst::VideoOutput> output);

// The GStreamer content player, as a host holds it.
class GstHostPlayer final : public HostPlayer {
 public:
  explicit GstHostPlayer(std::shared_ptr<gst::GstContentPlayer> player)
      : player_(std::move(player)) {}

  std::shared_ptr<ContentPlayer> contentPlayer() override { return player_; }
  void load(const std::string& url) override { player_->load(url); }
  void seek(double seconds) override { player_->seek(seconds); }
  bool ended() const override { return player_->ended(); }
  double currentTime() const override;

  const std::shared_ptr<gst::GstContentPlayer>& player() const { return player_; }

 private:
  std::shared_ptr<gst::GstContentPlayer> player_;
};

}  // namespace telvora::testkit
