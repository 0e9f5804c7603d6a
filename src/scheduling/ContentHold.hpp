#pragma once

#include <telvora/VideoType.hpp>
#include <telvora/platform/ContentPlayer.hpp>

#include "scheduling/RateObservation.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace telvora {

// How the scheduler holds the host's content while a break needs it: live
// content is muted, its volume kept to give back; on-demand content is
// paused, and while a pre-roll waits kept paused even when the host presses
// play. The player is passed to each call: the host may replace it.
//
// Main queue only, like the player.
class ContentHold {
 public:
  // Live content is muted, its volume kept, unless it is muted already.
  void mute(const std::shared_ptr<ContentPlayer>& player, std::optional<VideoType> type);
  // On-demand content is paused (an ad is about to show).
  void pause(const std::shared_ptr<ContentPlayer>& player, std::optional<VideoType> type);
  // Pauses the content and pauses it again whenever it starts playing, at
  // any rate, for as long as `stillHeld` says, until stopKeepingPaused().
  void keepPaused(const std::shared_ptr<ContentPlayer>& player, std::function<bool()> stillHeld);
  void stopKeepingPaused() { keepingPaused_ = RateObservation(); }
  bool keepingPaused() const { return keepingPaused_.active(); }
  // Gives the content back: live content its kept volume, on-demand content
  // its playback.
  void release(const std::shared_ptr<ContentPlayer>& player, std::optional<VideoType> type);
  // Gives live content its kept volume, and nothing else.
  void unmute(const std::shared_ptr<ContentPlayer>& player);

  bool muted() const { return keptVolume_.has_value(); }

 private:
  std::optional<float> keptVolume_;
  RateObservation keepingPaused_;
};

}  // namespace telvora
