#include "sim/kit/SimRun.hpp"

#include <telvora/ConfigCoding.hpp>
#include <telvora/TelvoraLogs.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/platform/Application.hpp>
#include <telvora/platform/Button.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/ReferenceAdSdk.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/View.hpp>
#include "ads/AdPodPlayer.hpp"
#include "adsdk/ClockAdMedia.hpp"

#include <telvora/platform/AdView.hpp>
#include "scheduling/TelvoraScheduler.hpp"
#include "session/TelvoraSessionTestPeer.hpp"
#include "sim/kit/MemoryNet.hpp"
#include "sim/kit/MemoryProxy.hpp"
#include "sim/kit/WatchedPlayer.hpp"
#include "testkit/VastDocuments.hpp"
#include "testkit/player/SimulatedPlayer.hpp"
#include "views/CloseView.hpp"
#include "views/PodCountdownView.hpp"
#include "views/PreAdNoticeView.hpp"
#include "views/SkipView.hpp"
#include "views/ViewsManager.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <set>
#include <sstream>

namespace telvora::sim {
namespace {

constexpr double kStep = 0.1;
constexpr double kSlack = 1.0;
constexpr std::size_t kTraceLines = 400;
const std::string kOrigin = "origin.sim";
const std::string kAds = "ads.sim";
// Where the ads' tracking requests go.
const std::string kTracker = "track.sim";
const std::string kTracking = "http://track.sim/track";
const std::string kContentURL = "http://origin.sim/s/master.m3u8";

std::string join(const std::vector<std::int64_t>& numbers) {
  std::string text;
  for (std::size_t i = 0; i < numbers.size(); ++i)
    text += (i ? "," : "") + std::to_string(numbers[i]);
  return text;
}

std::vector<std::int64_t> numbersOf(const std::string& text) {
  std::vector<std::int64_t> numbers;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    if (!item.empty()) numbers.push_back(std::stoll(item));
  }
  return numbers;
}

// The first button in `view`'s tree.
std::shared_ptr<Button> buttonIn(const std::shared_ptr<View>& view) {
  if (auto button = std::dynamic_pointer_cast<Button>(view)) return button;
  for (const auto& child : view->subviews()) {
    if (auto button = buttonIn(child)) return button;
  }
  return nullptr;
}

std::string describe(const SessionEvent& event) {
  std::ostringstream out;
  switch (event.kind) {
    case SessionEvent::Kind::timedEvent:
      out << event.eventType;
      if (event.duration) out << " d=" << *event.duration;
      if (event.timeToNextAd) out << " t=" << *event.timeToNextAd;
      break;
    case SessionEvent::Kind::breakStarted:
      out << (event.preroll    ? "prerollStarted "
              : event.postroll ? "postrollStarted "
                               : "breakStarted ")
          << event.targetDuration << " " << event.source;
      if (event.breakId) out << " " << *event.breakId;
      break;
    case SessionEvent::Kind::breakEnded:
      out << "breakEnded";
      break;
    case SessionEvent::Kind::adStarted:
      out << "adStarted " << event.adDuration;
      break;
    case SessionEvent::Kind::adCompleted:
      out << "adCompleted";
      break;
    case SessionEvent::Kind::adFailed:
      out << "adFailed";
      break;
    case SessionEvent::Kind::adSkipped:
      out << "adSkipped";
      break;
    case SessionEvent::Kind::adClosed:
      out << "adClosed";
      break;
    case SessionEvent::Kind::adStopped:
      out << "adStopped";
      break;
    case SessionEvent::Kind::viewShown:
      out << event.view << "+";
      break;
    case SessionEvent::Kind::viewRemoved:
      out << event.view << "-";
      break;
    case SessionEvent::Kind::viewAnnounced:
      out << event.view << " \"" << event.text << "\"";
      break;
    case SessionEvent::Kind::playlistRead:
      out << "playlist " << event.playlistTarget << " "
          << (event.playlistKind == SessionEvent::PlaylistKind::master ? "master" : "media")
          << " cues=" << event.cuePointCount;
      break;
    case SessionEvent::Kind::contentEnded:
      out << "contentEnded";
      break;
    case SessionEvent::Kind::beacon:
      out << "beacon " << event.beaconKind << " " << event.beaconStatus << " #" << event.attempt;
      if (event.httpStatus) out << " " << *event.httpStatus;
      break;
  }
  return out.str();
}

class Run {
 public:
  Run(const Scenario& scenario, std::shared_ptr<ManualClock> clock)
      : scenario_(scenario), clock_(std::move(clock)), net_(MemoryNet::create()) {}

  Report play();

 private:
  using Peer = TelvoraSessionTestPeer;

  double now() const { return toSeconds(clock_->now()) - scenario_.clockStart; }
  void note(const std::string& line);
  void fail(const std::string& what);
  bool failed() const { return report_.violation.has_value(); }

  void serve();
  void answerAdTag(MemoryNet::Respond respond);
  void answerInterstitial(const std::string& path, MemoryNet::Respond respond);
  void answerTracking(const HttpRequest& request, MemoryNet::Respond respond);
  const InterstitialPlan* planOf(const std::string& id) const;
  void interstitialStarted(const std::string& id);
  void interstitialEnded();
  void checkSeekIntoInterstitial(double from, double to);
  void prepare();
  void onEvent(const SessionEvent& event);
  void doSteps();
  void doStep(const ViewerStep& step);
  void hostStop(const char* why);
  void trackBreak();
  void checkRangePlayedOnce();
  // Content played, as the checks count it, and the rules of the section.
  void countPlayed();
  void checkSpacing(const SessionEvent& event);
  void checkAdCap();
  void checkLanding();
  void check();
  void checkStopped();
  void finish();

