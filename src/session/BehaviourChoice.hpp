#pragma once

#include <telvora/Config.hpp>
#include <telvora/VideoType.hpp>

#include "scheduling/SchedulingBehaviour.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace telvora {

// Which scheduling behaviour places the mid-rolls.
enum class BehaviourKind { none, interval, liveSlots, vodSlots, cue };

struct BehaviourChoice {
  StreamConfig stream;      // live for a live stream, onDemand otherwise
  BehaviourKind behaviour;  // none without a breakingAdsMode, and in "vmap" mode
  std::optional<VideoType> videoType;
};

// The stream configuration and behaviour for a video type; a type not
// decided yet counts as on demand. The defaults are never picked by
// themselves: they only complete live and onDemand.
BehaviourChoice chooseBehaviour(const Config& config, std::optional<VideoType> videoType);

// The debug record's name of a behaviour ("Interval", "Slots", "Cue Points");
// empty for none.
std::string_view adModeName(BehaviourKind kind);

// A new behaviour of the chosen kind over the chosen stream configuration,
// sending its events to `handler`; null for none.
std::shared_ptr<SchedulingBehaviour> makeBehaviour(const BehaviourChoice& choice,
                                                   TimedEventHandler handler);

}  // namespace telvora
