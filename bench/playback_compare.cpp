// Real playback, what the library costs on top of the player it drives: the
// same on-demand HLS stream (the generated colour bars) played four ways in
// one run, each in a process of its own,
//
//   bare          a playbin3 alone, video into an appsink and audio into a
//                 fakesink, both on the clock: a host with no ads;
//   ads off       a whole session over GstContentPlayer and a headless
//                 VideoOutput, with a configuration that places no break;
//   one break     the same with one mid-roll of two real ads;
//   interstitial  ads off, on the stream with an HLS interstitial where the
//                 mid-roll would be, its asset the generated 4 s clip as
//                 HLS (the ad SDK prerolls it when the break has started),
//
// repeated and reported as medians. The HLS origin and the ad server run in
// this process, so their work is not counted; each child's CPU time comes
// from wait4(). Its peak memory is the child's own high-water mark
// (VmHWM), which it reports: ru_maxrss of a child counts the parent's
// memory too, since the child starts as a copy of it.
//
// In the break and interstitial runs the child also times pictures: from
// the break's start (breakStarted) to the first ad frame on screen; from
// each ad's media play() to its first frame on screen; and from the
// content's resume after the break to the first content frame its pipeline
// delivers.
//
// Usage: playback_compare [--runs N] [--segments N] [--verbose]
// (the children: playback_compare child bare URL SECONDS,
//  playback_compare child session URL CONFIG SECONDS).

#include <telvora/ConfigCoding.hpp>
#include <telvora/gst/GstAdSdk.hpp>
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/Clock.hpp>

#include "base/ReplaceAll.hpp"
#include "gst/VideoOutputImpl.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/GstPlayback.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/RealMedia.hpp"
#include "testkit/SessionRun.hpp"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace telvora::bench {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;
using Values = std::map<std::string, double>;

template <class... Args>
std::string printed(const char* format, Args... args) {
  char text[160];
  std::snprintf(text, sizeof text, format, args...);
  return text;
}

double millisBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The process's peak resident memory so far, in KiB (0 when unknown).
double peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6);
  }
  return 0;
}

// What a child tells its parent: one line of key=value pairs on stdout.
void report(const Values& values) {
  std::cout << "result";
  for (const auto& [key, value] : values) {
    if (std::isfinite(value)) std::cout << ' ' << key << '=' << value;
  }
  std::cout << std::endl;
}

// ---- The bare player -------------------------------------------------------

struct BareFrames {
  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> seen{false};
  SteadyTime first;
};

int runBare(const std::string& url, double limitSeconds) {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    std::cerr << "gst_init: " << (error ? error->message : "failed") << "\n";
    return 1;
  }
  GstElement* playbin = gst_element_factory_make("playbin3", nullptr);
  GstElement* video = gst_element_factory_make("appsink", nullptr);
  GstElement* audio = gst_element_factory_make("fakesink", nullptr);
  if (!playbin || !video || !audio) {
    std::cerr << "playbin3, appsink or fakesink is missing\n";
    return 1;
  }
  // A host that takes each frame when it is due, as the library's output
  // does, minus the output itself.
  g_object_set(video, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
               nullptr);
  g_object_set(audio, "sync", TRUE, nullptr);
  BareFrames frames;
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_EOS;
    auto* frames = static_cast<BareFrames*>(data);
    if (!frames->seen.load()) {
      frames->first = std::chrono::steady_clock::now();
      frames->seen = true;
    }
    ++frames->count;
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(video), &callbacks, &frames, nullptr);
  g_object_set(playbin, "uri", url.c_str(), "video-sink", video, "audio-sink", audio, nullptr);

  int status = 0;
  gst_element_set_state(playbin, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(playbin);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, static_cast<GstClockTime>(limitSeconds * GST_SECOND),
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const SteadyTime end = std::chrono::steady_clock::now();
  if (!message) {
    std::cerr << "no end of stream within " << limitSeconds << " s\n";
    status = 1;
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* failure = nullptr;
    gst_message_parse_error(message, &failure, nullptr);
    std::cerr << "playback failed: " << (failure ? failure->message : "?") << "\n";
    if (failure) g_error_free(failure);
    status = 1;
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);
  if (status == 0) {
    report({{"frames", static_cast<double>(frames.count.load())},
            {"played_s", frames.seen ? millisBetween(frames.first, end) / 1000 : NAN},
            {"hwm_kib", peakResidentKiB()}});
  }
  return status;
}

