/*
 * Answers an item's time questions through its player, but only while the weak pointer still
 * resolves and that player's current item is this very object. Otherwise it gives no ranges and
 * NaN, so an item replaced by load(), or one whose player is gone, goes quiet.
 */
#include "testkit/player/SimulatedPlayerItem.hpp"

#include "testkit/player/SimulatedPlayer.hpp"

#include <limits>

namespace telvora {

SimulatedPlayerItem::SimulatedPlayerItem(std::weak_ptr<const SimulatedPlayer> player,
                                         std::string url)
    : player_(std::move(player)), url_(std::move(url)) {}

// Compares by address, so a new item loaded from the same URL still counts as a different item.
std::shared_ptr<const SimulatedPlayer> SimulatedPlayerItem::playerOfThisItem() const {
  std::shared_ptr<const SimulatedPlayer> player = player_.lock();
  return player && player->currentItem().get() == this ? player : nullptr;
}

std::vector<TimeRange> SimulatedPlayerItem::seekableTimeRanges() const {
  const auto player = playerOfThisItem();
  return player ? player->seekableTimeRanges() : std::vector<TimeRange>{};
}

double SimulatedPlayerItem::currentTime() const {
  const auto player = playerOfThisItem();
  return player ? player->currentTime() : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace telvora
