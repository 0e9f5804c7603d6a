#pragma once

#include <telvora/AdConfig.hpp>
#include <telvora/platform/Clock.hpp>

#include "scheduling/BreakPhase.hpp"
#include "scheduling/TimedEvent.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace telvora {

// Seconds below which a break is not worth loading ads for: the scheduler
// starts none that short, and a pod ends once less than this is left.
inline constexpr double kShortestBreakSeconds = 3.0;
// Seconds a break may ask for at most. A configuration may ask for any
// length (2^63 s, say); longer targets are cut to this, so that no deadline
// counted from them overflows the clock.
inline constexpr double kLongestBreakSeconds = 24 * 3600;

// One ad break, as the scheduler holds it: what asked for it, where it
// stands, what it may still play and how it ends. The scheduler alone writes
// it; the pod player is handed one ad at a time and reports how each ended.
//
// The value stays after the break is over (phase idle) until the next one is
// taken up: an answer to a fetch that arrives late is still measured against
// what the last break had left.
struct AdBreak {
  // What asked for the break.
  enum class Source {
    preroll,       // the stream configuration, before the content
    interval,      // the interval behaviour
    slot,          // a slot of the live or on-demand slots behaviour
    cue,           // a break the stream marks (cue tags, date ranges, SCTE-35)
    interstitial,  // HLS interstitials the stream schedules, played as they say
    postroll,      // the stream configuration, after on-demand content
    vmap,          // a break of the VMAP document the stream configuration names
  };
  // How each ad uses up the break's time: by its length (as declared, or as
  // loaded), or by the clock time it took, for streams whose breaks are
  // marked in the playlist (the stream's own break runs on meanwhile).
  enum class Fill { byLength, byClock };
  // What ends the break besides its time, its ads or its supply running out:
  // nothing, or the playhead leaving the marked range (the ad under way
  // plays to its end first).
  enum class End { whenFilled, whenRangeLeft };

  Source source = Source::interval;
  Fill fill = Fill::byLength;
  End end = End::whenFilled;
  BreakPhase phase = BreakPhase::idle;
  // The event that asked for it: its target seconds, its most ads, its ad
  // tag. Kept after the break until the next one.
  std::optional<TimedEvent> request;
  // The skip button of its ads.
  std::optional<AdConfig> adConfig;

  // Planned and played: the seconds of its target still to fill and the
  // ads it may still play, both lowered as each ad ends.
  double secondsLeft = 0;
  std::int64_t adsLeft = 0;
  // Its ads that have started playing (the countdown's position).
  std::int64_t adsStarted = 0;
  // When it must be over, from the moment it is due: no ad starts that
  // would play past it.
  std::optional<ClockDuration> deadline;
  // The viewer skipped one of its ads.
  bool skipped = false;
  // It ends after the ad under way.
  bool lastAd = false;
  // A pre-roll's: the reserve fetch for the mid-roll after it was made.
  bool reserveRequested = false;
  // It follows a pre-roll at once, under the same cover, and holds the
  // content the pre-roll held until it ends.
  bool followsPreroll = false;

  bool preroll() const { return source == Source::preroll; }
  // Its ads are being played: it is on screen, or ran dry there.
  bool onScreen() const { return phase == BreakPhase::showing || phase == BreakPhase::ranDry; }
  // Any phase but idle: prepared, due or on screen.
  bool underWay() const { return phase != BreakPhase::idle; }
};

std::string_view toString(AdBreak::Source source);

}  // namespace telvora
