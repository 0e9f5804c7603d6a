// gst-player: a host application in miniature. It plays an HLS stream with
// Telvora's ad breaks through GStreamer, in a window when there is a display,
// and prints what the session does, one line per event.
//
//   gst-player URL CONFIG [--seconds N] [--headless]
//
// CONFIG is the ad configuration ({"data": {...}}, as in
// resources/examples/config.json): a JSON file, or an http://, https:// or
// file:// URL the session loads it from. The player stops at the end of
// on-demand content, after --seconds, or when the viewer closes an ad (exit
// 0), and when the content cannot be played (exit 1, with the reason).
#include <telvora/ConfigCoding.hpp>
#include <telvora/SessionEvent.hpp>
#include <telvora/TelvoraAVPlayer.hpp>
#include <telvora/TelvoraSession.hpp>
#include <telvora/gst/GstAdSdk.hpp>
#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/NotificationCenter.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/View.hpp>

#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const auto kStart = std::chrono::steady_clock::now();

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A line of output, after the seconds since the program started.
void say(const std::string& text) {
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - kStart;
  std::cout << "[" << seconds(elapsed.count()) << " s] " << text << std::endl;
}

// The line for a session event; "" for those not worth a line.
std::string describe(const telvora::SessionEvent& event) {
  using Kind = telvora::SessionEvent::Kind;
  switch (event.kind) {
    case Kind::timedEvent:
      return "";  // one with every playback tick
    case Kind::breakStarted:
      return std::string(event.preroll    ? "pre-roll"
                         : event.postroll ? "post-roll"
                                          : "mid-roll") +
             " break started (" + seconds(event.targetDuration) + " s to fill)";
    case Kind::breakEnded:
      return "break ended";
    case Kind::adStarted:
      return "ad started (" + seconds(event.adDuration) + " s)";
    case Kind::adCompleted:
      return "ad completed";
    case Kind::adFailed:
      return "ad failed: " + event.adError;
    case Kind::adSkipped:
      return "ad skipped";
    case Kind::adClosed:
      return "ad closed";
    case Kind::adStopped:
      return "ad stopped";
    case Kind::viewShown:
      return "view shown: " + event.view + (event.text.empty() ? "" : " (" + event.text + ")");
    case Kind::viewRemoved:
      return "view removed: " + event.view;
    case Kind::viewAnnounced:
      return "view announced: " + event.text;
    case Kind::playlistRead:
      return "";  // one with every live playlist refresh
    case Kind::contentEnded:
      return "content ended";
    case Kind::beacon:
      // Only what did not go out at the first try.
      if (event.beaconStatus == "sent" && event.attempt == 1) return "";
      return "beacon " + event.beaconKind + " " + event.beaconStatus + " (attempt " +
             std::to_string(event.attempt) + ")" +
             (event.beaconDetail.empty() ? "" : ": " + event.beaconDetail);
  }
  return "";
}

bool isURL(const std::string& text) {
  for (const char* scheme : {"http://", "https://", "file://"}) {
    if (text.rfind(scheme, 0) == 0) return true;
  }
  return false;
}

