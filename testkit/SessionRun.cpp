/*
 * Runs one playback session end to end on the main run loop and records what happens as JSON
 * events. run() sets the loop's clock and builds the host player and a TelvoraSession. Once the
 * URL is prepared, it wraps the content player in an ObservedPlayer, starts the session, then
 * loads and plays. Timers for the end of content, progress, a fixed length and a real-time limit
 * then run alongside the viewer's scripted actions until finish() stops the loop. All callbacks
 * share one RunState, which emit() stamps, counts and forwards, and which closes once so that late
 * callbacks do nothing.
 */
#include "testkit/SessionRun.hpp"

#include <telvora/SessionEvent.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/Button.hpp>
#include <telvora/platform/Clock.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/View.hpp>

#include "testkit/ObservedPlayer.hpp"
#include "testkit/player/SimulatedPlayer.hpp"
#include "views/CloseView.hpp"
#include "views/SkipView.hpp"

#include <algorithm>
#include <any>
#include <cmath>

namespace telvora::testkit {
namespace {

using Json = nlohmann::ordered_json;

// Milliseconds are enough for people and programs reading the events.
double rounded(double seconds) {
  // A non-finite time, from a player that cannot tell it, is written as 0; 1.23456 becomes 1.235.
  return std::isfinite(seconds) ? std::round(seconds * 1000) / 1000 : 0;
}

template <class T>
Json orNull(const std::optional<T>& value) {
  // An absent optional becomes JSON null, so the key is present with null rather than missing.
  return value ? Json(*value) : Json(nullptr);
}

// Maps each event kind to a flat JSON object whose "event" field names it; emit() later adds "t"
// and "pos".
Json describe(const SessionEvent& event) {
  switch (event.kind) {
    case SessionEvent::Kind::timedEvent:
      return {{"event", "timedEvent"},
              {"type", event.eventType},
              {"duration", orNull(event.duration)},
              {"maxPods", orNull(event.maxPods)},
              {"vastURL", orNull(event.vastURL)},
              // The first spelling is the one programs read; the second is its
              // correctly spelt twin.
              {"timeToNextAdd", orNull(event.timeToNextAd)},
              {"timeToNextAd", orNull(event.timeToNextAd)}};
    case SessionEvent::Kind::breakStarted: {
      Json told = {{"event", "breakStarted"},
                   {"preroll", event.preroll},
                   {"targetDuration", event.targetDuration},
                   {"source", event.source}};
      // postroll is written only when true; its absence means false.
      if (event.postroll) told["postroll"] = true;
      if (event.breakId) {
        told["breakId"] = *event.breakId;
        told["id"] = *event.breakId;  // the name it first had
      }
      return told;
    }
    case SessionEvent::Kind::breakEnded:
      return {{"event", "breakEnded"}};
    case SessionEvent::Kind::adStarted:
      return {{"event", "adStarted"}, {"duration", event.adDuration}};
    case SessionEvent::Kind::adCompleted:
      return {{"event", "adCompleted"}};
    case SessionEvent::Kind::adFailed:
      return {{"event", "adFailed"}, {"error", event.adError}};
    case SessionEvent::Kind::adSkipped:
      return {{"event", "adSkipped"}};
    case SessionEvent::Kind::adClosed:
      return {{"event", "adClosed"}};
    case SessionEvent::Kind::adStopped:
      return {{"event", "adStopped"}};
    case SessionEvent::Kind::viewShown: {
      Json told = {{"event", "viewShown"}, {"view", event.view}};
      if (!event.text.empty()) told["text"] = event.text;
      return told;
    }
    case SessionEvent::Kind::viewRemoved:
      return {{"event", "viewRemoved"}, {"view", event.view}};
    case SessionEvent::Kind::contentEnded:
      return {{"event", "contentEnded"}};
    case SessionEvent::Kind::viewAnnounced:
      return {{"event", "viewAnnounced"}, {"view", event.view}, {"text", event.text}};
    case SessionEvent::Kind::beacon: {
      // "status": the answer's HTTP status once sent, else what became of it.
      Json told = {
          {"event", "beacon"},
          {"kind", event.beaconKind},
          {"status", event.beaconStatus == "sent" && event.httpStatus ? Json(*event.httpStatus)
                                                                      : Json(event.beaconStatus)},
          {"attempt", event.attempt}};
      // httpStatus is added whenever known, even when the beacon was not marked sent: beaconStatus
      // "failed" with httpStatus 500 gives status "failed" and httpStatus 500.
      if (event.httpStatus) told["httpStatus"] = *event.httpStatus;
      if (!event.beaconDetail.empty()) told["detail"] = event.beaconDetail;
      return told;
    }
    case SessionEvent::Kind::playlistRead: {
      // Only master is told apart; any other PlaylistKind is reported as media, and an unknown
      // video type as null.
      const bool master = event.playlistKind == SessionEvent::PlaylistKind::master;
      const auto& type = event.playlistVideoType;
      return {
          {"event", "playlist"},
          {"path", event.playlistTarget},
          {"kind", master ? "master" : "media"},
          {"videoType", !type ? Json(nullptr) : Json(*type == VideoType::live ? "live" : "vod")},
          {"cuePoints", event.cuePointCount}};
    }
  }
  // Reached only for a kind value outside the switch's cases.
  return {{"event", "unknown"}};
}

// The first view of type T under `view`, depth first.
template <class T>
std::shared_ptr<T> findView(const std::shared_ptr<View>& view) {
  // A null view yields null, which lets callers chain two searches, as tapSkip does.
  if (!view) return nullptr;
  if (auto found = std::dynamic_pointer_cast<T>(view)) return found;
  for (const auto& child : view->subviews()) {
    if (auto found = findView<T>(child)) return found;
  }
  return nullptr;
}

// Whether `view` is on screen in `root`: a descendant of it, with neither it
// nor any view between them hidden.
bool onScreen(const std::shared_ptr<View>& view, const std::shared_ptr<View>& root) {
  // Walks up superviews, checking hidden before the match, so a hidden root also counts as off
  // screen; reaching the top without meeting root means off screen.
  for (std::shared_ptr<View> v = view; v; v = v->superview()) {
    if (v->hidden) return false;
    if (v == root) return true;
  }
  return false;
}

// The simulated HLS player, as a host holds it.
class SimulatedHostPlayer final : public HostPlayer {
 public:
  std::shared_ptr<ContentPlayer> contentPlayer() override { return player_; }
  void load(const std::string& url) override { player_->load(url); }
  void seek(double seconds) override { player_->seek(seconds); }
  bool ended() const override { return player_->ended(); }
  double currentTime() const override { return player_->currentTime(); }