// ---- The session -----------------------------------------------------------

// When things happened in a session run, from the session's events (main
// queue), the ad managers' calls (main queue) and the output's frames
// (streaming threads, and the main queue when an input is shown).
class Timeline {
 public:
  void setContentInput(gst::VideoOutputImpl::InputId input) {
    const std::lock_guard<std::mutex> lock(mutex_);
    content_ = input;
  }

  void frame(gst::VideoOutputImpl::InputId input, bool first) {
    const SteadyTime now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!firstFrame_) firstFrame_ = now;
    lastFrame_ = now;
    // Frames on the main queue are an input's last frame shown again when
    // it is put on screen; the others come from its pipeline.
    const bool fromPipeline = std::this_thread::get_id() != mainThread_;
    if (input == content_) {
      // Back on screen inside the break: between two ads.
      if (first && inBreak_ && !fromPipeline) contentInBreak_ = now;
      // The first frame the content's pipeline delivers after its resume,
      // not the paused picture shown again when the ad's input goes.
      if (awaitingContent_ && fromPipeline) {
        contentBack_ = now;
        awaitingContent_ = false;
      }
      return;
    }
    if (first) {
      adFirstFrames_.push_back(now);
      if (contentInBreak_) {
        const double ms = millisBetween(*contentInBreak_, now);
        betweenAds_ = std::isnan(betweenAds_) ? ms : std::max(betweenAds_, ms);
        contentInBreak_.reset();
      }
    }
    if (fromPipeline && adsMoving_.insert(input).second) adMovingFrames_.push_back(now);
  }

  void event(const std::string& name) {
    const SteadyTime now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> lock(mutex_);
    if (name == "breakStarted") {
      ++breaks_;
      inBreak_ = true;
      if (!breakStarted_) breakStarted_ = now;
    } else if (name == "breakEnded") {
      inBreak_ = false;
      if (!breakEnded_) breakEnded_ = now;
    } else if (name == "adStarted") {
      ++ads_;
    } else if (name == "contentResumed" && breakStarted_ && !contentResumed_) {
      contentResumed_ = now;
      awaitingContent_ = true;
    }
  }

  void adStart() {
    const std::lock_guard<std::mutex> lock(mutex_);
    adStarts_.push_back(std::chrono::steady_clock::now());
  }
  void adPlay() {
    const std::lock_guard<std::mutex> lock(mutex_);
    adPlays_.push_back(std::chrono::steady_clock::now());
  }

  Values values() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    Values out{{"breaks", breaks_}, {"ads", ads_}};
    if (firstFrame_) out["played_s"] = millisBetween(*firstFrame_, lastFrame_) / 1000;
    if (breakStarted_ && !adFirstFrames_.empty())
      out["first_ad_frame_ms"] = millisBetween(*breakStarted_, adFirstFrames_.front());
    // Ads and their first frames pair up in order: one input per ad.
    const auto worst = [](const std::vector<SteadyTime>& from, const std::vector<SteadyTime>& to) {
      double ms = NAN;
      for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
        const double one = millisBetween(from[i], to[i]);
        ms = std::isnan(ms) ? one : std::max(ms, one);
      }
      return ms;
    };
    out["prerolled_ms"] = worst(adPlays_, adFirstFrames_);
    out["ad_start_to_frame_ms"] = worst(adStarts_, adFirstFrames_);
    out["ad_play_to_moving_ms"] = worst(adPlays_, adMovingFrames_);
    out["content_between_ads_ms"] = betweenAds_;
    if (contentResumed_ && contentBack_)
      out["content_back_ms"] = millisBetween(*contentResumed_, *contentBack_);
    if (breakEnded_ && contentBack_)
      out["break_end_to_content_ms"] = millisBetween(*breakEnded_, *contentBack_);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  const std::thread::id mainThread_ = std::this_thread::get_id();  // made on the main queue
  gst::VideoOutputImpl::InputId content_ = 0;
  std::optional<SteadyTime> firstFrame_;
  SteadyTime lastFrame_;
  double breaks_ = 0;
  double ads_ = 0;
  std::optional<SteadyTime> breakStarted_;
  std::optional<SteadyTime> breakEnded_;
  std::optional<SteadyTime> contentResumed_;
  std::optional<SteadyTime> contentBack_;
  bool awaitingContent_ = false;
  bool inBreak_ = false;
  // The content's picture shown again inside a break, until the next ad's.
  std::optional<SteadyTime> contentInBreak_;
  double betweenAds_ = NAN;
  std::vector<SteadyTime> adStarts_;
  std::vector<SteadyTime> adPlays_;
  std::vector<SteadyTime> adFirstFrames_;
  std::set<gst::VideoOutputImpl::InputId> adsMoving_;
  std::vector<SteadyTime> adMovingFrames_;  // each ad's first frame from its pipeline
};

