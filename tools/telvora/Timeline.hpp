#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <istream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora::tool {

// A session on one time axis, read from its event lines (the JSON objects
// `telvora play --events` writes, each with "t", the session time, and
// "pos", the content position): what `telvora timeline` and `telvora play
// --timeline` draw. Times are session seconds. Something still open when the
// lines stop (a break, an ad, a view, a pause) ends at `end`, marked as not
// ended.
struct Timeline {
  // The content position at a session time. Samples on a straight run
  // (steady play, a hold) are merged, so an hour of playing is a few points.
  struct Sample {
    double t = 0;
    double position = 0;
  };

  enum class AdOutcome { unfinished, completed, skipped, closed, failed, stopped };
  struct Ad {
    double start = 0;
    double end = 0;
    double duration = 0;  // the ad's media seconds, as adStarted said (0: unsaid)
    AdOutcome outcome = AdOutcome::unfinished;
    bool started = true;  // false: failed before it started (no adStarted)
    std::string error;    // adFailed's "error"
  };
  struct Break {
    double start = 0;
    double end = 0;
    bool ended = false;  // a breakEnded closed it
    std::string source;  // "preroll", "interval", "slot", "cue", ... ("" unsaid)
    std::string id;      // the break's "id" (or "breakId"), if any
    bool preroll = false;
    bool postroll = false;
    double targetDuration = 0;
    std::vector<Ad> ads;
  };
  // An overlay view on screen: "cover", "notice", "skip", "close",
  // "podCountdown" or any other name.
  struct View {
    std::string name;
    double start = 0;
    double end = 0;
    bool removed = false;
    std::string text;  // the view's "text", if it said one
  };
  // The content paused: by the viewer (the host's pause action until its
  // play action) or by the library (contentPaused until contentResumed).
  struct Pause {
    double start = 0;
    double end = 0;
    bool ended = false;
    bool byViewer = false;
  };
  // A seek: the viewer's (the host's seek action, "to") or the library's
  // (contentSought, "position"); `from` is the position when it was asked.
  struct Seek {
    double t = 0;
    double from = 0;
    double to = 0;
    bool byViewer = false;
  };
  enum class MarkKind {
    skipTap,        // the viewer tapped skip
    closeTap,       // the viewer tapped close
    stop,           // the host stopped the session
    start,          // the host started it
    foreground,     // the app came back to the foreground
    closeCallback,  // the session asked the host to close
    adFailed,       // an ad failed outside any break
    error,          // the session's error
  };
  struct Mark {
    double t = 0;
    MarkKind kind = MarkKind::error;
    bool ignored = false;  // a tap no button took (tapIgnored)
    std::string text;      // why ignored, or the error's message
  };
  // A tracking beacon: {"event": "beacon", "kind": ..., "status": 204 |
  // "retrying" | "failed" | "dropped", "attempt": N}. A number is the HTTP
  // answer: below 400 sent, else failed. Other statuses are left out.
  enum class BeaconStatus { sent, retrying, failed, dropped };
  struct Beacon {
    double t = 0;
    std::string kind;
    BeaconStatus status = BeaconStatus::sent;
    std::optional<int> httpStatus;
    std::optional<int> attempt;
  };
  // A line that could not be read, and why.
  struct Problem {
    std::size_t line = 0;
    std::string message;
  };

  std::vector<Sample> positions;
  std::vector<Break> breaks;
  std::vector<View> views;
  std::vector<Pause> pauses;
  std::vector<Seek> seeks;
  std::vector<Mark> marks;
  std::vector<Beacon> beacons;
  std::vector<Problem> problems;  // the first TimelineLimits::maxProblems
  std::size_t problemCount = 0;   // every line skipped
  std::size_t events = 0;         // lines read as events
  std::size_t itemsDropped = 0;   // beyond TimelineLimits::maxItems
  double end = 0;                 // the last session time seen
  bool sessionEnded = false;      // a sessionEnded line came
};

// What one read keeps at most, so any input is read in bounded memory.
struct TimelineLimits {
  std::size_t maxLineBytes = 64 * 1024;  // a longer line is skipped
  std::size_t maxItems = 50'000;         // of each kind (ads counted with breaks)
  std::size_t maxProblems = 20;          // kept with their text; the rest counted
  double maxSeconds = 10'000'000;        // a later session time is refused
};

// Builds a Timeline from events, one at a time, in their order.
class TimelineBuilder {
 public:
  explicit TimelineBuilder(TimelineLimits limits = {});

  // One event as `telvora play` makes it. Unknown events and keys are left
  // out; one without an "event" name or a usable "t" (a number from 0 to
  // maxSeconds, not before the one before) is skipped as a problem of
  // `line` (0: none).
  void add(const nlohmann::ordered_json& event, std::size_t line = 0);
  // One line of text: JSON, blank (left out), or a problem.
  void addLine(std::string_view text, std::size_t line);
  // Notes a line skipped for `message`.
  void problem(std::size_t line, std::string message);

  // The timeline, whatever is still open closed at the last time seen.
  Timeline finish() &&;

 private:
  void addSample(double t, double position);
  template <class T>
  bool room(const std::vector<T>& items);
  void closeAd(double t, Timeline::AdOutcome outcome);
  void closeBreak(double t, bool ended);
  void openPause(double t, bool byViewer);
  void closePause(double t, bool byViewer);
  void closeView(const std::string& name, double t);

  TimelineLimits limits_;
  Timeline timeline_;
  std::size_t ads_ = 0;
  bool breakOpen_ = false;  // the last break, still going
  bool adOpen_ = false;     // its last ad, still going
  bool haveTime_ = false;
  std::optional<double> lastPosition_;
  std::map<std::string, std::size_t> openViews_;  // name: index in views
  std::optional<std::size_t> openPauses_[2];      // the library's, the viewer's
  // The latest position, not kept while it extends the straight run from the
  // last one kept, and the slopes that run may still take.
  std::optional<Timeline::Sample> pending_;
  double slopeLow_ = 0;
  double slopeHigh_ = 0;
};

// Reads event lines from `in` a bounded piece at a time (never a whole line
// longer than maxLineBytes, however long the input): blank lines are left
// out, and a line that is not a JSON object is skipped as a problem.
Timeline readTimeline(std::istream& in, TimelineLimits limits = {});

std::string_view toString(Timeline::AdOutcome outcome);
std::string_view toString(Timeline::BeaconStatus status);

}  // namespace telvora::tool
