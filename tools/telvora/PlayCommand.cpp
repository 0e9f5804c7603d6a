#include "PlayCommand.hpp"

#include "DemoConfig.hpp"
#include "JsonText.hpp"
#include "Source.hpp"
#include "Timeline.hpp"
#include "TimelineSvg.hpp"

#include <telvora/ConfigCoding.hpp>

#include "base/Number.hpp"
#include "base/ReplaceAll.hpp"
#include "base/Utf8.hpp"
#include "testkit/AdServer.hpp"
#include "testkit/HlsOrigin.hpp"
#include "testkit/SessionRun.hpp"
#include "testkit/ViewerActions.hpp"
#ifdef TELVORA_HAVE_GST
#include "RealPlayback.hpp"
#include "testkit/RealMedia.hpp"
#endif

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string_view>

namespace telvora::tool {
namespace {

using Json = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: telvora play [--content URL --config FILE|URL | --live] [--speed X]\n"
               "                    [--for SECONDS] [--events FILE] [--actions LIST]\n"
               "                    [--player gst|sim] [--window] [--snapshots DIR]\n"
               "                    [--timeline FILE.svg]\n";
  return 2;
}

enum class PlayerChoice { unsaid, gst, sim };

// Real playback when this build has it and this machine can run it (and,
// for the bundled demo, the media this build made are there); the simulated
// player otherwise. `why` says why not, for the line printed.
bool realPlaybackHere(std::string& why, [[maybe_unused]] bool bundledDemo) {
#ifdef TELVORA_HAVE_GST
  if (!RealPlayback::available(&why)) return false;
  if (const auto missing = bundledDemo ? testkit::missingRealMedia() : std::nullopt) {
    why = *missing;
    return false;
  }
  return true;
#else
  why = "this build has no real playback (GStreamer was not found)";
  return false;
#endif
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// The line a person reads for `event`, or "" for the events only a program
// wants (ticks, views, debug records). The pod countdown's announcement, once
// per ad, is read.
std::string lineFor(const Json& event, bool& preparing) {
  const std::string kind = event["event"];
  if (kind == "timedEvent") {
    const bool prepare = event["type"] == "prepare";
    const bool first = prepare && !preparing;
    preparing = prepare;
    if (!first) return "";
    std::string line = "break prepared: " + seconds(event["duration"].get<double>()) + " s";
    if (!event["maxPods"].is_null()) line += ", up to " + event["maxPods"].dump() + " ads";
    return line;
  }
  if (kind == "breakStarted") {
    return std::string(event["preroll"].get<bool>() ? "pre-roll" : "mid-roll") +
           " started: " + seconds(event["targetDuration"].get<double>()) + " s to fill";
  }
  if (kind == "adStarted")
    return "  ad started (" + seconds(event["duration"].get<double>()) + " s)";
  if (kind == "adCompleted") return "  ad completed";
  if (kind == "adFailed") return "  ad failed: " + event["error"].get<std::string>();
  if (kind == "adSkipped") return "  ad skipped";
  if (kind == "adClosed") return "  ad closed";
  if (kind == "adStopped") return "  ad stopped (its break ended)";
  if (kind == "viewAnnounced") return "  " + event["text"].get<std::string>();
  if (kind == "beacon" && event["status"].is_string()) {
    // Only what did not go out at the first try.
    std::string line = "  beacon " + event["kind"].get<std::string>() + " " +
                       event["status"].get<std::string>() + " (attempt " + event["attempt"].dump() +
                       ")";
    if (event.contains("detail")) line += ": " + event["detail"].get<std::string>();
    return line;
  }
  if (kind == "breakEnded") return "break ended";
  if (kind == "contentResumed") return "content resumed";
  if (kind == "contentPaused") return "content paused";
  if (kind == "contentMuted") return "content muted";
  if (kind == "contentUnmuted") return "content unmuted";
  if (kind == "error") return "error: " + event["message"].get<std::string>();
  if (kind == "sessionEnded") return "session ended";
  if (kind == "prepared") return "prepared: " + event["url"].get<std::string>();
  if (kind == "action") {
    std::string line = "action: " + event["text"].get<std::string>();
    if (event.contains("to")) line += " (to " + seconds(event["to"].get<double>()) + " s)";
    return line;
  }
  if (kind == "tapIgnored")
    return "  " + event["action"].get<std::string>() +
           " tap ignored: " + event["reason"].get<std::string>();
  if (kind == "closeCallback") return "close callback: the host stops the session";
  return "";
}

// "3 breaks, 6 ads (5 completed, 0 failed, 1 skipped, 0 closed)": the run in
// one line (an ad that failed before it started is not among the ads).
std::string summary(const testkit::RunOutcome& outcome) {
  const auto count = [&outcome](std::string_view name) {
    const auto found = outcome.counts.find(name);
    return std::to_string(found == outcome.counts.end() ? 0 : found->second);
  };
  return count("breakStarted") + " breaks, " + count("adStarted") + " ads (" +
         count("adCompleted") + " completed, " + count("adFailed") + " failed, " +
         count("adSkipped") + " skipped, " + count("adClosed") + " closed)";
}

}  // namespace

int runPlayCommand(const std::vector<std::string>& args) {
  testkit::RunOptions options;
  std::optional<std::string> config;
  std::optional<std::string> eventsPath;
  std::optional<std::string> timelinePath;
  bool live = false;
  bool window = false;
  bool speedGiven = false;
  PlayerChoice choice = PlayerChoice::unsaid;
  std::optional<std::string> snapshots;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--live") {
      live = true;
      continue;
    }
    if (arg == "--window") {
      window = true;
      continue;
    }
    if (i + 1 == args.size()) return usage();
    const std::string& value = args[++i];
    if (arg == "--content") {
      options.contentURL = value;
    } else if (arg == "--config") {
      config = value;
    } else if (arg == "--speed") {
      const std::optional<double> speed = readNumber(value);
      if (!speed || !(*speed > 0) || *speed > 1000) return usage();
      options.speed = *speed;
      speedGiven = true;
    } else if (arg == "--player") {
      if (value == "gst") {
        choice = PlayerChoice::gst;
      } else if (value == "sim") {
        choice = PlayerChoice::sim;
      } else {
        return usage();
      }
    } else if (arg == "--snapshots") {
      snapshots = value;
    } else if (arg == "--for") {
      options.forSeconds = readNumber(value);
      if (!options.forSeconds || !(*options.forSeconds > 0)) return usage();
    } else if (arg == "--events") {
      eventsPath = value;
    } else if (arg == "--timeline") {
      timelinePath = value;
    } else if (arg == "--actions") {
      testkit::ActionsResult actions = testkit::parseActions(value);
      if (!actions) {
        std::cerr << "telvora play: --actions: " << actions.detail() << "\n";
        return 2;
      }
      options.actions = std::move(actions).value();
    } else {
      return usage();
    }
  }
  if (options.contentURL.empty() != !config) return usage();
  if (live && (config || !options.forSeconds)) {
    std::cerr << "telvora play: --live plays the bundled demo as a live stream, which never "
                 "ends: give it --for SECONDS, and no --content\n";
    return 2;
  }
  // Real playback decodes every frame, so it runs in real time; the
  // simulated player runs on a fast clock unless told to run real.
  const bool bundledDemo = options.contentURL.empty();
  std::string whyNotReal;
  bool real = false;
  if (choice == PlayerChoice::gst) {
    if (!realPlaybackHere(whyNotReal, bundledDemo)) {
      std::cerr << "telvora play: --player gst: " << whyNotReal << "\n";
      return 1;
    }
    real = true;
  } else if (choice == PlayerChoice::unsaid) {
    real = !speedGiven && realPlaybackHere(whyNotReal, bundledDemo);
  }
  if (real && speedGiven && options.speed != 1) {
    std::cerr << "telvora play: --speed: real playback runs in real time (or take --player sim)\n";
    return 2;
  }
  if (!real && (window || snapshots)) {
    if (choice == PlayerChoice::sim || speedGiven) {
      std::cerr << "telvora play: --window and --snapshots show real playback: take --player "
                   "gst (and no --speed)\n";
      return 2;
    }
    // The demo asks for snapshots; a machine that cannot play for real
    // still plays it, simulated, and says why.
    std::cerr << "telvora play: no snapshots or window: " << whyNotReal << "\n";
    window = false;
    snapshots.reset();
  }
  if (real) options.speed = 1;
