/*
 * Builds the TimedEvents that the slot and cue behaviours send, and picks each break's ad tag from
 * the slot's own config or the stream's mid-roll config.
 */
#include "scheduling/BreakEvents.hpp"

namespace telvora {

// Only the time to the break is set; the duration, ad count and tag stay absent.
TimedEvent waitEvent(double timeToNextAd) {
  return TimedEvent(TimedEvent::EventType::wait, std::nullopt, std::nullopt, std::nullopt,
                    timeToNextAd);
}

std::optional<std::string> midrollAdTag(const StreamConfig& streamConfig) {
  if (!streamConfig.midrollAdConfig) return std::nullopt;
  return streamConfig.midrollAdConfig->vastUrl;
}

std::optional<std::string> slotAdTag(const SlotConfig& slot, const StreamConfig& streamConfig) {
  // An empty slot URL counts as absent and falls back to the mid-roll tag.
  if (slot.adConfig && slot.adConfig->vastUrl && !slot.adConfig->vastUrl->empty()) {
    return slot.adConfig->vastUrl;
  }
  return midrollAdTag(streamConfig);
}

TimedEvent slotBreakEvent(TimedEvent::EventType type, const SlotConfig& slot,
                          const StreamConfig& streamConfig, double timeToNextAd) {
  // An absent maxDuration becomes 0 seconds, and an absent maxPods stays absent.
  return TimedEvent(type, static_cast<double>(slot.maxDuration.value_or(0)), slot.maxPods,
                    slotAdTag(slot, streamConfig), timeToNextAd);
}

TimedEvent cueBreakEvent(TimedEvent::EventType type, double duration,
                         const StreamConfig& streamConfig, double timeToNextAd) {
  // Cue breaks carry no ad count of their own, so 1000 stands for as many as fit in the duration.
  constexpr std::int64_t kAsManyAsFit = 1000;
  return TimedEvent(type, duration, kAsManyAsFit, midrollAdTag(streamConfig), timeToNextAd);
}

}  // namespace telvora
