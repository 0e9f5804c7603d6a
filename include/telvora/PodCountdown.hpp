#pragma once

#include <telvora/PreAdNotification.hpp>

#include <optional>

namespace telvora {

// The countdown of a whole ad break shown over its ads ("Ad 1 of 3 ·
// 0:25"): which ad of how many, and the time left of the break. A stream
// configuration without this block shows none.
struct PodCountdown {
  // The corners of the notice, with the same JSON values.
  using Position = PreAdNotification::Position;

  std::optional<bool> enabled;       // absent: shown (the block's presence asks for it)
  std::optional<Position> position;  // absent: bottom-left

  PodCountdown() = default;

  friend bool operator==(const PodCountdown&, const PodCountdown&) = default;
};

}  // namespace telvora
