#pragma once

#include <telvora/AdConfig.hpp>
#include <telvora/PodCountdown.hpp>
#include <telvora/PreAdNotification.hpp>
#include <telvora/SlotConfig.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telvora {

// The ad settings of one kind of stream (live, on demand, or the defaults
// both are completed from). Every field is optional; the reader of a field
// decides what its absence means (no pre-roll, no behaviour, 3 seconds, ...).
struct StreamConfig {
  // Which behaviour places the mid-rolls. JSON raw values differ from the
  // case names: "os" is interval, "default" is slots, "cue" is cue; "vmap"
  // places the breaks of the VMAP document at "vmapUrl".
  enum class Mode { interval, slots, cue, vmap };
  // What a viewer's forward seek across breaks not yet played plays, on
  // demand: the last of them, all of them in order, or none. JSON
  // "seekPolicy": "last", "all", "none".
  enum class SeekPolicy { last, all, none };

  std::optional<std::int64_t> prerollPods;
  std::optional<std::int64_t> maxPrerollTime;  // seconds
  std::optional<std::int64_t> midrollPods;
  std::optional<std::int64_t> maxMidrollTime;  // seconds
  std::optional<std::int64_t> midrollTime;     // seconds between mid-rolls
  std::optional<Mode> breakingAdsMode;
  std::optional<AdConfig> prerollAdConfig;
  std::optional<AdConfig> midrollAdConfig;
  std::optional<std::string> fillerStream;
  std::optional<std::vector<SlotConfig>> slots;
  std::optional<std::int64_t> stopFetchingAdsBelowXRemainingSec;  // absent: 3
  std::optional<PreAdNotification> preAdNotification;
  // The break's countdown over its ads; absent: none. JSON "podCountdown".
  std::optional<PodCountdown> podCountdown;
  // Whether the HLS interstitials the stream schedules play (absent: they
  // do, in every mode). JSON "interstitials".
  std::optional<bool> interstitials;
  // Absent: "last". A break whose place the viewer seeks into plays from its
  // start whatever the policy; an interstitial that may not be jumped over
  // plays even under "none".
  std::optional<SeekPolicy> seekPolicy;
  // Whether a break played once plays again when the viewer seeks back
  // before it and plays across it again (absent: it does not).
  std::optional<bool> replayAfterSeekBack;
  // The post-roll, after the last frame of on-demand content (never live):
  // named like the pre-roll's. JSON "postrollPods", "maxPostrollTime",
  // "postrollAdConfig".
  std::optional<std::int64_t> postrollPods;
  std::optional<std::int64_t> maxPostrollTime;  // seconds
  std::optional<AdConfig> postrollAdConfig;
  // Spacing and caps of the mid-rolls, on the seconds of content played:
  // at least this many between the end of one break and the start of the
  // next (JSON "minBreakGap"), and at most this many breaks and ads started
  // in the last hour of it ("maxBreaksPerHour", "maxAdsPerHour"; the ads'
  // cap holds for pre- and post-rolls too). An interval break waits for
  // them; a slot's or a marked break they refuse is dropped.
  std::optional<std::int64_t> minBreakGap;
  std::optional<std::int64_t> maxBreaksPerHour;
  std::optional<std::int64_t> maxAdsPerHour;
  // The VMAP document whose breaks play in "vmap" mode (http or https).
  std::optional<std::string> vmapUrl;

  StreamConfig() = default;
  StreamConfig(std::optional<std::int64_t> prerollPods, std::optional<std::int64_t> maxPrerollTime,
               std::optional<std::int64_t> midrollPods, std::optional<std::int64_t> maxMidrollTime,
               std::optional<std::int64_t> midrollTime, std::optional<Mode> breakingAdsMode,
               std::optional<AdConfig> prerollAdConfig, std::optional<AdConfig> midrollAdConfig,
               std::optional<std::string> fillerStream,
               std::optional<std::vector<SlotConfig>> slots,
               std::optional<std::int64_t> stopFetchingAdsBelowXRemainingSec,
               std::optional<PreAdNotification> preAdNotification)
      : prerollPods(prerollPods),
        maxPrerollTime(maxPrerollTime),
        midrollPods(midrollPods),
        maxMidrollTime(maxMidrollTime),
        midrollTime(midrollTime),
        breakingAdsMode(breakingAdsMode),
        prerollAdConfig(std::move(prerollAdConfig)),
        midrollAdConfig(std::move(midrollAdConfig)),
        fillerStream(std::move(fillerStream)),
        slots(std::move(slots)),
        stopFetchingAdsBelowXRemainingSec(stopFetchingAdsBelowXRemainingSec),
        preAdNotification(std::move(preAdNotification)) {}

  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

}  // namespace telvora