// The ad SDK's managers, passed through with their start() and their media's
// play() timed. The manager plays its media right after the content pause it
// asks for, within the same call: the moment that request returns is the
// play() of the ad's media.
class TimedManager final : public AdsManager,
                           public AdsManagerDelegate,
                           public std::enable_shared_from_this<TimedManager> {
 public:
  TimedManager(std::shared_ptr<AdsManager> inner, std::shared_ptr<Timeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}

  void setDelegate(std::weak_ptr<AdsManagerDelegate> delegate) override {
    delegate_ = std::move(delegate);
    inner_->setDelegate(weak_from_this());
  }
  void initialize(const AdsRenderingSettings& settings) override { inner_->initialize(settings); }
  void start() override {
    timeline_->adStart();
    inner_->start();
  }
  void pause() override { inner_->pause(); }
  void resume() override { inner_->resume(); }
  void destroy() override { inner_->destroy(); }
  AdPlaybackInfo adPlaybackInfo() const override { return inner_->adPlaybackInfo(); }

  void adsManagerDidReceiveAdEvent(AdsManager&, const AdEvent& event) override {
    if (const auto delegate = delegate_.lock()) delegate->adsManagerDidReceiveAdEvent(*this, event);
  }
  void adsManagerDidReceiveAdError(AdsManager&, const AdError& error) override {
    if (const auto delegate = delegate_.lock()) delegate->adsManagerDidReceiveAdError(*this, error);
  }
  void adsManagerDidRequestContentPause(AdsManager&) override {
    if (const auto delegate = delegate_.lock()) delegate->adsManagerDidRequestContentPause(*this);
    timeline_->adPlay();
  }
  void adsManagerDidRequestContentResume(AdsManager&) override {
    if (const auto delegate = delegate_.lock()) delegate->adsManagerDidRequestContentResume(*this);
  }

 private:
  std::shared_ptr<AdsManager> inner_;
  std::shared_ptr<Timeline> timeline_;
  std::weak_ptr<AdsManagerDelegate> delegate_;
};

class TimedLoader final : public AdsLoader,
                          public AdsLoaderDelegate,
                          public std::enable_shared_from_this<TimedLoader> {
 public:
  TimedLoader(std::shared_ptr<AdsLoader> inner, std::shared_ptr<Timeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}

  void setDelegate(std::weak_ptr<AdsLoaderDelegate> delegate) override {
    delegate_ = std::move(delegate);
    inner_->setDelegate(weak_from_this());
  }
  void requestAds(AdsRequest request) override { inner_->requestAds(std::move(request)); }

  void adsLoaderDidLoad(AdsLoader&, const AdsLoadedData& data) override {
    AdsLoadedData timed;
    if (data.adsManager)
      timed.adsManager = std::make_shared<TimedManager>(data.adsManager, timeline_);
    if (const auto delegate = delegate_.lock()) delegate->adsLoaderDidLoad(*this, timed);
  }
  void adsLoaderDidFail(AdsLoader&, const AdError& error) override {
    if (const auto delegate = delegate_.lock()) delegate->adsLoaderDidFail(*this, error);
  }

 private:
  std::shared_ptr<AdsLoader> inner_;
  std::shared_ptr<Timeline> timeline_;
  std::weak_ptr<AdsLoaderDelegate> delegate_;
};