int usage() {
  std::cerr << "usage: gst-player URL CONFIG [--seconds N] [--headless]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace telvora;
  std::vector<std::string> positional;
  std::optional<double> limit;
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--seconds" && i + 1 < argc) {
      std::istringstream text(argv[++i]);
      if (!(text >> limit.emplace()) || !text.eof() || !(*limit > 0)) return usage();
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return usage();
  const std::string& url = positional[0];
  const std::string& configArg = positional[1];

  // The ad configuration: a URL the session loads it from, or a file read
  // and checked here, so a mistake in it is told before anything plays.
  std::optional<std::string> configURL;
  std::shared_ptr<Config> config;
  if (isURL(configArg)) {
    configURL = configArg;
  } else {
    std::ifstream file(configArg);
    std::stringstream json;
    json << file.rdbuf();
    if (!file) {
      std::cerr << "gst-player: cannot read " << configArg << "\n";
      return 1;
    }
    auto decoded = decodeConfigData(json.str());
    if (!decoded) {
      std::cerr << "gst-player: " << configArg << ": " << decoded.detail() << "\n";
      return 1;
    }
    config = decoded.value().data;
  }

  // The screen: a window of its own on the X display, with sound, or no
  // window at all. The content player and the ad SDK both play into it.
  gst::VideoOutputOptions options;
  if (!headless && gst::VideoOutput::displayAvailable()) {
    options.target = gst::VideoOutputOptions::Target::window;
    options.audio = true;
  }
  auto output = gst::VideoOutput::create(options);
  say(options.target == gst::VideoOutputOptions::Target::window ? "showing in a window"
                                                                : "headless: no window");
  // The video view: the session puts the ad display and its overlay views
  // (skip button, notices) into it; the output draws it over the picture,
  // scaled to the picture's size.
  auto videoView = std::make_shared<View>(Rect{0, 0, 1280, 720});
  output->drawViews(videoView);
  auto player = gst::GstContentPlayer::create(output);

  // How the run ends: `finish` stops the main loop, once.
  int exitCode = 0;
  bool finished = false;
  const auto finish = [&](int code, const std::string& why) {
    if (finished) return;
    finished = true;
    exitCode = code;
    say(why);
    RunLoop::main().stop();
  };

  // A content player tells of a failure by this notification.
  const auto failure = NotificationCenter::defaultCenter().addObserver(
      std::string(ContentPlayer::failedToPlayToEndTimeNotification),
      [&](const Notification& notification) {
        std::string why = "the content cannot be played";
        const auto found = notification.userInfo.find(ContentPlayer::failedToPlayToEndTimeErrorKey);
        if (found != notification.userInfo.end()) {
          if (const auto* text = std::any_cast<std::string>(&found->second)) why += ": " + *text;
        }
        finish(1, why);
      });
  // The library pauses the content for a break and resumes it after.
  const auto rateObserver = player->addRateObserver([](float oldRate, float newRate) {
    if (oldRate == 0 && newRate != 0) say("content playing");
    if (oldRate != 0 && newRate == 0) say("content paused");
  });

  // The session: the app's identity and configuration, a callback for the
  // viewer closing an ad, and the ad SDK that plays the ads into the output.
  PlatformServices services;
  services.adSdk = std::make_shared<gst::GstAdSdk>(output);
  auto session = TelvoraSession::create(
      SDKConfig("example-channel", "example-publisher", "gst-player", configURL, config,
                std::nullopt),
      [&] { finish(0, "the viewer closed the ad; the player leaves"); }, services);
  session->setProxyPort(0);  // any free port, rather than 8080
  session->setEventHandler([](const SessionEvent& event) {
    if (const std::string line = describe(event); !line.empty()) say(line);
  });
  // The player plays the URL the session gives back: its local proxy's.
  session->prepareURL(url, [&](TelvoraSession::URLResult result) {
    if (!result) {
      finish(1, std::string(TelvoraSession::describe(result.error())) + ": " + result.detail());
      return;
    }
    say("playing " + url + " through " + result.value());
    session->player = std::make_shared<TelvoraAVPlayer>(player, videoView);
    session->start();
    player->load(result.value());
    player->play();
  });

  // The end of on-demand content is looked for ten times a second.
  RunLoop& loop = RunLoop::main();
  const Timer endCheck = loop.scheduleTimer(std::chrono::milliseconds(100), true, [&] {
    if (player->ended()) finish(0, "the content played to its end");
  });
  Timer stopAfter;
  if (limit) {
    stopAfter = loop.scheduleTimer(fromSeconds(*limit), false,
                                   [&] { finish(0, "stopped after " + seconds(*limit) + " s"); });
  }
  loop.run();

  if (const auto item = player->currentItem(); item && std::isfinite(item->currentTime())) {
    say("content position: " + seconds(item->currentTime()) + " s");
  }
  session->stop();
  player->removeRateObserver(rateObserver);
  player->pause();
  return exitCode;
}