 private:
  // Every method forwards to this one SimulatedPlayer.
  std::shared_ptr<SimulatedPlayer> player_ = SimulatedPlayer::create();
};

// What the run's callbacks share. They hold it, not the run's stack, so a
// callback that comes late (a task still queued when the run is over) finds
// it closed and does nothing.
struct RunState : std::enable_shared_from_this<RunState> {
  SessionRun::Listener listener;
  bool keepEvents = true;
  // Filled as events arrive and moved out as run()'s result.
  RunOutcome outcome;
  ClockDuration start{};
  // Weak, so the state does not keep the session alive in return; lock() fails once the session is
  // gone.
  std::weak_ptr<TelvoraSession> session;  // the session holds this state
  std::shared_ptr<HostPlayer> player;
  std::shared_ptr<View> videoView;
  // The debug text last emitted, so a repeated notification with the same text is dropped.
  std::string lastDebugText;
  bool inBreak = false;
  // Set by finish() or at the end of run(); after that, emit(), finish() and the action script do
  // nothing.
  bool closed = false;

  // The viewer's script: the action at `nextAction` is armed, on its timer
  // or (for +N) waiting for the next ad to start.
  std::vector<ViewerAction> actions;
  // Index of the armed action; the actions before it have run.
  std::size_t nextAction = 0;
  bool waitingForAd = false;
  Timer actionTimer;

  // Seconds since the run started, by the loop's clock, which is a ScaledClock unless the options
  // give one.
  double now() const { return toSeconds(RunLoop::main().now() - start); }
  // 0 while no player is set, that is, before the URL is prepared.
  double position() const { return player ? rounded(player->currentTime()) : 0; }