class TimedAdSdk final : public AdSdk {
 public:
  TimedAdSdk(std::shared_ptr<AdSdk> inner, std::shared_ptr<Timeline> timeline)
      : inner_(std::move(inner)), timeline_(std::move(timeline)) {}

  std::shared_ptr<AdsLoader> makeAdsLoader(const AdsSettings& settings) override {
    return std::make_shared<TimedLoader>(inner_->makeAdsLoader(settings), timeline_);
  }

 private:
  std::shared_ptr<AdSdk> inner_;
  std::shared_ptr<Timeline> timeline_;
};

int runSession(const std::string& url, const std::string& configText, double limitSeconds) {
  auto decoded = decodeConfigData(configText);
  if (!decoded) {
    std::cerr << "the configuration: " << decoded.detail() << "\n";
    return 1;
  }
  std::string why;
  if (!gst::initialiseGstreamer(&why)) {
    std::cerr << "GStreamer: " << why << "\n";
    return 1;
  }
  const std::shared_ptr<gst::VideoOutput> output = gst::VideoOutput::create();
  const auto timeline = std::make_shared<Timeline>();
  output->impl().setFrameListener([timeline](gst::VideoOutputImpl::InputId input, bool first) {
    timeline->frame(input, first);
  });

  testkit::RunOptions options;
  options.contentURL = url;
  options.config = decoded.value().data;
  options.speed = 1;
  options.clock = std::make_shared<SteadyClock>();
  options.keepEvents = false;
  options.realTimeLimit = std::chrono::seconds(static_cast<long long>(std::ceil(limitSeconds)));
  // What testkit::gstPlayback makes, with the ad SDK timed.
  options.playback = [output, timeline](const std::shared_ptr<View>& videoView) {
    output->drawViews(videoView);
    testkit::RunPlayback playback;
    playback.player =
        std::make_shared<testkit::GstHostPlayer>(gst::GstContentPlayer::create(output));
    timeline->setContentInput(output->impl().shown());  // the content's input is shown first
    playback.adSdk =
        std::make_shared<TimedAdSdk>(std::make_shared<gst::GstAdSdk>(output), timeline);
    return playback;
  };
  const testkit::RunOutcome outcome =
      testkit::SessionRun::run(options, [timeline](const nlohmann::ordered_json& event) {
        timeline->event(event["event"].get<std::string>());
      });
  output->impl().setFrameListener(nullptr);
  if (outcome.error || !outcome.reachedEnd) {
    std::cerr << "the session did not play to the end"
              << (outcome.error ? ": " + *outcome.error : std::string()) << "\n";
    return 1;
  }
  Values values = timeline->values();
  values["frames"] = static_cast<double>(output->impl().framesShown());
  values["hwm_kib"] = peakResidentKiB();
  report(values);
  return 0;
}

// ---- The parent ------------------------------------------------------------

struct Kind {
  const char* label;
  std::vector<std::string> args;  // after "child"
};

struct RunResult {
  bool ok = false;
  double cpuSeconds = 0;
  double wallSeconds = 0;
  double maxrssKiB = 0;  // from wait4, for comparison with the child's own
  Values values;
  std::string failure;
};

std::string selfPath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("/proc/self/exe") : path.string();
}

Values parseResult(const std::string& text) {
  Values values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("result", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::string field;
    while (fields >> field) {
      const auto equals = field.find('=');
      if (equals == std::string::npos) continue;
      values[field.substr(0, equals)] = std::atof(field.c_str() + equals + 1);
    }
  }
  return values;
}

