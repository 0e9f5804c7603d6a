/*
 * Maps a configuration and video type to a stream configuration and a behaviour kind, and builds
 * that behaviour. The session calls chooseBehaviour() first, then feeds its result to adModeName()
 * and makeBehaviour().
 */
#include "session/BehaviourChoice.hpp"

#include "scheduling/CuePointBehaviour.hpp"
#include "scheduling/IntervalBehaviour.hpp"
#include "scheduling/LiveSlotsBehaviour.hpp"
#include "scheduling/OnDemandSlotsBehaviour.hpp"

namespace telvora {

BehaviourChoice chooseBehaviour(const Config& config, std::optional<VideoType> videoType) {
  // An unset video type compares unequal to live, so it takes the onDemand configuration.
  const bool live = videoType == VideoType::live;
  BehaviourChoice choice{live ? config.live : config.onDemand, BehaviourKind::none, videoType};
  if (!choice.stream.breakingAdsMode) return choice;
  switch (*choice.stream.breakingAdsMode) {
    case StreamConfig::Mode::interval:
      choice.behaviour = BehaviourKind::interval;
      break;
    case StreamConfig::Mode::slots:
      // Slots is the only mode that splits by video type. For example, live with slots gives
      // liveSlots.
      choice.behaviour = live ? BehaviourKind::liveSlots : BehaviourKind::vodSlots;
      break;
    case StreamConfig::Mode::cue:
      choice.behaviour = BehaviourKind::cue;
      break;
    case StreamConfig::Mode::vmap:
      break;  // the scheduler runs the document's breaks itself
  }
  return choice;
}

std::string_view adModeName(BehaviourKind kind) {
  switch (kind) {
    case BehaviourKind::none:
      return {};
    case BehaviourKind::interval:
      return "Interval";
    case BehaviourKind::liveSlots:
    // Both slot kinds share one debug name.
    case BehaviourKind::vodSlots:
      return "Slots";
    case BehaviourKind::cue:
      return "Cue Points";
  }
  // Reached only for a value outside the enumerators.
  return {};
}

std::shared_ptr<SchedulingBehaviour> makeBehaviour(const BehaviourChoice& choice,
                                                   TimedEventHandler handler) {
  switch (choice.behaviour) {
    case BehaviourKind::none:
      return nullptr;
    case BehaviourKind::interval:
      return std::make_shared<IntervalBehaviour>(choice.stream, std::move(handler));
    case BehaviourKind::liveSlots:
      return std::make_shared<LiveSlotsBehaviour>(choice.stream, std::move(handler));
    case BehaviourKind::vodSlots:
      return std::make_shared<OnDemandSlotsBehaviour>(choice.stream, std::move(handler));
    case BehaviourKind::cue:
      // The cue behaviour is the only one that also receives the video type.
      return std::make_shared<CuePointBehaviour>(choice.stream, std::move(handler),
                                                 choice.videoType);
  }
  return nullptr;
}

}  // namespace telvora
