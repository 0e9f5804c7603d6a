#pragma once

#include "sim/kit/Scenario.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace telvora::sim {

// What one simulated session came to.
struct Report {
  // The first invariant broken, and when (clock seconds since the run
  // began); none when the run held them all.
  std::optional<std::string> violation;
  double at = 0;
  // The run's events, one line each ("12.30 adStarted 15"), up to the
  // violation.
  std::vector<std::string> trace;
  // Each break that went on screen: when (clock seconds), where the content
  // stood, and what it played.
  struct Break {
    double at = 0;
    double position = 0;
    bool preroll = false;
    double target = 0;
    int adsStarted = 0;
    int adsCompleted = 0;
    int adsSkipped = 0;
    int adsFailed = 0;
  };
  std::vector<Break> breaks;
  std::size_t ads = 0;
  std::size_t steps = 0;
  // The most ads the pool held at once.
  std::size_t mostPooled = 0;
  // Requests for an ad tag the ad server answered.
  std::size_t adRequests = 0;
  // The behaviour's events: one per playback tick.
  std::size_t timedEvents = 0;
  // The longest the pre-ad notice stayed on screen at a stretch, seconds
  // (one still up when the run ends counts until then).
  double longestNotice = 0;
  // The debug record's last break passed over, as the run ended.
  std::optional<std::string> passedOver;
  bool contentEnded = false;  // on-demand content played to its end
  // The ads' tracking requests the tracker answered: when (clock seconds)
  // and the target (path and query, as sent), in the order they came.
  std::vector<std::pair<double, std::string>> beacons;
};

// Plays `scenario` as one whole session through the public API, on
// RunLoop::main() with a manual clock (the loop is reset first and after),
// with no socket: the simulated content player, the reference ad SDK, the
// origin, the ad server and the local proxy all live in a MemoryNet. After
// every step of the clock (0.1 s) it checks:
//
// - the content is paused or muted by the library only while a break is due
//   or under way (a pending pre-roll included), and no break lasts longer
//   than its target time plus the ad-loading time-out plus 1 s;
// - the cover, notice, skip and close views are on screen only while their
//   break, notice or ad is;
// - the ad pool holds at most twice TelvoraScheduler::kMostPooledAds;
// - at most one ad is on screen, and only during a break; a break never
//   starts more ads than its ad count, nor ads whose time (all but the last)
//   exceeds its target;
// - from its start to its end a break on screen keeps on-demand content
//   paused (unless the host played it meanwhile) and live content muted;
// - a marked range plays at most one break (by the segment played when the
//   break starts; not for streams that restart their media sequence);
// - only an ad that plays is reported completed;
// - an ad that started ends only by completing, a skip, a close, or the
//   host stopping or replacing the session; while it plays, its close button
//   is on screen and the content is paused (on demand) or muted (live),
//   unless the host played it;
// - after stop(): no tick, no ad, no view, nothing more from the library,
//   the proxy's port free;
// - once the session and player are gone: no observer on the player, no
//   timer on the loop, nothing listening on the net.
//
// The run ends when on-demand content has played to its end, when the
// viewer closes an ad (the host then stops and leaves), or after the
// scenario's duration.
Report runScenario(const Scenario& scenario);

}  // namespace telvora::sim