std::string lastLines(const std::string& path, std::size_t count) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  std::string out;
  for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
    out += "    " + lines[i] + "\n";
  return out;
}

// Runs this program as a child with `args`, its stderr into `logPath`; gives
// up (and kills it) after `limitSeconds`.
RunResult runChild(const std::vector<std::string>& args, const std::string& logPath,
                   double limitSeconds) {
  RunResult result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) {
    result.failure = "pipe: " + std::string(std::strerror(errno));
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string self = selfPath();
  std::vector<std::string> all{self, "child"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const SteadyTime begin = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    result.failure = "posix_spawn: " + std::string(std::strerror(spawned));
    return result;
  }
  std::string text;
  bool killed = false;
  const auto deadline = begin + std::chrono::duration<double>(limitSeconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd ready{out[0], POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) < 0 &&
        errno != EINTR)
      break;
    if (ready.revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wallSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  result.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  result.maxrssKiB = static_cast<double>(usage.ru_maxrss);
  result.values = parseResult(text);
  if (killed) {
    result.failure = "killed after " + std::to_string(static_cast<int>(limitSeconds)) + " s";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.failure = WIFSIGNALED(status) ? "died of signal " + std::to_string(WTERMSIG(status))
                                         : "exit status " + std::to_string(WEXITSTATUS(status));
  } else if (result.values.empty()) {
    result.failure = "no result line";
  } else {
    result.ok = true;
  }
  if (!result.ok) result.failure += "; its log:\n" + lastLines(logPath, 8);
  return result;
}

double median(std::vector<double> values) {
  values.erase(
      std::remove_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); }),
      values.end());
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string cell(double value, const char* format, int width) {
  char text[64];
  if (std::isfinite(value)) {
    std::snprintf(text, sizeof text, format, value);
  } else {
    std::snprintf(text, sizeof text, "-");
  }
  std::string padded(text);
  const int pad = width - static_cast<int>(padded.size());
  // Centred, like the headings.
  if (pad > 0) padded = std::string(pad / 2, ' ') + padded + std::string(pad - pad / 2, ' ');
  return padded;
}

int usage() {
  std::cerr << "usage: playback_compare [--runs N] [--segments N] [--verbose]\n";
  return 2;
}

