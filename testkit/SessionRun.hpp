#pragma once

#include <telvora/Config.hpp>
#include <telvora/Privacy.hpp>
#include <telvora/platform/Clock.hpp>

#include "testkit/HostPlayer.hpp"
#include "testkit/ViewerActions.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora::testkit {

// What one session run is given.
struct RunOptions {
  std::string contentURL;
  // The configuration: a document URL (http(s) or file://) the session
  // downloads, or, when set, an object it is given.
  std::string configURL;
  std::shared_ptr<Config> config;
  // Clock seconds per real second.
  double speed = 10;
  // The clock to run on instead (give the origin of a live stream the same
  // one); null makes a scaled clock of `speed`.
  std::shared_ptr<Clock> clock;
  // End after this much clock time (a live stream never ends by itself).
  std::optional<double> forSeconds;
  // The local proxy's port; 0 takes a free one.
  int proxyPort = 0;
  // Gives up after this much real time, whatever the stream does.
  std::chrono::seconds realTimeLimit{600};
  // What the viewer and the host do during the run, in order (see
  // parseActions). They begin once prepareURL has delivered the URL.
  std::vector<ViewerAction> actions;
  // Keeps every event in RunOutcome::events, for tests that look back over
  // the whole run. A long run (the tool's) turns it off and reads the events
  // through the listener as they come: the outcome then stays the same size
  // however long the run.
  bool keepEvents = true;
  // Adds a "progress" event (only "t" and "pos") every this many clock
  // seconds once the player has the URL and can tell its time, so the
  // content's position is known at that rate whatever else happens (a
  // pause, a session stopped, a mode with no ticks); none when unset.
  std::optional<double> progressEvery;
  // The content player and ad SDK to play through; null: the simulated HLS
  // player and the reference ad SDK.
  PlaybackFactory playback;
  // What the host tells the ad server of the viewer's privacy choices.
  PrivacySettings privacy;
};

// A look at the run, taken every half second of real time.
struct RunProgress {
  double t = 0;                     // clock seconds since prepareURL
  double position = 0;              // the content player's current time
  std::optional<double> nextBreak;  // seconds, as the last timed event said
  std::optional<std::int64_t> adsReady;
  bool inBreak = false;
};

struct RunOutcome {
  bool reachedEnd = false;  // the content played to its end (on demand)
  // The viewer closed an ad: the session's close callback ran, and the host
  // stopped the session and left the screen.
  bool closedByViewer = false;
  std::optional<std::string> error;
  // How many of RunOptions::actions ran (the rest were still waiting).
  std::size_t actionsRun = 0;
  // How many events of each name there were.
  std::map<std::string, std::size_t, std::less<>> counts;
  // Every event, in order, when RunOptions::keepEvents is on.
  std::vector<nlohmann::ordered_json> events;
};

// One whole session, the way a host app runs it: a TelvoraSession over the
// simulated HLS player and the reference ad SDK (or the playback the options
// give), on a scaled clock. It
// prepares the content URL, hands the session the player (wrapped to see what
// the library does to the content) and a 640 by 360 video view, starts it,
// loads the proxied URL and plays.
//
// Every event is one JSON object with "t" (clock seconds since prepareURL),
// "pos" (the content player's current time) and "event": "prepared" (with
// "url", the proxied URL the player is given), "timedEvent", "breakStarted",
// "breakEnded", "adStarted", "adCompleted", "adFailed", "adSkipped", "adClosed",
// "contentPaused", "contentResumed", "contentMuted", "contentUnmuted",
// "viewShown" and "viewRemoved" (with "view", and for a view that shows a
// text of its own, the pod countdown, "text" as shown), "viewAnnounced"
// ("view", "text": read out for a screen reader), "beacon" (a tracking
// request's outcome: "kind", "status" — the HTTP status once sent, else
// "retrying", "failed" or "dropped" — "attempt", and "httpStatus" and
// "detail" where known), "debugInfo", "progress"
// (with RunOptions::progressEvery), "playlist" (the session read a
// playlist: "path", the request target as the player sent it, "kind",
// "master" or "media", "videoType", "live", "vod" or null, and
// "cuePoints", the breaks the session knows from the stream's marks, 0 for
// a master; see SessionEvent::Kind::playlistRead), "action" (one of the viewer's
// actions ran: "action", "text" as written, and for seek "to"),
// "tapIgnored" (a skip or close tap found no button that takes it:
// "action", "reason"), "closeCallback" (the session called the host's close
// callback), "error", and last "sessionEnded". The run ends when on-demand
// content has played to its end, after `forSeconds`, when the content fails,
// when prepareURL fails, or when the viewer closes an ad: the host answers
// the session's close callback the way an app does, by calling stop() and
// leaving the screen.
//
// The viewer's taps go through the buttons the library put under the video
// view, as a person's would: a skip tap is taken only while the skip button
// is on screen and no longer blocked (by its countdown or grey style).
//
// Runs the main queue on the calling thread (RunLoop::main(), whose clock it
// replaces) until the session is over.
class SessionRun {
 public:
  using Listener = std::function<void(const nlohmann::ordered_json& event)>;
  using ProgressListener = std::function<void(const RunProgress& progress)>;

  static RunOutcome run(const RunOptions& options, const Listener& listener = nullptr,
                        const ProgressListener& progress = nullptr);
};

}  // namespace telvora::testkit