  void emit(const Json& fields) {
    if (closed) return;
    // t and pos go first; a field of the same name in `fields` overwrites them in place.
    Json event = {{"t", rounded(now())}, {"pos", position()}};
    for (const auto& [key, value] : fields.items())
      event[key] = value;
    // Requires a string "event" field in `fields`.
    const std::string& name = fields["event"].get_ref<const std::string&>();
    if (name == "breakStarted") inBreak = true;
    if (name == "breakEnded") inBreak = false;
    // Counted even when keepEvents is false, so counts stay exact in long runs that keep no
    // events.
    ++outcome.counts[name];
    if (keepEvents) outcome.events.push_back(event);
    if (listener) listener(event);
    // An action armed after an ad start waits here: the first adStarted starts its timer of `when`
    // seconds.
    if (name == "adStarted" && waitingForAd) {
      waitingForAd = false;
      armTimer(actions[nextAction].when);
    }
  }

  void finish(std::optional<std::string> error) {
    if (closed) return;
    if (error && !outcome.error) {
      outcome.error = *error;
      emit({{"event", "error"}, {"message", *error}});
    }
    // sessionEnded is emitted before closed is set, since emit() drops everything once closed.
    emit({{"event", "sessionEnded"}});
    closed = true;
    actionTimer.invalidate();
    // Stopping the main loop returns control to run() after loop.run().
    RunLoop::main().stop();
  }

  // Arms the next action of the script, if there is one.
  void armNextAction() {
    if (closed || nextAction == actions.size()) return;
    const ViewerAction& action = actions[nextAction];
    if (action.afterAdStart) {
      waitingForAd = true;
    } else {
      // Here `when` counts seconds since the run's start, so now() is subtracted; armTimer clamps
      // a negative delay to 0.
      armTimer(action.when - now());  // a time already past runs at once
    }
  }

  void armTimer(double delay) {
    // The task holds only a weak pointer, so it does nothing if the state is gone when it fires.
    actionTimer = RunLoop::main().scheduleTimer(fromSeconds(std::max(0.0, delay)), false,
                                                [weak = weak_from_this()] {
                                                  if (auto self = weak.lock())
                                                    self->runNextAction();
                                                });
  }

  void runNextAction() {
    if (closed || nextAction == actions.size()) return;
    // The index advances before perform(), so the copy stays valid and the next arm looks at the
    // following action.
    const ViewerAction action = actions[nextAction++];
    ++outcome.actionsRun;
    perform(action);
    armNextAction();
  }

  void perform(const ViewerAction& action) {
    Json line = {
        {"event", "action"}, {"action", std::string(toString(action.kind))}, {"text", action.text}};
    // Null once the session is gone; stop and start then only emit their line.
    const std::shared_ptr<TelvoraSession> host = session.lock();
    switch (action.kind) {
      case ViewerAction::Kind::pause:
        emit(line);
        player->contentPlayer()->pause();  // the host's own calls, not the library's
        break;
      case ViewerAction::Kind::play:
        emit(line);
        player->contentPlayer()->play();
        break;
      case ViewerAction::Kind::seek: {
        const double current = player->currentTime();
        // A relative seek starts from 0 when the time is not finite: at 12.4 s, +5 goes to 17.4,
        // and a result below 0 is clamped to 0 both in the event and in the seek.
        const double to = action.relativeSeek
                              ? (std::isfinite(current) ? current : 0) + action.position
                              : action.position;
        line["to"] = rounded(std::max(0.0, to));
        emit(line);
        player->seek(std::max(0.0, to));
        break;
      }
      case ViewerAction::Kind::skip:
        emit(line);
        tapSkip();
        break;
      case ViewerAction::Kind::close:
        emit(line);
        tapClose();
        break;
      case ViewerAction::Kind::stop:
        emit(line);
        if (host) host->stop();
        break;
      case ViewerAction::Kind::start:
        emit(line);
        if (host) host->start();
        break;
      case ViewerAction::Kind::foreground:
        emit(line);
        // Imitates the app returning to the foreground for whatever observes this notification.
        NotificationCenter::defaultCenter().post(Application::willEnterForegroundNotification);
        break;
    }
  }

  void tapIgnored(const char* action, const char* reason) {
    emit({{"event", "tapIgnored"}, {"action", action}, {"reason", reason}});
  }