#ifdef TELVORA_HAVE_GST
  std::unique_ptr<RealPlayback> playback;
  if (real) {
    std::string error;
    playback = RealPlayback::make({window, snapshots}, error);
    if (!playback) {
      std::cerr << "telvora play: " << error << "\n";
      return 1;
    }
    options.playback = playback->factory();
  }
#endif

  // The events go to the listener as they come; a day-long run keeps none.
  options.keepEvents = false;
  // The real-time guard, which ends a stuck run, must not cut a long one short.
  if (options.forSeconds) {
    const double realSeconds = *options.forSeconds / options.speed + 60;
    options.realTimeLimit =
        std::max(options.realTimeLimit,
                 std::chrono::seconds(static_cast<long long>(std::ceil(realSeconds))));
  }

  // The bundled demo: its own origin and ad server, the origin on the run's
  // clock so a live window slides as the session sees time pass.
  std::optional<testkit::HlsOrigin> origin;
  std::optional<testkit::AdServer> ads;
  if (options.contentURL.empty()) {
    options.clock = std::make_shared<ScaledClock>(options.speed);
    std::string text(real ? kRealDemoConfig : kDemoConfig);
    try {
      origin.emplace(options.clock);
#ifdef TELVORA_HAVE_GST
      if (real) {
        // Real pictures: colour bars with a clock, 2 s segments, and ads of
        // one colour each, made at build time.
        origin->addStream("demo",
                          live ? testkit::StreamSettings{2, 8, 0, true, {}}
                               : testkit::StreamSettings{2, 20, 0, false, {}},
                          testkit::loadContentSegments());
        ads.emplace(testkit::AdServer::AdMedia::real);
      }
#endif
      if (!real) {
        origin->addStream("demo", live ? testkit::StreamSettings{6, 10, 4096, true, {}}
                                       : testkit::StreamSettings{6, 30, 4096, false, {}});
        ads.emplace();
      }
      origin->start();
      ads->start();
      replaceAll(text, "{{ADS}}", ads->server().url(""));
    } catch (const std::exception& error) {
      // A media file that cannot be read, or no local port to serve on.
      std::cerr << "telvora play: the bundled demo: " << error.what() << "\n";
      return 1;
    }
    auto decoded = decodeConfigData(text);
    if (!decoded) {
      std::cerr << "telvora play: the demo configuration: " << decoded.detail() << "\n";
      return 1;
    }
    options.config = decoded.value().data;
    options.contentURL = origin->masterURL("demo");
  } else if (isWebURL(*config)) {
    options.configURL = *config;
  } else {
    const Source source = loadSource(*config);
    if (!source.body) {
      std::cerr << "telvora play: " << escapeInvalidUTF8(source.error) << "\n";
      return 1;
    }
    auto decoded = decodeConfigData(*source.body);
    if (!decoded) {
      std::cerr << "telvora play: " << *config << ": " << escapeInvalidUTF8(decoded.detail())
                << "\n";
      return 1;
    }
    options.config = decoded.value().data;
  }

  std::ofstream events;
  if (eventsPath) {
    events.open(*eventsPath);
    if (!events) {
      std::cerr << "telvora play: cannot write " << *eventsPath << "\n";
      return 1;
    }
  }
  // The picture is drawn at the end, from what the events told as they came
  // (a bounded model, however long the run); its file is opened now, so a
  // path that cannot be written fails before the run, not after it.
  std::ofstream timelineFile;
  std::optional<TimelineBuilder> timeline;
  if (timelinePath) {
    timelineFile.open(*timelinePath, std::ios::binary | std::ios::trunc);
    if (!timelineFile) {
      std::cerr << "telvora play: cannot write " << *timelinePath << "\n";
      return 1;
    }
    timeline.emplace();
  }
  // A "progress" line every second of session time: the content's position
  // is then known all along, whatever else the events say.
  if (eventsPath || timelinePath) options.progressEvery = 1.0;

  const bool terminal = ::isatty(STDOUT_FILENO) != 0;
  bool progressShown = false;
  bool preparing = false;
  std::cout << "telvora play: " << options.contentURL;
  if (real) {
    std::cout << ", played for real (GStreamer)\n";
  } else {
    std::cout << " at " << seconds(options.speed) << "x, simulated"
              << (whyNotReal.empty() ? "" : " (" + whyNotReal + ")") << "\n";
  }
  const auto clearProgress = [&] {
    if (progressShown) std::cout << "\r\033[K";
    progressShown = false;
  };
  const testkit::RunOutcome outcome = testkit::SessionRun::run(
      options,
      [&](const Json& event) {
        // A line at a time, so a program can follow the run as it goes.
        if (events.is_open()) events << jsonText(event) << std::endl;
        if (timeline) timeline->add(event);
#ifdef TELVORA_HAVE_GST
        if (playback) playback->onEvent(event);
#endif
        const std::string line = escapeInvalidUTF8(lineFor(event, preparing));
        if (line.empty()) return;
        clearProgress();
        std::cout << "["
                  << std::string(7 - std::min<std::size_t>(7, seconds(event["t"]).size()), ' ')
                  << seconds(event["t"]) << " s | content " << seconds(event["pos"]) << " s] "
                  << line << std::endl;
      },
      [&](const testkit::RunProgress& look) {
        if (!terminal) return;
        clearProgress();
        std::cout << "  content " << seconds(look.position) << " s";
        if (look.inBreak) {
          std::cout << " | ad break";
        } else if (look.nextBreak) {
          std::cout << " | next break in " << seconds(*look.nextBreak) << " s";
        }
        if (look.adsReady) std::cout << " | ads ready " << *look.adsReady;
        std::cout << std::flush;
        progressShown = true;
      });
  clearProgress();
  std::cout << summary(outcome) << "\n";
  if (timeline) {
    const std::string played = !bundledDemo ? options.contentURL
                               : live       ? "the bundled demo, live"
                                            : "the bundled demo";
    timelineFile << timelineSvg(std::move(*timeline).finish(), {"telvora play: " + played, 1200});
    timelineFile.close();
    if (!timelineFile) {
      std::cerr << "telvora play: cannot write " << *timelinePath << "\n";
      return 1;
    }
    std::cout << "timeline: " << *timelinePath << "\n";
  }
  if (outcome.actionsRun < options.actions.size()) {
    std::cout << "actions not run: " << options.actions.size() - outcome.actionsRun << " (from "
              << options.actions[outcome.actionsRun].text << " on)\n";
  }
  if (outcome.error) return 1;
  if (outcome.reachedEnd) {
    std::cout << "the content played to its end\n";
    return 0;
  }
  if (outcome.closedByViewer) {
    std::cout << "the viewer closed an ad; the host stopped the session\n";
    return 0;
  }
  return options.forSeconds ? 0 : 1;
}

}  // namespace telvora::tool