int runParent(int argc, char** argv) {
  int runs = 3;
  int segments = 12;  // of 2 s
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--verbose") {
      verbose = true;
    } else if ((arg == "--runs" || arg == "--segments") && i + 1 < argc) {
      const int value = std::atoi(argv[++i]);
      if (value < 1 || value > 100) return usage();
      (arg == "--runs" ? runs : segments) = value;
    } else {
      return usage();
    }
  }
  if (segments < 6) {
    std::cerr << "playback_compare: --segments: at least 6 (12 s), for a mid-roll\n";
    return 2;
  }
  const double contentSeconds = segments * testkit::kContentSegmentSeconds;

  // The mid-roll a little after half the content, so that no second one
  // falls due before its end; the interstitial at the same place.
  const int midroll = static_cast<int>(std::ceil(contentSeconds * 7 / 12));
  const auto midrollSegment = static_cast<std::int64_t>(midroll / testkit::kContentSegmentSeconds);
  testkit::HlsOrigin origin;
  const testkit::StreamSettings stream{testkit::kContentSegmentSeconds, segments, 0, false, {}};
  origin.addStream("bench", stream, testkit::loadContentSegments());
  testkit::StreamSettings withInterstitial = stream;
  withInterstitial.interstitials = {
      {"bench", midrollSegment, 0, R"(X-ASSET-URI="/ads/real/4/index.m3u8",X-RESUME-OFFSET=0)"}};
  origin.addStream("bench-interstitial", withInterstitial, testkit::loadContentSegments());
  origin.start();
  testkit::AdServer ads(testkit::AdServer::AdMedia::real);
  ads.start();
  const std::string url = origin.masterURL("bench");

  // Ads off: the interval behaviour with no interval, and no pre-roll.
  const std::string adsOff = R"({"data": {"default": {"breakingAdsMode": "os"}, "live": {},
    "onDemand": {"prerollPods": 0}}})";
  // One mid-roll of two ads (4 s and 3 s); the notice before it and the
  // ad's views drawn over the pictures.
  std::string oneBreak = R"({"data": {
    "default": {"breakingAdsMode": "os", "stopFetchingAdsBellowXRemainingSec": 3,
      "preAdNotification": {"showTimer": true, "position": "bottom-left",
                            "text": "Ad break in", "timerCount": 5}},
    "live": {},
    "onDemand": {"prerollPods": 0, "midrollPods": 2, "maxMidrollTime": 8,
      "midrollTime": {{MIDROLL}}, "midrollAdConfig": {"vastUrl": "{{ADS}}/vast?ads=4,3"}}}})";
  replaceAll(oneBreak, "{{ADS}}", ads.server().url(""));
  replaceAll(oneBreak, "{{MIDROLL}}", std::to_string(midroll));

  const double limit = contentSeconds + 60;
  const std::string limitText = std::to_string(static_cast<int>(limit));
  const std::vector<Kind> kinds{
      {"bare playbin3", {"bare", url, limitText}},
      {"telvora, ads off", {"session", url, adsOff, limitText}},
      {"telvora, one break", {"session", url, oneBreak, limitText}},
      {"telvora, interstitial",
       {"session", origin.masterURL("bench-interstitial"), adsOff, limitText}},
  };

  const std::filesystem::path logs =
      std::filesystem::temp_directory_path() / ("playback_compare." + std::to_string(getpid()));
  std::filesystem::create_directories(logs);
  if (verbose) {
    std::cout << printed("playback_compare: this process (origin, ad server) at %.1f MiB\n",
                         peakResidentKiB() / 1024);
  }
  std::cout << "playback_compare: " << contentSeconds << " s of 640x360 30 fps H.264/AAC, " << runs
            << " runs of each, one process per run (logs in " << logs.string() << ")\n";

  std::vector<std::vector<RunResult>> results(kinds.size());
  std::vector<std::string> problems;
  // Interleaved, so a spell of load on the machine falls on every kind.
  for (int run = 0; run < runs; ++run) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const std::string log =
          (logs / ("run" + std::to_string(run + 1) + "-" + std::to_string(k) + ".log")).string();
      RunResult result = runChild(kinds[k].args, log, limit + 30);
      std::cout << "  run " << run + 1 << " " << kinds[k].label << ": ";
      if (!result.ok) {
        std::cout << "FAILED, " << result.failure;
      } else {
        std::cout << printed("cpu %.2f s over %.2f s, VmHWM %.1f MiB", result.cpuSeconds,
                             result.wallSeconds, result.values["hwm_kib"] / 1024);
        if (verbose) {
          std::cout << printed(" (ru_maxrss %.1f MiB)", result.maxrssKiB / 1024);
          for (const auto& [key, value] : result.values)
            if (key != "hwm_kib") std::cout << ", " << key << " " << value;
        }
      }
      std::cout << std::endl;
      if (!result.ok) {
        problems.push_back(std::string(kinds[k].label) + ", run " + std::to_string(run + 1) + ": " +
                           result.failure);
      }
      results[k].push_back(std::move(result));
    }
  }

  struct Row {
    double cpu = NAN, rss = NAN, firstAd = NAN, prerolled = NAN, back = NAN;
  };
  std::vector<Row> rows(kinds.size());
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    std::vector<double> cpu, rss, firstAd, prerolled, back;
    for (RunResult& r : results[k]) {
      if (!r.ok) continue;
      cpu.push_back(100 * r.cpuSeconds / r.wallSeconds);
      rss.push_back(r.values.count("hwm_kib") ? r.values["hwm_kib"] / 1024 : NAN);
      const auto value = [&r](const char* key) {
        return r.values.count(key) ? r.values[key] : NAN;
      };
      firstAd.push_back(value("first_ad_frame_ms"));
      prerolled.push_back(value("prerolled_ms"));
      back.push_back(value("content_back_ms"));
    }
    rows[k] = {median(cpu), median(rss), median(firstAd), median(prerolled), median(back)};
  }

  std::cout << "\n"
            << std::string(23, ' ')
            << "| CPU % of one core | peak RSS MiB | first ad frame ms | prerolled ms | "
               "content back ms\n";
  std::cout << std::string(23 + 19 + 15 + 20 + 15 + 17, '-') << "\n";
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    char label[32];
    std::snprintf(label, sizeof label, "%-23s", kinds[k].label);
    std::cout << label << "|" << cell(rows[k].cpu, "%.1f", 19) << "|"
              << cell(rows[k].rss, "%.1f", 14) << "|" << cell(rows[k].firstAd, "%.0f", 19) << "|"
              << cell(rows[k].prerolled, "%.1f", 14) << "|" << cell(rows[k].back, "%.0f", 17)
              << "\n";
  }
  std::cout << "(medians of " << runs
            << " runs; CPU: user + system time over the process's wall time, start-up "
               "included; peak RSS: the child's VmHWM; first ad frame: from breakStarted; "
               "prerolled: the slower of the break's ads, from play())\n";

  // ---- Goals ----
  std::cout << "\nGoals:\n";
  int met = 0, missed = 0;
  const auto goal = [&](const std::string& what, const std::string& detail,
                        std::optional<bool> ok) {
    const char* verdict = !ok ? "missed (no number)" : *ok ? "met" : "missed";
    (ok && *ok) ? ++met : ++missed;
    std::printf("  %-48s %-36s %s\n", what.c_str(), detail.c_str(), verdict);
  };
  const auto check = [](double value, double limit) -> std::optional<bool> {
    if (!std::isfinite(value)) return std::nullopt;
    return value < limit;
  };
  const double addedCpu = rows[1].cpu - rows[0].cpu;
  const double addedRss = rows[1].rss - rows[0].rss;
  goal("ads off adds under 1 % of one core",
       printed("%+.2f points (%.1f %% vs %.1f %%)", addedCpu, rows[1].cpu, rows[0].cpu),
       check(addedCpu, 1));
  goal("ads off adds under 15 MiB of peak RSS",
       printed("%+.1f MiB (%.1f vs %.1f MiB)", addedRss, rows[1].rss, rows[0].rss),
       check(addedRss, 15));
  goal("first ad frame within 100 ms of the break's start", printed("%.0f ms", rows[2].firstAd),
       check(rows[2].firstAd, 100));
  goal("prerolled ad: first frame under 20 ms after play()", printed("%.2f ms", rows[2].prerolled),
       check(rows[2].prerolled, 20));
  goal("content's first frame within 50 ms of its resume", printed("%.0f ms", rows[2].back),
       check(rows[2].back, 50));
  goal("interstitial's first frame within 100 ms of its start", printed("%.0f ms", rows[3].firstAd),
       check(rows[3].firstAd, 100));
  goal("prerolled HLS asset: first frame under 20 ms after play()",
       printed("%.2f ms", rows[3].prerolled), check(rows[3].prerolled, 20));
  std::cout << "  " << met << " met, " << missed << " missed\n";
  std::cout << printed(
      "  (the break run, for reference: %+.1f points of CPU and %+.1f MiB over "
      "bare)\n",
      rows[2].cpu - rows[0].cpu, rows[2].rss - rows[0].rss);

  if (!problems.empty()) {
    std::cerr << "\nProblems seen during the run:\n";
    for (const std::string& p : problems)
      std::cerr << "  - " << p << "\n";
    return 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(logs, ignored);
  return 0;
}

}  // namespace
}  // namespace telvora::bench

int main(int argc, char** argv) {
  using namespace telvora::bench;
  if (argc >= 2 && std::string(argv[1]) == "child") {
    if (argc == 5 && std::string(argv[2]) == "bare") return runBare(argv[3], std::atof(argv[4]));
    if (argc == 6 && std::string(argv[2]) == "session")
      return runSession(argv[3], argv[4], std::atof(argv[5]));
    return usage();
  }
  return runParent(argc, argv);
}
