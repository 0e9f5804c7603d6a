#pragma once

#include "testkit/HlsStreams.hpp"
#include "testkit/PlannedAdMedia.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace telvora::sim {

// How the ad server answers one request for an ad tag.
struct AdAnswer {
  // vmap: the scenario's VMAP document instead of ads.
  enum class Kind { ads, empty, error, garbage, wrapper, vmap };
  Kind kind = Kind::ads;
  std::vector<std::int64_t> durations;  // ads and wrapper: the ads, in order
  double delay = 0;                     // seconds before the answer
};

// One thing the viewer (or the host app on the viewer's behalf) does.
struct ViewerStep {
  enum class Kind {
    pause,          // the host pauses its player
    play,           // the host plays it
    seek,           // the host seeks to `value`
    skip,           // a tap on the skip button, if one is on screen
    doubleSkip,     // two taps before the button goes
    close,          // a tap on the close button; the host then stops and leaves
    doubleClose,    // two taps on it
    foreground,     // the app comes back to the foreground
    stop,           // the host stops the session
    start,          // the host starts it (again)
    prepareAgain,   // the host prepares the content URL again and loads it
    rate,           // the host's rate control sets `value` (0.5, 1, 2)
    switchVariant,  // the player moves to the master's next variant
  };
  Kind kind = Kind::pause;
  // Clock seconds since the run began. With `afterAdStart`, the step waits
  // from then on for the next ad to start, and comes `offset` seconds later.
  double at = 0;
  bool afterAdStart = false;
  double offset = 0;
  double value = 0;  // seek: the position; rate: the rate
};

// An HLS interstitial the stream schedules, as drawn: what the simulator's
// ad server answers for it and what the checks expect of it.
struct InterstitialPlan {
  enum class Assets {
    uri,         // X-ASSET-URI: an asset of `durations[0]` seconds
    missing,     // X-ASSET-URI of an asset the ad server does not have
    list,        // X-ASSET-LIST: assets of `durations`, 0 standing for one that fails
    emptyList,   // a list without assets
    failedList,  // a list the ad server answers 404
    garbage,     // a list that is no JSON
    slowList,    // a list that answers after the fetch has given up
  };
  std::string id;
  Assets assets = Assets::uri;
  std::vector<std::int64_t> durations;
  // Where it starts: seconds of on-demand content, or of the live stream's
  // own timeline (segment 0 at 0).
  double start = 0;
  std::optional<double> resumeOffset;
  std::optional<double> playoutLimit;
  bool pre = false;
  bool post = false;
  bool once = false;
  bool restrictSkip = false;
  bool restrictJump = false;
};

// The rules of the configuration section in force, as drawn (they are in
// the scenario's configuration too): the checks hold the session to them.
struct SectionRules {
  std::string seekPolicy = "last";
  bool replayAfterSeekBack = false;
  bool postroll = false;
  std::optional<double> minBreakGap;
  std::optional<std::int64_t> maxBreaksPerHour;
  std::optional<std::int64_t> maxAdsPerHour;
};

inline constexpr const char* kVmapURL = "http://ads.sim/vmap.xml";

// Everything one simulated session is made of.
struct Scenario {
  std::uint64_t seed = 0;
  testkit::StreamSettings stream;
  // Where the clock stands when the session begins (a live window is
  // where the clock says).
  double clockStart = 0;
  // The configuration document, without the "data" wrapper.
  std::string config;
  // The answers to the ad-tag requests, in the order they come; after the
  // last, the list starts over.
  std::vector<AdAnswer> adAnswers;
  // What the ads' media do, in the order their media are made; after the
  // last, the list starts over. Empty: every ad's media plays.
  std::vector<testkit::AdMediaPlan> adMedia;
  std::vector<ViewerStep> viewer;
  // The stream's interstitials (their tags are in stream.interstitials).
  std::vector<InterstitialPlan> interstitials;
  SectionRules rules;
  // The VMAP document the ad server answers at kVmapURL (sections in vmap
  // mode name it), how, and after how long; empty: none drawn.
  std::string vmapDocument;
  int vmapStatus = 200;
  double vmapDelay = 0.05;
  // Clock seconds the run may take at most (on-demand content that ends
  // ends it sooner).
  double duration = 300;
  // From when to when (clock seconds since the run began) the ads' tracker
  // refuses every connection; never drawn.
  std::optional<std::pair<double, double>> trackerDown;
};

// A scenario drawn from `seed`: stream, configuration, ad server and viewer.
Scenario drawScenario(std::uint64_t seed);

// A readable account of the scenario, for a failure report.
std::string describe(const Scenario& scenario);
const char* toString(ViewerStep::Kind kind);

}  // namespace telvora::sim