  // A tap on the skip button's own Button, the way a person's tap arrives.
  void tapSkip() {
    // With no SkipView, findView also returns null for the button, and the tap is reported as
    // ignored.
    const std::shared_ptr<SkipView> skip = findView<SkipView>(videoView);
    const std::shared_ptr<Button> button = findView<Button>(skip);
    if (!button || !onScreen(button, videoView)) return tapIgnored("skip", "no skip button");
    // A blocked button takes the tap and does nothing; say so.
    if (skip->ignoreSkip()) return tapIgnored("skip", "the skip button is not enabled yet");
    button->tap();
  }

  void tapClose() {
    const std::shared_ptr<CloseView> close = findView<CloseView>(videoView);
    // CloseView holds its button weakly, so a released button counts as absent.
    const std::shared_ptr<Button> button = close ? close->closeButton.lock() : nullptr;
    if (!button || !onScreen(button, videoView)) return tapIgnored("close", "no close button");
    button->tap();
  }

  // The session's close callback: the host stops the session and leaves the
  // screen, which ends the run.
  void closeCallback() {
    // Checked first, so a close after the run ended emits nothing and does not stop the session
    // again.
    if (closed) return;
    emit({{"event", "closeCallback"}});
    outcome.closedByViewer = true;
    if (auto host = session.lock()) host->stop();
    // Ends the run without an error; closedByViewer tells why it ended.
    finish(std::nullopt);
  }
};

}  // namespace

RunOutcome SessionRun::run(const RunOptions& options, const Listener& listener,
                           const ProgressListener& progress) {
  RunLoop& loop = RunLoop::main();
  // The run's clock first: a timer the playback schedules as it is made (the
  // video output's look at the views) is due by this clock, not by the
  // reading of the one before.
  std::shared_ptr<Clock> clock = options.clock;
  if (!clock) clock = std::make_shared<ScaledClock>(options.speed);
  loop.setClock(clock);
  auto videoView = std::make_shared<View>(Rect{0, 0, 640, 360});
  // The playback factory gets the 640x360 view that the session later draws into.
  RunPlayback playback = options.playback ? options.playback(videoView) : RunPlayback{};
  // A missing player falls back to the simulated one, whether or not a playback factory was given.
  if (!playback.player) playback.player = std::make_shared<SimulatedHostPlayer>();
  auto state = std::make_shared<RunState>();
  state->listener = listener;
  state->keepEvents = options.keepEvents;
  state->actions = options.actions;
  // start is taken after setClock, so now() counts from this clock's reading.
  state->start = loop.now();
  // Cleared so that TelvoraLogs readings from an earlier run in the same process do not show in
  // this one.
  TelvoraLogs::clearLogs();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto debugObservation = center.addObserver(
      std::string(TelvoraLogs::kDebugInfoChanged), [state](const Notification& notification) {
        const auto found = notification.userInfo.find(std::string(TelvoraLogs::userInfoKey));
        if (found == notification.userInfo.end()) return;
        const auto* text = std::any_cast<std::string>(&found->second);
        // Repeated identical text is dropped, so each change is emitted once.
        if (!text || *text == state->lastDebugText) return;
        state->lastDebugText = *text;
        state->emit({{"event", "debugInfo"}, {"text", *text}});
      });
  const auto failureObservation = center.addObserver(
      std::string(ContentPlayer::failedToPlayToEndTimeNotification),
      [state](const Notification& notification) {
        std::string message = "the content failed";
        const auto found =
            notification.userInfo.find(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey));
        if (found != notification.userInfo.end()) {
          if (const auto* text = std::any_cast<std::string>(&found->second)) message = *text;
        }
        // Any content failure ends the run with the error's text, or a generic message when the
        // notification carries none.
        state->finish(message);
      });

