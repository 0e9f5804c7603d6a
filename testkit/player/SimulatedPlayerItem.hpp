#pragma once

#include <telvora/platform/ContentPlayer.hpp>

#include <memory>
#include <string>
#include <vector>

namespace telvora {

class SimulatedPlayer;

// The item a SimulatedPlayer plays. While it is the player's current item it
// answers with the player's playhead and seekable ranges; once the player
// has loaded another item, or is gone, with no time (NaN) and no ranges.
// Main queue only, as its player.
class SimulatedPlayerItem final : public PlayerItem {
 public:
  SimulatedPlayerItem(std::weak_ptr<const SimulatedPlayer> player, std::string url);

  // The URL the item was loaded from.
  const std::string& url() const { return url_; }

  std::vector<TimeRange> seekableTimeRanges() const override;
  double currentTime() const override;

 private:
  std::shared_ptr<const SimulatedPlayer> playerOfThisItem() const;

  std::weak_ptr<const SimulatedPlayer> player_;
  std::string url_;
};

}  // namespace telvora