  const Scenario& scenario_;
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<MemoryNet> net_;
  std::shared_ptr<Config> config_;
  std::shared_ptr<TelvoraSession> session_;
  std::shared_ptr<SimulatedPlayer> player_;
  std::shared_ptr<WatchedPlayer> watched_;
  std::shared_ptr<View> video_ = std::make_shared<View>(Rect{0, 0, 640, 360});
  Report report_;
  std::deque<std::string> trace_;
  std::size_t adRequests_ = 0;
  std::size_t mediaMade_ = 0;
  std::optional<int> proxyPort_;
  std::string playerURL_;

  // The host.
  bool stopped_ = false;    // the host called stop() and not start() since
  bool left_ = false;       // the host has left the screen: the run is over
  bool hostEnded_ = false;  // the host ended what played, in this step
  // Each viewer step: not yet armed, waiting (for its time, or for an ad to
  // start and then its offset), or done.
  struct StepState {
    std::optional<std::size_t> adsSeen;  // ads started when it began to wait for one
    std::optional<double> due;
    bool done = false;
  };
  std::vector<StepState> steps_;

  // What the checks follow.
  std::size_t adsStarted_ = 0;
  bool adPlaying_ = false;
  bool inBreak_ = false;
  std::uint64_t breakNumber_ = 0;
  const TelvoraScheduler* breakScheduler_ = nullptr;  // a new one counts anew
  double breakBegan_ = 0;
  double breakTarget_ = 0;
  std::int64_t breakMaxPods_ = 0;
  std::int64_t breakAds_ = 0;
  double breakAdTime_ = 0;  // played by the ads that have ended
  double adBegan_ = 0;
  bool hostPlayedDuringAd_ = false;
  bool hostPlayedDuringBreak_ = false;
  std::optional<double> noticeSince_;
  // The cue ranges (by their first segment) a break has started in.
  std::set<std::int64_t> rangesPlayed_;
  // Interstitials: the breaks each has started, the one on screen and where
  // the content must stand after it, the viewer's last seek, and one a seek
  // landed in that must play.
  std::map<std::string, int> interstitialBreaks_;
  std::optional<std::string> interstitialOn_;
  std::vector<double> resumeExpected_;  // where it may stand: any of these
  bool viewerActedInBreak_ = false;
  struct Seek {
    double at, from, to;
  };
  std::optional<Seek> lastSeek_;
  double lastInterstitialEnd_ = 0;
  double lastBreakEndAt_ = -1;
  bool seekMadeChain_ = false;  // the last marked break was one a seek made due
  bool seekChain_ = false;      // the last interstitial was one a seek made due
  double seekChainAfter_ = 0;   // the seek came after this
  std::optional<std::pair<std::string, double>> mustPlay_;  // ID, by when
  // Seconds of content played (normal playback only) and the jumps the
  // position made otherwise (seeks, resumes), which the library may count
  // a little of; at each break's start and end; at each ad's start.
  double played_ = 0;
  std::optional<std::pair<double, double>> lastLook_;  // position, clock
  int jumps_ = 0;
  std::optional<std::pair<double, int>> lastBreakEnd_;  // played, jumps then
  std::vector<double> breakStarts_;
  std::vector<double> adStarts_;
  bool postrollSeen_ = false;
  // A break a viewer's seek made due: the content must stand at the seek's
  // target after it, unless the viewer did something meanwhile.
  std::optional<double> landAt_;
  bool viewerActedSinceLanding_ = false;
};

void Run::note(const std::string& line) {
  char at[32];
  std::snprintf(at, sizeof at, "%8.2f ", now());
  trace_.push_back(at + line);
  if (trace_.size() > kTraceLines) trace_.pop_front();
}

void Run::fail(const std::string& what) {
  if (failed()) return;
  report_.violation = what;
  report_.at = now();
  note("VIOLATION: " + what);
}

void Run::serve() {
  net_->serve(kOrigin, [this](const HttpRequest& request, MemoryNet::Respond respond) {
    const std::string path = MemoryNet::targetOf(request.url);
    MemoryNet::Answer answer;
    answer.delay = 0.02;
    answer.contentType = std::string(testkit::kPlaylistType);
    const auto [first, end] = testkit::segmentWindow(scenario_.stream, toSeconds(clock_->now()));
    const std::optional<std::string> playlist =
        path.starts_with("/s/")
            ? testkit::playlistText(scenario_.stream, path.substr(3), first, end)
            : std::nullopt;
    if (playlist) {
      answer.body = *playlist;
    } else if (path.starts_with("/s/seg/")) {
      const std::int64_t number = std::atoll(path.c_str() + 7);
      answer.contentType = "video/mp2t";
      if (number < end) {
        answer.body = std::string(scenario_.stream.segmentBytes, 'x');
      } else {
        answer.status = 404;
      }
    } else {
      answer.status = 404;
    }
    respond(std::move(answer));
  });
  net_->serve(kTracker, [this](const HttpRequest& request, MemoryNet::Respond respond) {
    answerTracking(request, std::move(respond));
  });
  net_->serve(kAds, [this](const HttpRequest& request, MemoryNet::Respond respond) {
    const std::string path = MemoryNet::targetOf(request.url);
    if (path.starts_with("/asset/") || path.starts_with("/list/")) {
      answerInterstitial(path, std::move(respond));
      return;
    }
    if (path.starts_with("/tag/")) {
      answerAdTag(std::move(respond));
      return;
    }
    MemoryNet::Answer answer;
    answer.delay = 0.05;
    answer.contentType = "application/xml";
    if (path == "/vmap.xml") {
      answer.status = scenario_.vmapDocument.empty() ? 404 : scenario_.vmapStatus;
      answer.delay = scenario_.vmapDelay;
      answer.body = scenario_.vmapDocument;
      respond(std::move(answer));
      return;
    }
    if (path.starts_with("/inline?ads=")) {
      answer.body = testkit::vastResponse(numbersOf(path.substr(12)), kTracking);
    }  // tracking: an empty 200
    respond(std::move(answer));
  });
}

void Run::answerTracking(const HttpRequest& request, MemoryNet::Respond respond) {
  MemoryNet::Answer answer;
  answer.delay = 0.05;
  const auto& down = scenario_.trackerDown;
  if (down && now() >= down->first && now() < down->second) {
    answer.error = HttpErrorCode::cannotConnect;
  } else {
    report_.beacons.push_back({now(), MemoryNet::targetOf(request.url)});
  }
  respond(std::move(answer));
}

void Run::answerAdTag(MemoryNet::Respond respond) {
  const AdAnswer& plan = scenario_.adAnswers[adRequests_++ % scenario_.adAnswers.size()];
  MemoryNet::Answer answer;
  answer.delay = plan.delay;
  answer.contentType = "application/xml";
  switch (plan.kind) {
    case AdAnswer::Kind::ads:
      answer.body = testkit::vastResponse(plan.durations, kTracking);
      break;
    case AdAnswer::Kind::empty:
      answer.body = testkit::vastResponse({});
      break;
    case AdAnswer::Kind::error:
      answer.status = 500;
      break;
    case AdAnswer::Kind::garbage:
      // Bytes that are no document, or an ad the SDK cannot play.
      answer.body = plan.durations.size() % 2
                        ? std::string("\x89PNG\r\n<Ad <<<")
                        : "<VAST><Ad id=\"x\"><InLine><Creatives><Creative><Linear><Duration>"
                          "00:00:10</Duration></Linear></Creative></Creatives></InLine></Ad>";
      break;
    case AdAnswer::Kind::wrapper:
      answer.body = testkit::wrapperResponse("http://ads.sim/inline?ads=" + join(plan.durations));
      break;
    case AdAnswer::Kind::vmap:
      answer.body = scenario_.vmapDocument;
      break;
  }
  note("ad server answers request " + std::to_string(adRequests_));
  respond(std::move(answer));
}

const InterstitialPlan* Run::planOf(const std::string& id) const {
  for (const InterstitialPlan& plan : scenario_.interstitials)
    if (plan.id == id) return &plan;
  return nullptr;
}

// The ad server's HLS assets ("/asset/12s.m3u8" and their segments) and
// asset lists ("/list/ID.json", answered as the interstitial's plan says).
void Run::answerInterstitial(const std::string& path, MemoryNet::Respond respond) {
  MemoryNet::Answer answer;
  answer.delay = 0.05;
  if (path.starts_with("/asset/seg/")) {
    answer.contentType = "video/mp2t";
    answer.body = "segment";
  } else if (path.starts_with("/asset/")) {
    const double seconds = std::atof(path.c_str() + 7);
    if (seconds > 0) {
      answer.contentType = std::string(testkit::kPlaylistType);
      answer.body = testkit::assetPlaylistText(seconds);
    } else {
      answer.status = 404;
    }
  } else {
    const std::string id = path.substr(6, path.find(".json") - 6);
    const InterstitialPlan* plan = planOf(id);
    answer.contentType = "application/json";
    if (!plan) {
      answer.status = 404;
    } else if (plan->assets == InterstitialPlan::Assets::failedList) {
      answer.status = 404;
    } else if (plan->assets == InterstitialPlan::Assets::garbage) {
      answer.body = "{\"ASSETS\": [{\"URI\": ";
    } else if (plan->assets == InterstitialPlan::Assets::emptyList) {
      answer.body = "{\"ASSETS\": []}";
    } else {
      if (plan->assets == InterstitialPlan::Assets::slowList) answer.delay = 12;
      std::string assets;
      for (const std::int64_t seconds : plan->durations) {
        const std::string uri = seconds > 0 ? "/asset/" + std::to_string(seconds) + "s.m3u8"
                                            : std::string("/asset/missing.m3u8");
        assets += std::string(assets.empty() ? "" : ", ") + "{\"URI\": \"" + uri +
                  "\", \"DURATION\": " + std::to_string(seconds) + "}";
      }
      answer.body = "{\"ASSETS\": [" + assets + "]}";
    }
  }
  respond(std::move(answer));
}

void Run::prepare() {
  rangesPlayed_.clear();  // the content prepared again is a stream of its own
  interstitialBreaks_.clear();
  session_->prepareURL(kContentURL, [this](TelvoraSession::URLResult result) {
    if (!result) {
      fail("prepareURL failed: " + result.detail());
      return;
    }
    proxyPort_ = session_->proxyPort();
    note("prepared " + result.value());
    session_->start();
    stopped_ = false;
    playerURL_ = result.value();
    player_->load(result.value());
    player_->play();
    watched_->hostPlayed();
  });
}

Report Run::play() {
  serve();
  auto decoded = decodeConfig(scenario_.config);
  if (!decoded) {
    fail("the scenario's configuration does not decode: " + decoded.detail());
    return report_;
  }
  config_ = decoded.value();
  PlatformServices services;
  services.http = net_;
  AdMediaFactory media;
  if (!scenario_.adMedia.empty()) {
    media = [this](const LinearAd& ad, const AdsRenderingSettings& settings,
                   const std::shared_ptr<AdDisplayContainer>& container) {
      const testkit::AdMediaPlan plan = scenario_.adMedia[mediaMade_++ % scenario_.adMedia.size()];
      return testkit::makePlannedAdMedia(makeClockAdMedia(ad, settings, container, net_), plan);
    };
  }
  services.adSdk = std::make_shared<ReferenceAdSdk>(net_, std::move(media));
  services.makeProxy = MemoryProxy::factory(net_);
  SDKConfig identity("sim", "sim", "sim", std::nullopt, config_, std::nullopt);
  session_ = TelvoraSession::create(
      identity,
      [this] {
        note("host: the close callback; the host stops and leaves");
        hostStop("close");
        left_ = true;
      },
      services);
  session_->setProxyPort(0);
  session_->setEventHandler([this](const SessionEvent& event) { onEvent(event); });
  player_ = SimulatedPlayer::create(net_);
  watched_ = std::make_shared<WatchedPlayer>(player_);
  session_->player = std::make_shared<TelvoraAVPlayer>(watched_, video_);
  prepare();

  RunLoop& loop = RunLoop::main();
  while (!failed() && !left_ && now() < scenario_.duration) {
    hostEnded_ = false;
    doSteps();
    loop.runFor(fromSeconds(kStep));
    loop.runUntilIdle();
    ++report_.steps;
    check();
    if (!stopped_ && player_->ended()) {
      report_.contentEnded = true;
      note("host: the content has ended; the host stops and leaves");
      hostStop("end");
      left_ = true;
    }
  }
  if (noticeSince_) report_.longestNotice = std::max(report_.longestNotice, now() - *noticeSince_);
  report_.adRequests = adRequests_;
  report_.passedOver = TelvoraLogs::shared()->passedOver();
  finish();
  report_.trace.assign(trace_.begin(), trace_.end());
  return report_;
}

void Run::doSteps() {
  steps_.resize(scenario_.viewer.size());
  for (std::size_t i = 0; i < steps_.size() && !left_; ++i) {
    const ViewerStep& step = scenario_.viewer[i];
    StepState& state = steps_[i];
    if (state.done || now() < step.at) continue;
    if (step.afterAdStart) {
      if (!state.adsSeen) state.adsSeen = adsStarted_;
      if (!state.due || now() < *state.due) continue;  // `due` is set when an ad starts
    }
    state.done = true;
    doStep(step);
  }
}

void Run::doStep(const ViewerStep& step) {
  note(std::string("viewer: ") + toString(step.kind) +
       (step.kind == ViewerStep::Kind::seek ? " " + std::to_string(step.value) : ""));
  if (interstitialOn_) viewerActedInBreak_ = true;
  viewerActedSinceLanding_ = true;
  const auto tapOn = [this](auto found, int taps) {
    for (const auto& child : video_->subviews()) {
      if (!found(child)) continue;
      if (auto button = buttonIn(child)) {
        for (int i = 0; i < taps; ++i)
          button->tap();
      }
      return;
    }
    note("  (no such button on screen)");
  };
  const auto isSkip = [](const std::shared_ptr<View>& v) {
    return std::dynamic_pointer_cast<SkipView>(v) != nullptr;
  };
  const auto isClose = [](const std::shared_ptr<View>& v) {
    return std::dynamic_pointer_cast<CloseView>(v) != nullptr;
  };
  switch (step.kind) {
    case ViewerStep::Kind::pause:
      player_->pause();
      break;
    case ViewerStep::Kind::play:
      player_->play();
      watched_->hostPlayed();
      hostPlayedDuringAd_ = true;
      hostPlayedDuringBreak_ = true;
      break;
    case ViewerStep::Kind::seek: {
      const double from = player_->currentTime();
      player_->seek(step.value);
      lastSeek_ = Seek{now(), from, player_->currentTime()};
      checkSeekIntoInterstitial(from, player_->currentTime());
      break;
    }
    case ViewerStep::Kind::skip:
      tapOn(isSkip, 1);
      break;
    case ViewerStep::Kind::doubleSkip:
      tapOn(isSkip, 2);
      break;
    case ViewerStep::Kind::close:
      tapOn(isClose, 1);
      break;
    case ViewerStep::Kind::doubleClose:
      tapOn(isClose, 2);
      break;
    case ViewerStep::Kind::foreground:
      NotificationCenter::defaultCenter().post(Application::willEnterForegroundNotification);
      break;
    case ViewerStep::Kind::stop:
      hostStop("stop");
      break;
    case ViewerStep::Kind::start:
      hostEnded_ = true;  // a new ad player ends a break the old one played
      session_->start();
      stopped_ = false;
      if (player_->failure() && !playerURL_.empty()) {
        // The stream broke while the proxy was stopped: the host loads it
        // again, as after any playback error.
        note("host: the content failed meanwhile; the host loads it again");
        player_->load(playerURL_);
        player_->play();
        watched_->hostPlayed();
      }
      break;
    case ViewerStep::Kind::prepareAgain:
      hostEnded_ = true;
      postrollSeen_ = false;  // a new stream has a post-roll of its own
      prepare();
      break;
    case ViewerStep::Kind::rate:
      player_->setRate(static_cast<float>(step.value));
      break;
    case ViewerStep::Kind::switchVariant:
      if (!player_->switchVariant()) note("  (no variant to switch to)");
      break;
  }
}

void Run::hostStop(const char* why) {
  hostEnded_ = true;
  session_->stop();
  stopped_ = true;
  note(std::string("host: stop() (") + why + ")");
}

void Run::onEvent(const SessionEvent& event) {
  note(describe(event));
  // A playlist the proxy handed over just before stop() is still read
  // after it: a report, not an act.
  if (stopped_ && event.kind != SessionEvent::Kind::viewRemoved &&
      event.kind != SessionEvent::Kind::breakEnded &&
      event.kind != SessionEvent::Kind::playlistRead) {
    fail("the library acted after stop(): " + describe(event));
  }
  switch (event.kind) {
    case SessionEvent::Kind::breakStarted: {
      Report::Break seen;
      seen.at = now();
      seen.position = player_->currentTime();
      seen.preroll = event.preroll;
      seen.target = event.targetDuration;
      report_.breaks.push_back(seen);
      hostPlayedDuringBreak_ = false;
      if (!scenario_.rules.replayAfterSeekBack) checkRangePlayedOnce();
      if (event.source == "interstitial" && event.breakId) interstitialStarted(*event.breakId);
      checkSpacing(event);
      break;
    }
    case SessionEvent::Kind::contentEnded:
      trackBreak();
      if (inBreak_) fail("the content's end was told under a break");
      break;
    case SessionEvent::Kind::adStarted:
      trackBreak();
      if (const auto scheduler = Peer::scheduler(*session_)) {
        const AdBreak& current = scheduler->currentBreak();
        note("  break " + std::to_string(scheduler->breakNumber()) + " " +
             std::string(toString(current.source)) + " " + std::string(toString(current.phase)) +
             ", " + std::to_string(current.adsLeft) + " ads and " +
             std::to_string(current.secondsLeft) + " s left");
      }
      if (adPlaying_) fail("an ad started while another played");
      checkAdCap();
      adPlaying_ = true;
      ++adsStarted_;
      ++report_.ads;
      for (std::size_t i = 0; i < steps_.size(); ++i) {
        StepState& state = steps_[i];
        if (state.adsSeen && !state.due && adsStarted_ > *state.adsSeen)
          state.due = now() + scenario_.viewer[i].offset;
      }
      adBegan_ = now();
      hostPlayedDuringAd_ = false;
      if (!report_.breaks.empty()) ++report_.breaks.back().adsStarted;
      if (inBreak_) {
        ++breakAds_;
        if (breakAds_ > breakMaxPods_) {
          fail("a break started ad " + std::to_string(breakAds_) + " of " +
               std::to_string(breakMaxPods_));
        }
        if (breakAdTime_ > breakTarget_ + 0.1) {
          fail("a break's ads before the last played " + std::to_string(breakAdTime_) + " s of " +
               std::to_string(breakTarget_));
        }
      } else {
        fail("an ad started outside a break");
      }
      break;
    case SessionEvent::Kind::adCompleted:
    case SessionEvent::Kind::adFailed:
    case SessionEvent::Kind::adSkipped:
    case SessionEvent::Kind::adClosed:
    case SessionEvent::Kind::adStopped:
      // Only an ad that plays can complete: never one that failed, or one
      // that never started.
      if (event.kind == SessionEvent::Kind::adCompleted && !adPlaying_ && !hostEnded_)
        fail("an ad was reported completed that was not playing");
      if (!report_.breaks.empty()) {
        if (event.kind == SessionEvent::Kind::adCompleted) ++report_.breaks.back().adsCompleted;
        if (event.kind == SessionEvent::Kind::adSkipped) ++report_.breaks.back().adsSkipped;
        if (event.kind == SessionEvent::Kind::adFailed) ++report_.breaks.back().adsFailed;
      }
      if (adPlaying_ && inBreak_) breakAdTime_ += now() - adBegan_;
      adPlaying_ = false;
      break;
    case SessionEvent::Kind::timedEvent:
      ++report_.timedEvents;
      break;
    case SessionEvent::Kind::viewShown:
      if (event.view == "notice" && !noticeSince_) noticeSince_ = now();
      break;
    case SessionEvent::Kind::viewRemoved:
      if (event.view == "notice" && noticeSince_) {
        report_.longestNotice = std::max(report_.longestNotice, now() - *noticeSince_);
        noticeSince_.reset();
      }
      break;
    case SessionEvent::Kind::breakEnded:
      // Only the host may end a break under an ad that plays.
      if (adPlaying_ && !hostEnded_) fail("a break ended under an ad that played");
      adPlaying_ = false;
      if (interstitialOn_) interstitialEnded();
      checkLanding();
      lastBreakEnd_ = {played_, jumps_};
      lastBreakEndAt_ = now();
      break;
    default:
      break;
  }
}

// A break the stream marks starts once in each marked range, however long
// the playhead stands in it and wherever it goes back to (a seek, a pause in
// a live window): the range is the one holding the segment being played.
// Streams whose media sequence starts over number their segments twice and
// are left out.
void Run::checkRangePlayedOnce() {
  const auto scheduler = Peer::scheduler(*session_);
  if (!scheduler || scheduler->currentBreak().source != AdBreak::Source::cue) return;
  if (scenario_.stream.restartsAt >= 0) return;
  // The breaks a seek made due play where the viewer landed, one after
  // another, whichever ranges they stand for (the placed breaks' own rules
  // keep each to once).
  const bool chained = now() - lastBreakEndAt_ < 1e-6;
  seekMadeChain_ = (chained && seekMadeChain_) || (lastSeek_ && now() - lastSeek_->at < 1.5);
  if (seekMadeChain_) return;
  const SegmentWindow::Segment* segment = player_->window().at(player_->currentTime());
  if (!segment) return;
  const std::size_t name = segment->url.rfind("/seg/");
  if (name == std::string::npos) return;
  const std::int64_t number = std::atoll(segment->url.c_str() + name + 5);
  // Ranges may overlap: the break is the first unplayed range's that holds
  // the segment.
  std::optional<std::int64_t> holding;
  for (const testkit::CueBreak& cue : scenario_.stream.cueBreaks) {
    if (number < cue.firstSegment || number >= cue.firstSegment + cue.segments) continue;
    if (rangesPlayed_.insert(cue.firstSegment).second) return;
    holding = cue.firstSegment;
  }
  if (holding) fail("the range marked at segment " + std::to_string(*holding) + " played twice");
}

// An interstitial marked ONCE plays once; on demand, where the content stands
// after one is known for those whose resume point the plan fixes.
void Run::interstitialStarted(const std::string& id) {
  const int times = ++interstitialBreaks_[id];
  if (mustPlay_ && mustPlay_->first == id) mustPlay_.reset();
  interstitialOn_ = id;
  viewerActedInBreak_ = false;
  resumeExpected_.clear();
  const InterstitialPlan* plan = planOf(id);
  if (!plan) return;
  if (plan->once && times > 1) fail("interstitial " + id + ", marked ONCE, played again");
  if (scenario_.stream.live || plan->pre || plan->post) return;
  const bool shared = std::any_of(scenario_.interstitials.begin(), scenario_.interstitials.end(),
                                  [plan](const InterstitialPlan& other) {
                                    return &other != plan && other.start == plan->start;
                                  });
  if (shared) return;
  // The breaks a seek made due play one after another, under one cover: the
  // landing holds for each in the chain, and a seek made before the chain's
  // first (under a pre-roll, say) counts for all of them.
  const bool chained = now() - lastInterstitialEnd_ < 0.1;
  if (!chained) seekChainAfter_ = lastInterstitialEnd_;
  const bool sought = (chained && seekChain_) || (lastSeek_ && now() - lastSeek_->at < 1.5);
  seekChain_ = sought;
  // A seek across one that the seek policy plays (any but "none"; under any
  // policy one that may not be jumped over) lands on the target (one into
  // its own range resumes after it). The seek may have come under an
  // earlier break, the interstitial waiting for that to end.
  const bool played = scenario_.rules.seekPolicy != "none" || plan->restrictJump;
  const bool jumped = lastSeek_ && lastSeek_->at >= seekChainAfter_ && played &&
                      lastSeek_->from < plan->start && plan->start <= lastSeek_->to &&
                      !(plan->resumeOffset && *plan->resumeOffset > 0 &&
                        lastSeek_->to < plan->start + *plan->resumeOffset);
  const double length =
      static_cast<double>(scenario_.stream.segmentCount) * scenario_.stream.segmentSeconds;
  std::vector<double> expected;
  if (sought) {
    if (jumped) expected = {lastSeek_->to};
  } else if (plan->assets == InterstitialPlan::Assets::missing) {
    expected = {plan->start};
  } else if (plan->assets == InterstitialPlan::Assets::uri && plan->resumeOffset &&
             !plan->playoutLimit) {
    // An asset whose media fail moves the content on by nothing.
    expected = {plan->start + *plan->resumeOffset};
    if (!scenario_.adMedia.empty()) expected.push_back(plan->start);
  }
  if (!sought && jumped && !expected.empty()) expected.push_back(lastSeek_->to);
  if (std::all_of(expected.begin(), expected.end(),
                  [length](double at) { return at >= 0 && at < length - 1; }))
    resumeExpected_ = std::move(expected);
}

void Run::interstitialEnded() {
  const std::string id = *interstitialOn_;
  interstitialOn_.reset();
  lastInterstitialEnd_ = now();
  if (resumeExpected_.empty() || viewerActedInBreak_ || hostEnded_ || stopped_) return;
  const double position = player_->currentTime();
  // A tick notices a seek up to a polling interval late: the content may
  // have played on from the target until then.
  if (std::none_of(resumeExpected_.begin(), resumeExpected_.end(),
                   [position](double at) { return std::fabs(position - at) <= 1.25; })) {
    fail("after interstitial " + id + " the content stands at " + std::to_string(position) +
         " s, not at " + std::to_string(resumeExpected_.front()) + " s");
  }
}

// A seek on demand that lands inside the range of an interstitial that may
// not be skipped plays it: the content never plays on from there first.
void Run::checkSeekIntoInterstitial(double from, double to) {
  const auto scheduler = Peer::scheduler(*session_);
  if (scenario_.stream.live || stopped_ || inBreak_ || !scheduler ||
      scheduler->videoType() != VideoType::vod || scheduler->breakPhase() != BreakPhase::idle ||
      to <= from)
    return;
  std::vector<const InterstitialPlan*> holding;
  for (const InterstitialPlan& plan : scenario_.interstitials) {
    if (plan.pre || plan.post || !plan.resumeOffset || *plan.resumeOffset <= 0) continue;
    if (to >= plan.start && to < plan.start + *plan.resumeOffset) holding.push_back(&plan);
  }
  if (holding.size() != 1) return;
  const InterstitialPlan& plan = *holding.front();
  // One played before plays again only where the section allows replays.
  const bool replays = scenario_.rules.replayAfterSeekBack && !plan.once;
  if (!plan.restrictSkip || plan.assets != InterstitialPlan::Assets::uri || plan.playoutLimit ||
      (!replays && interstitialBreaks_[plan.id] > 0))
    return;
  mustPlay_ = {plan.id, now() + 2.5};
}

// Follows the scheduler's break: its number, when it became due, its target.
void Run::trackBreak() {
  const auto scheduler = Peer::scheduler(*session_);
  const BreakPhase phase = scheduler ? scheduler->breakPhase() : BreakPhase::idle;
  const bool under =
      phase == BreakPhase::due || phase == BreakPhase::showing || phase == BreakPhase::ranDry;
  if (!under) {
    inBreak_ = false;
    return;
  }
  if (inBreak_ && breakNumber_ == scheduler->breakNumber() && breakScheduler_ == scheduler.get())
    return;
  inBreak_ = true;
  breakScheduler_ = scheduler.get();
  breakNumber_ = scheduler->breakNumber();
  breakBegan_ = now();
  const std::optional<TimedEvent>& event = scheduler->currentEvent();
  breakTarget_ = event ? std::max(0.0, event->duration().value_or(0)) : 0;
  breakMaxPods_ = event ? event->maxPods().value_or(0) : 0;
  breakAds_ = 0;
  breakAdTime_ = 0;
}

void Run::countPlayed() {
  const double position = player_->currentTime();
  if (lastLook_ && std::isfinite(position)) {
    const double moved = position - lastLook_->first;
    const double could =
        (now() - lastLook_->second) * std::max(0.0, static_cast<double>(player_->rate())) + 0.3;
    if (moved >= 0 && moved <= could) {
      played_ += moved;
    } else if (std::fabs(moved) > 1e-6) {
      ++jumps_;
    }
  }
  if (std::isfinite(position)) lastLook_ = {position, now()};
}

// The section's gap and break cap hold for the library's own mid-rolls;
// a post-roll comes only after the last frame of on-demand content, once.
void Run::checkSpacing(const SessionEvent& event) {
  const SectionRules& rules = scenario_.rules;
  // The library counts a jump as at most a tick of playback.
  const auto slack = [](int jumps) { return 1.0 + 2.5 * jumps; };
  const bool midroll =
      event.source == "interval" || event.source == "slot" || event.source == "cue";
  if (midroll && rules.minBreakGap && lastBreakEnd_) {
    const double gap = played_ - lastBreakEnd_->first;
    if (gap + slack(jumps_ - lastBreakEnd_->second) < *rules.minBreakGap)
      fail("a " + event.source + " break started " + std::to_string(gap) +
           " s of content after the last, minBreakGap " + std::to_string(*rules.minBreakGap));
  }
  if (midroll && rules.maxBreaksPerHour) {
    const double since = played_ - 3600 + slack(jumps_);
    const auto count = std::count_if(breakStarts_.begin(), breakStarts_.end(),
                                     [since](double at) { return at > since; });
    if (count >= *rules.maxBreaksPerHour)
      fail("a " + event.source + " break started after " + std::to_string(count) +
           " in the last hour, maxBreaksPerHour " + std::to_string(*rules.maxBreaksPerHour));
  }
  breakStarts_.push_back(played_);
  if (event.source == "postroll") {
    const double length =
        static_cast<double>(scenario_.stream.segmentCount) * scenario_.stream.segmentSeconds;
    if (scenario_.stream.live) fail("a post-roll started on live content");
    if (!event.postroll) fail("a post-roll break without \"postroll\"");
    if (postrollSeen_) fail("a second post-roll started");
    if (player_->currentTime() < length - 1)
      fail("a post-roll started at " + std::to_string(player_->currentTime()) + " s of " +
           std::to_string(length));
    postrollSeen_ = true;
  }
  // A slot's or a marked break a seek just made due.
  if ((event.source == "slot" || event.source == "cue") && lastSeek_ &&
      now() - lastSeek_->at < 1.0 && !scenario_.stream.live) {
    landAt_ = lastSeek_->to;
    viewerActedSinceLanding_ = false;
  }
}

// The hourly cap of ads holds for the library's own breaks.
void Run::checkAdCap() {
  const std::optional<std::int64_t> cap = scenario_.rules.maxAdsPerHour;
  const auto scheduler = Peer::scheduler(*session_);
  const bool own = scheduler && scheduler->currentBreak().source != AdBreak::Source::interstitial;
  if (cap && own) {
    const double since = played_ - 3600 + 1.0 + 2.5 * jumps_;
    const auto count = std::count_if(adStarts_.begin(), adStarts_.end(),
                                     [since](double at) { return at > since; });
    if (count >= *cap)
      fail("an ad started after " + std::to_string(count) + " in the last hour, maxAdsPerHour " +
           std::to_string(*cap));
  }
  adStarts_.push_back(played_);
}

// After a break a seek made due, the content goes on from the seek's target.
void Run::checkLanding() {
  const std::optional<double> target = std::exchange(landAt_, std::nullopt);
  if (!target || viewerActedSinceLanding_ || hostEnded_ || stopped_) return;
  const double position = player_->currentTime();
  // The tick that notices the seek comes up to a polling interval late.
  if (std::fabs(position - *target) > 2.25)
    fail("after a break a seek to " + std::to_string(*target) +
         " s made due, the content stands at " + std::to_string(position) + " s");
}

void Run::check() {
  if (failed()) return;
  countPlayed();
  if (stopped_) {
    checkStopped();
    mustPlay_.reset();
    return;
  }
  if (mustPlay_ && now() > mustPlay_->second) {
    fail("a seek landed inside interstitial " + mustPlay_->first +
         ", which may not be skipped, and it did not play");
  }
  const auto scheduler = Peer::scheduler(*session_);
  trackBreak();
  const bool active = inBreak_ || (scheduler && scheduler->isPrerollActive());
  if (inBreak_ &&
      now() - breakBegan_ > breakTarget_ + TelvoraScheduler::kAdLoadingTimeout + kSlack) {
    fail("a break has lasted " + std::to_string(now() - breakBegan_) + " s for a target of " +
         std::to_string(breakTarget_) + " s");
  }
  if (scheduler) {
    // The pool stays bounded: what it may hold, and one answer that came
    // while an ad played.
    const std::size_t pooled = scheduler->pool().telvoraVast().size();
    report_.mostPooled = std::max(report_.mostPooled, pooled);
    if (pooled > 2 * TelvoraScheduler::kMostPooledAds)
      fail("the pool holds " + std::to_string(pooled) + " ads");
  }
  if (watched_->heldPaused() && !active) fail("the content is paused outside a break");
  if (watched_->heldMuted() && !active) fail("the content is muted outside a break");

  const std::shared_ptr<AdPodPlayer> podPlayer = scheduler ? scheduler->podPlayer() : nullptr;
  const bool breakOnScreen = scheduler && scheduler->adsInProgress();
  const std::shared_ptr<ViewsManager> views = scheduler ? scheduler->viewsManager() : nullptr;
  int ads = 0;
  bool closeShown = false;
  for (const auto& child : video_->subviews()) {
    if (std::dynamic_pointer_cast<AdView>(child)) {
      ++ads;
    } else if (views && child == views->coverView()) {
      if (!active) fail("the cover is on screen outside a break");
    } else if (std::dynamic_pointer_cast<PreAdNoticeView>(child)) {
      if (!views || !views->preAdNotificationViewIsActive())
        fail("the notice is on screen without its notice");
      if (breakOnScreen) fail("the notice is on screen over a break");
    } else if (std::dynamic_pointer_cast<SkipView>(child)) {
      if (!podPlayer || !podPlayer->adUnderWay()) fail("the skip button is on screen with no ad");
    } else if (std::dynamic_pointer_cast<CloseView>(child)) {
      closeShown = true;
      if (!breakOnScreen) fail("the close button is on screen outside a break");
    } else if (const auto countdown = std::dynamic_pointer_cast<PodCountdownView>(child)) {
      if (!breakOnScreen && !countdown->hidden) fail("the countdown is on screen outside a break");
      if (countdown->text().find('-') != std::string::npos)
        fail("the countdown shows a negative time: " + countdown->text());
    }
  }
  if (ads > 1) fail("two ads are on screen");
  if (ads == 1 && !(scheduler && scheduler->adsInProgress()))
    fail("an ad is on screen outside a break");
  if (adPlaying_ && ads == 0) {
    if (!hostEnded_) fail("an ad that started was cut off");
    adPlaying_ = false;
  }
  // From its start to its end a break holds the content, whatever its ad
  // media do and whatever rate the host sets, unless the host played it.
  if (breakOnScreen && scheduler->videoType() == VideoType::vod && player_->rate() != 0 &&
      !hostPlayedDuringBreak_)
    fail("on-demand content plays under a break");
  if (breakOnScreen && scheduler->videoType() == VideoType::live && player_->volume() != 0)
    fail("live content is heard under a break");
  if (adPlaying_ && ads == 1) {
    if (!closeShown) fail("an ad plays without its close button");
    const std::optional<VideoType> type = scheduler->videoType();
    if (type == VideoType::vod && player_->rate() != 0 && !hostPlayedDuringAd_)
      fail("on-demand content plays under an ad");
    if (type == VideoType::live && player_->volume() != 0)
      fail("live content is heard under an ad");
  }
}

void Run::checkStopped() {
  if (!video_->subviews().empty()) fail("a view of the library is on screen after stop()");
  if (watched_->timeObservers() != 0) fail("the tick runs after stop()");
  if (watched_->heldPaused() || watched_->heldMuted()) fail("stop() left the content held");
  if (proxyPort_ && net_->serving("localhost:" + std::to_string(*proxyPort_)))
    fail("the proxy's port is still taken after stop()");
  adPlaying_ = false;
  inBreak_ = false;
}

void Run::finish() {
  RunLoop& loop = RunLoop::main();
  if (!stopped_) hostStop("the run is over");
  // A while after stop(): nothing more from the library.
  for (int i = 0; i < 300 && !failed(); ++i) {
    loop.runFor(fromSeconds(kStep));
    checkStopped();
  }
  // Once the session and the player are gone, nothing of theirs is left.
  session_.reset();
  if (watched_->timeObservers() != 0 || watched_->rateObservers() != 0)
    fail("an observer outlived the session");
  watched_.reset();
  player_.reset();
  loop.runFor(fromSeconds(120));  // the answers still on their way
  if (net_->inFlight() != 0) fail("requests are still under way");
  if (loop.scheduledTimers() != 0) {
    fail(std::to_string(loop.scheduledTimers()) + " timers outlived the session");
  }
  net_->stopServing(kOrigin);
  net_->stopServing(kAds);
  net_->stopServing(kTracker);
}

}  // namespace

Report runScenario(const Scenario& scenario) {
  RunLoop& loop = RunLoop::main();
  loop.reset();
  auto clock = std::make_shared<ManualClock>(fromSeconds(scenario.clockStart));
  loop.setClock(clock);
  TelvoraLogs::clearLogs();
  Report report;
  {
    Run run(scenario, clock);
    report = run.play();
  }
  loop.reset();
  TelvoraLogs::clearLogs();
  return report;
}

}  // namespace telvora::sim