  // A given config object wins: the config URL is passed only when options.config is empty.
  SDKConfig identity("telvora-tool", "telvora", "play",
                     options.config ? std::nullopt : std::optional<std::string>(options.configURL),
                     options.config, std::nullopt);
  identity.privacy = options.privacy;
  PlatformServices services;
  services.adSdk = playback.adSdk;
  auto session = TelvoraSession::create(
      identity,
      [weak = std::weak_ptr<RunState>(state)] {
        if (auto current = weak.lock()) current->closeCallback();
      },
      services);
  state->session = session;
  session->setProxyPort(options.proxyPort);
  session->setEventHandler([state](const SessionEvent& event) { state->emit(describe(event)); });
  // The lambda keeps session and player alive until it runs; on failure the run ends with the
  // error's name and detail.
  session->prepareURL(options.contentURL, [state, session, player = playback.player,
                                           videoView](TelvoraSession::URLResult result) {
    if (!result) {
      state->finish(std::string(TelvoraSession::describe(result.error())) + ": " + result.detail());
      return;
    }
    state->emit({{"event", "prepared"}, {"url", result.value()}});
    state->player = player;
    // The library gets an ObservedPlayer over the host's content player, so the library's pause,
    // play, seek and volume calls become events, while the host's own calls through state->player
    // go straight to the inner player.
    auto observed = std::make_shared<ObservedPlayer>(
        player->contentPlayer(), [state](const std::string& event, std::optional<double> position) {
          Json told = {{"event", event}};
          // A position is added only when it is finite, rounded to milliseconds.
          if (position && std::isfinite(*position)) told["position"] = rounded(*position);
          state->emit(told);
        });
    state->videoView = videoView;
    session->player = std::make_shared<TelvoraAVPlayer>(observed, state->videoView);
    session->start();
    state->player->load(result.value());
    state->player->contentPlayer()->play();  // the host's own call, not the library's
    // The script is armed only once playback has begun; action times still count from the run's
    // start, so an action already due runs at once.
    state->armNextAction();
  });

  // The end of on-demand content, checked ten times a second of real time.
  const auto* scaled = dynamic_cast<const ScaledClock*>(clock.get());
  // A ScaledClock's factor gives the clock seconds per real second: at factor 4, 0.1 * 4 makes the
  // check every 0.4 clock seconds.
  const double realSecond = scaled ? scaled->factor() : 1;  // clock seconds
  Timer endCheck = loop.scheduleTimer(fromSeconds(0.1 * realSecond), true, [state] {
    if (state->player && state->player->ended()) {
      state->outcome.reachedEnd = true;
      state->finish(std::nullopt);
    }
  });
  Timer progressTimer;
  if (progress) {
    // Reports come twice a real second whatever keepEvents is, reading the next break and the
    // cached ads from TelvoraLogs.
    progressTimer = loop.scheduleTimer(fromSeconds(0.5 * realSecond), true, [state, progress] {
      RunProgress look;
      look.t = state->now();
      look.position = state->position();
      look.nextBreak = TelvoraLogs::shared()->nextBreakTime();
      look.adsReady = TelvoraLogs::shared()->cachedAds();
      look.inBreak = state->inBreak;
      progress(look);
    });
  }
  Timer positionTimer;
  if (options.progressEvery) {
    // progressEvery is in clock seconds and, unlike the timers above, is not scaled.
    positionTimer = loop.scheduleTimer(fromSeconds(*options.progressEvery), true, [state] {
      // None while the player cannot tell its time (a real player in the
      // middle of a seek): "pos" would say 0.
      if (state->player && std::isfinite(state->player->currentTime()))
        state->emit({{"event", "progress"}});
    });
  }
  Timer forTimer;
  if (options.forSeconds) {
    // forSeconds is measured by the run's clock, unscaled, unlike the end check and the limit.
    forTimer = loop.scheduleTimer(fromSeconds(*options.forSeconds), false,
                                  [state] { state->finish(std::nullopt); });
  }
  const double limit = static_cast<double>(options.realTimeLimit.count());
  // The limit is in real seconds and converted the same way: 300 s at factor 4 is due after 1200
  // clock seconds.
  Timer limitTimer = loop.scheduleTimer(fromSeconds(limit * realSecond), false, [state, limit] {
    state->finish("gave up after " + std::to_string(static_cast<int>(limit)) + " s of real time");
  });

  // Runs until the loop is stopped, which finish() does.
  loop.run();

  // After the loop, the session and every timer are stopped and the state is closed, so tasks
  // still queued find nothing to do.
  session->stop();
  endCheck.invalidate();
  progressTimer.invalidate();
  positionTimer.invalidate();
  forTimer.invalidate();
  limitTimer.invalidate();
  state->actionTimer.invalidate();
  state->closed = true;
  // The content is paused through the host's player, so playback does not go on after the result
  // is returned.
  if (state->player) state->player->contentPlayer()->pause();
  return std::move(state->outcome);
}

}  // namespace telvora::testkit
