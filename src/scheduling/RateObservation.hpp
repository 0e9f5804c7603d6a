#pragma once

#include <telvora/platform/ContentPlayer.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace telvora {

// An observation of a content player's rate that ends when the handle is
// destroyed or replaced. It holds the player weakly: a player that is gone
// has nothing left to remove. Main queue only, like the player.
class RateObservation {
 public:
  RateObservation() = default;
  RateObservation(const std::shared_ptr<ContentPlayer>& player,
                  ContentPlayer::RateObserverBlock block)
      : player_(player), token_(player->addRateObserver(std::move(block))) {}
  RateObservation(RateObservation&& other) noexcept
      : player_(std::move(other.player_)), token_(std::exchange(other.token_, std::nullopt)) {}
  RateObservation& operator=(RateObservation&& other) noexcept {
    if (this != &other) {
      end();
      player_ = std::move(other.player_);
      token_ = std::exchange(other.token_, std::nullopt);
    }
    return *this;
  }
  ~RateObservation() { end(); }

  bool active() const { return token_.has_value(); }

 private:
  void end() {
    if (!token_) return;
    if (auto player = player_.lock()) player->removeRateObserver(*token_);
    token_.reset();
  }

  std::weak_ptr<ContentPlayer> player_;
  std::optional<ContentPlayer::RateObserverToken> token_;
};

}  // namespace telvora
