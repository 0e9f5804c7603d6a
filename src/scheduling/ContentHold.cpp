/*
 * Mutes live content or pauses on-demand content while a break needs it, and gives it back
 * afterwards. The kept volume links mute to release and unmute, and a rate observation pauses the
 * content again while a pre-roll holds it.
 */
#include "scheduling/ContentHold.hpp"

#include <utility>

namespace telvora {

void ContentHold::mute(const std::shared_ptr<ContentPlayer>& player,
                       std::optional<VideoType> type) {
  // A kept volume means this hold has already muted the content, so a second mute does not
  // overwrite the kept volume with 0.
  if (type != VideoType::live || keptVolume_ || !player) return;
  keptVolume_ = player->volume();
  player->setVolume(0);
}

void ContentHold::pause(const std::shared_ptr<ContentPlayer>& player,
                        std::optional<VideoType> type) {
  if (type != VideoType::vod || !player) return;  // live content plays on, muted
  player->pause();
}

void ContentHold::keepPaused(const std::shared_ptr<ContentPlayer>& player,
                             std::function<bool()> stillHeld) {
  if (!player) return;
  player->pause();
  // Assigning the observation replaces any earlier one. The lambda keeps only a weak pointer, so
  // it does not keep a replaced player alive.
  keepingPaused_ = RateObservation(
      player,
      [content = std::weak_ptr(player), stillHeld = std::move(stillHeld)](float, float newRate) {
        // Whatever rate the host sets (0.5, 2, ...), not only 1.
        if (newRate == 0.0f || !stillHeld()) return;
        // A rate of 0 is this pause itself, or the host pausing, so it needs no answer.
        if (auto held = content.lock()) held->pause();
      });
}

void ContentHold::release(const std::shared_ptr<ContentPlayer>& player,
                          std::optional<VideoType> type) {
  // Live content with a kept volume only gets that volume back; live content that was never muted
  // is left as it is.
  if (keptVolume_ && type == VideoType::live) {
    unmute(player);
    return;
  }
  if (type == VideoType::vod && player) player->play();
}

void ContentHold::unmute(const std::shared_ptr<ContentPlayer>& player) {
  if (!keptVolume_) return;
  // The kept volume is cleared even when the player is gone, so the next mute keeps a fresh
  // volume.
  const float volume = *std::exchange(keptVolume_, std::nullopt);
  if (player) player->setVolume(volume);
}

}  // namespace telvora
