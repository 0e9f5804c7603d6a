#include "testkit/SessionRun.hpp"

#include <telvora/SessionEvent.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/Clock.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/View.hpp>

#include "platform/player/SimulatedPlayer.hpp"
#include "testkit/ObservedPlayer.hpp"

#include <any>
#include <cmath>

namespace telvora::testkit {
namespace {

using Json = nlohmann::ordered_json;

// Milliseconds are enough for people and programs reading the events.
double rounded(double seconds) {
  return std::isfinite(seconds) ? std::round(seconds * 1000) / 1000 : 0;
}

template <class T>
Json orNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json describe(const SessionEvent& event) {
  switch (event.kind) {
    case SessionEvent::Kind::timedEvent:
      return {{"event", "timedEvent"},
              {"type", event.eventType},
              {"duration", orNull(event.duration)},
              {"maxPods", orNull(event.maxPods)},
              {"vastURL", orNull(event.vastURL)},
              {"timeToNextAdd", orNull(event.timeToNextAdd)}};
    case SessionEvent::Kind::breakStarted:
      return {{"event", "breakStarted"},
              {"preroll", event.preroll},
              {"targetDuration", event.targetDuration}};
    case SessionEvent::Kind::breakEnded:
      return {{"event", "breakEnded"}};
    case SessionEvent::Kind::adStarted:
      return {{"event", "adStarted"}, {"duration", event.adDuration}};
    case SessionEvent::Kind::adCompleted:
      return {{"event", "adCompleted"}};
    case SessionEvent::Kind::adSkipped:
      return {{"event", "adSkipped"}};
    case SessionEvent::Kind::adClosed:
      return {{"event", "adClosed"}};
    case SessionEvent::Kind::viewShown:
      return {{"event", "viewShown"}, {"view", event.view}};
    case SessionEvent::Kind::viewRemoved:
      return {{"event", "viewRemoved"}, {"view", event.view}};
  }
  return {{"event", "unknown"}};
}

// What the run's callbacks share. They hold it, not the run's stack, so a
// callback that comes late (a task still queued when the run is over) finds
// it closed and does nothing.
struct RunState {
  SessionRun::Listener listener;
  RunOutcome outcome;
  ClockDuration start{};
  std::shared_ptr<SimulatedPlayer> player;
  std::string lastDebugText;
  bool inBreak = false;
  bool closed = false;

  double now() const { return toSeconds(RunLoop::main().now() - start); }
  double position() const { return player ? rounded(player->currentTime()) : 0; }

  void emit(const Json& fields) {
    if (closed) return;
    Json event = {{"t", rounded(now())}, {"pos", position()}};
    for (const auto& [key, value] : fields.items())
      event[key] = value;
    if (fields["event"] == "breakStarted") inBreak = true;
    if (fields["event"] == "breakEnded") inBreak = false;
    outcome.events.push_back(event);
    if (listener) listener(event);
  }

  void finish(std::optional<std::string> error) {
    if (closed) return;
    if (error && !outcome.error) {
      outcome.error = *error;
      emit({{"event", "error"}, {"message", *error}});
    }
    emit({{"event", "sessionEnded"}});
    closed = true;
    RunLoop::main().stop();
  }
};

}  // namespace

RunOutcome SessionRun::run(const RunOptions& options, const Listener& listener,
                           const ProgressListener& progress) {
  RunLoop& loop = RunLoop::main();
  std::shared_ptr<Clock> clock = options.clock;
  if (!clock) clock = std::make_shared<ScaledClock>(options.speed);
  loop.setClock(clock);
  auto state = std::make_shared<RunState>();
  state->listener = listener;
  state->start = loop.now();
  TelvoraLogs::clearLogs();

  NotificationCenter& center = NotificationCenter::defaultCenter();
  const auto debugObservation = center.addObserver(
      std::string(TelvoraSession::updeteDebugInfo), [state](const Notification& notification) {
        const auto found = notification.userInfo.find(std::string(TelvoraLogs::userInfoKey));
        if (found == notification.userInfo.end()) return;
        const auto* text = std::any_cast<std::string>(&found->second);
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
        state->finish(message);
      });

  SDKConfig identity("telvora-tool", "telvora", "play",
                     options.config ? std::nullopt : std::optional<std::string>(options.configURL),
                     options.config, std::nullopt);
  auto session = TelvoraSession::create(identity, [] {});
  session->setProxyPort(options.proxyPort);
  session->setEventHandler([state](const SessionEvent& event) { state->emit(describe(event)); });
  session->prepareURL(options.contentURL, [state, session](TelvoraSession::URLResult result) {
    if (!result) {
      state->finish(std::string(TelvoraSession::describe(result.error())) + ": " + result.detail());
      return;
    }
    state->player = SimulatedPlayer::create();
    auto observed =
        std::make_shared<ObservedPlayer>(state->player, [state](const std::string& event) {
          state->emit({{"event", event}});
        });
    session->player =
        std::make_shared<TelvoraAVPlayer>(observed, std::make_shared<View>(Rect{0, 0, 640, 360}));
    session->start();
    state->player->load(result.value());
    state->player->play();  // the host's own call, not the library's
  });

  // The end of on-demand content, checked ten times a second of real time.
  const auto* scaled = dynamic_cast<const ScaledClock*>(clock.get());
  const double realSecond = scaled ? scaled->factor() : 1;  // clock seconds
  Timer endCheck = loop.scheduleTimer(fromSeconds(0.1 * realSecond), true, [state] {
    if (state->player && state->player->ended()) {
      state->outcome.reachedEnd = true;
      state->finish(std::nullopt);
    }
  });
  Timer progressTimer;
  if (progress) {
    progressTimer = loop.scheduleTimer(fromSeconds(0.5 * realSecond), true, [state, progress] {
      RunProgress look;
      look.t = state->now();
      look.position = state->position();
      look.nextBreak = TelvoraLogs::shared()->nextQueTime();
      look.adsReady = TelvoraLogs::shared()->cashedAds();
      look.inBreak = state->inBreak;
      progress(look);
    });
  }
  Timer forTimer;
  if (options.forSeconds) {
    forTimer = loop.scheduleTimer(fromSeconds(*options.forSeconds), false,
                                  [state] { state->finish(std::nullopt); });
  }
  const double limit = static_cast<double>(options.realTimeLimit.count());
  Timer limitTimer = loop.scheduleTimer(fromSeconds(limit * realSecond), false, [state, limit] {
    state->finish("gave up after " + std::to_string(static_cast<int>(limit)) + " s of real time");
  });

  loop.run();

  session->stop();
  endCheck.invalidate();
  progressTimer.invalidate();
  forTimer.invalidate();
  limitTimer.invalidate();
  state->closed = true;
  if (state->player) state->player->pause();
  return std::move(state->outcome);
}

}  // namespace telvora::testkit
