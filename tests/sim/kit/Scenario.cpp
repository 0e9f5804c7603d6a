/*
 * Builds a whole session scenario from a seed. drawScenario() lays out the stream (live or on
 * demand, segment length and count, cue breaks), the JSON configuration of both sections, 64
 * ad-server answers and the viewer's steps. drawLaterRoads() then adds renditions, ad media plans,
 * rate and variant steps, interstitials, section rules and VMAP schedules. All draws come from one
 * Draw in a fixed order, so a seed always yields the same scenario, and moving a draw changes
 * every draw after it. describe() turns a scenario into the text shown when a run breaks an
 * invariant.
 */
#include "sim/kit/Scenario.hpp"

#include "testkit/VastDocuments.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace telvora::sim {
namespace {

using Json = nlohmann::ordered_json;

// The draws of one scenario, all from one generator.
class Draw {
 public:
  // Every draw of a scenario comes from this one mt19937_64, seeded from the seed by a fixed
  // multiply and add. The same seed gives the same sequence in the same call order.
  explicit Draw(std::uint64_t seed) : random_(seed * 0x9E3779B97F4A7C15ULL + 1) {}

  // True with probability p: chance(0) never holds and chance(1) always does, since the draw lies
  // in [0, 1).
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
  // Both bounds are included: between(1, 3) yields 1, 2 or 3.
  std::int64_t between(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }
  double real(double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random_);
  }
  // items must not be empty. Each item has the same chance, so listing an item twice doubles its
  // odds.
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[static_cast<std::size_t>(between(0, static_cast<std::int64_t>(items.size()) - 1))];
  }

 private:
  std::mt19937_64 random_;
};

// Each key appears only by chance, so runs test both the defaults and drawn values. A value is
// drawn only when its key is kept, so the number of draws depends on earlier outcomes. skipTimer
// is rounded to tenths, e.g. 3.14 becomes 3.1.
Json adConfig(Draw& draw, const std::string& tag) {
  Json config = Json::object();
  if (draw.chance(0.9)) config["vastUrl"] = tag;
  if (draw.chance(0.6)) config["skip"] = draw.chance(0.8);
  if (draw.chance(0.7)) config["skipTimer"] = std::round(draw.real(0, 10) * 10) / 10;
  if (draw.chance(0.7)) config["skipDisplay"] = draw.between(1, 3);
  if (draw.chance(0.2)) config["skipText"] = "Skip";
  return config;
}

Json streamConfig(Draw& draw) {
  Json stream = Json::object();
  // An empty pick leaves breakingAdsMode out, so one pick in four tests the default mode.
  const std::vector<std::string> modes = {"", "os", "default", "cue"};
  const std::string mode = draw.pick(modes);
  if (!mode.empty()) stream["breakingAdsMode"] = mode;
  if (draw.chance(0.5)) {
    stream["prerollPods"] = draw.between(1, 3);
    if (draw.chance(0.9)) stream["maxPrerollTime"] = draw.between(0, 40);
    stream["prerollAdConfig"] = adConfig(draw, "http://ads.sim/tag/pre");
  }
  // Each of these keys may be absent, and each drawn value may be zero, so runs cover missing
  // values as well as none.
  if (draw.chance(0.9)) stream["midrollTime"] = draw.between(0, 120);
  if (draw.chance(0.9)) stream["midrollPods"] = draw.between(0, 4);
  if (draw.chance(0.9)) stream["maxMidrollTime"] = draw.between(0, 60);
  if (draw.chance(0.95)) stream["midrollAdConfig"] = adConfig(draw, "http://ads.sim/tag/mid");
  if (draw.chance(0.8)) {
    Json slots = Json::array();
    const std::int64_t count = draw.between(0, 4);
    // Slot times never decrease. Starting at 30 with steps of 12 and then 0, the times are 30, 42,
    // 42.
    std::int64_t time = draw.chance(0.4) ? 0 : draw.between(0, 60);
    for (std::int64_t i = 0; i < count; ++i) {
      Json slot = Json::object();
      // A slot may lack its time while the counter still advances for the next slot.
      if (draw.chance(0.95)) slot["time"] = time;
      if (draw.chance(0.9)) slot["maxPods"] = draw.between(0, 3);
      if (draw.chance(0.9)) slot["maxDuration"] = draw.between(0, 45);
      if (draw.chance(0.3)) {
        slot["adConfig"] = adConfig(draw, "http://ads.sim/tag/slot" + std::to_string(i));
        // Here the drawn tag is overwritten by an empty vastUrl.
        if (draw.chance(0.2)) slot["adConfig"]["vastUrl"] = "";
      }
      slots.push_back(slot);
      time += draw.chance(0.15) ? 0 : draw.between(1, 150);  // some at the same second
    }
    stream["slots"] = slots;
  }
  if (draw.chance(0.4)) stream["stopFetchingAdsBellowXRemainingSec"] = draw.between(1, 8);
  if (draw.chance(0.6)) {
    Json notice = Json::object();
    if (draw.chance(0.5)) notice["showTimer"] = draw.chance(0.7);
    if (draw.chance(0.5)) notice["timerCount"] = draw.between(0, 10);
    if (draw.chance(0.3)) notice["position"] = "top-right";
    stream["preAdNotification"] = notice;
  }
  return stream;
}

// One draw picks the kind by cumulative thresholds: ads 60%, empty 10%, error 10%, garbage 5%,
// wrapper 15%. One to four durations of 2 to 30 s are drawn for every kind, so later draws do not
// depend on the kind.
AdAnswer adAnswer(Draw& draw) {
  AdAnswer answer;
  const double kind = draw.real(0, 1);
  if (kind < 0.6) {
    answer.kind = AdAnswer::Kind::ads;
  } else if (kind < 0.7) {
    answer.kind = AdAnswer::Kind::empty;
  } else if (kind < 0.8) {
    answer.kind = AdAnswer::Kind::error;
  } else if (kind < 0.85) {
    answer.kind = AdAnswer::Kind::garbage;
  } else {
    answer.kind = AdAnswer::Kind::wrapper;
  }
  const std::int64_t ads = draw.between(1, 4);
  for (std::int64_t i = 0; i < ads; ++i)
    answer.durations.push_back(draw.between(2, 30));
  // Delay bands: none 40%, 0.05 to 3 s 40%, 3 to 15 s 15%, 55 to 75 s 5%.
  const double delay = draw.real(0, 1);
  if (delay < 0.4) {
    answer.delay = 0;
  } else if (delay < 0.8) {
    answer.delay = draw.real(0.05, 3);
  } else if (delay < 0.95) {
    answer.delay = draw.real(3, 15);
  } else {
    answer.delay = draw.real(55, 75);  // to the time-out and beyond
  }
  return answer;
}

ViewerStep viewerStep(Draw& draw, double duration, double contentLength) {
  using Kind = ViewerStep::Kind;
  // Some kinds are listed more than once to weight pick(): skip comes 3 times in 15, play and seek
  // 2 each, every other kind once.
  static const std::vector<Kind> kinds = {
      Kind::pause,       Kind::play,       Kind::play, Kind::seek,       Kind::seek,
      Kind::skip,        Kind::skip,       Kind::skip, Kind::doubleSkip, Kind::close,
      Kind::doubleClose, Kind::foreground, Kind::stop, Kind::start,      Kind::prepareAgain,
  };
  ViewerStep step;
  step.kind = draw.pick(kinds);
  // Steps fall anywhere in the run and are rounded to tenths of a second.
  step.at = std::round(draw.real(0, duration) * 10) / 10;
  // Ad-bound kinds are timed from an ad's start seven times in ten, 0.2 to 12 s into the ad.
  if ((step.kind == Kind::skip || step.kind == Kind::doubleSkip || step.kind == Kind::close ||
       step.kind == Kind::doubleClose || step.kind == Kind::foreground) &&
      draw.chance(0.7)) {
    step.afterAdStart = true;
    step.offset = std::round(draw.real(0.2, 12) * 10) / 10;
  }
  // A seek target lies within the content's length, not the run's.
  if (step.kind == Kind::seek) step.value = std::round(draw.real(0, contentLength) * 10) / 10;
  return step;
}

// The roads drawn after the first ones, each after all of those, so that
// a seed's earlier draws stay what they were: renditions and a second
// variant beside the video (and switches between the variants),
// long live windows, playlists that stop updating, media sequences that
// start over, sessions of hours, ad media that load late or fail, and the
// host's rate control.
// Interstitials, one to three, anywhere in the content (live: around the
// join), of every kind of asset and answer, with and without the attributes
// that steer them.
void drawInterstitials(Draw& draw, Scenario& scenario) {
  testkit::StreamSettings& stream = scenario.stream;
  const std::int64_t count = draw.between(1, 3);
  // The segment playing at the clock's start: a clockStart of 1000 with 6 s segments gives 166.
  const auto joinSegment = static_cast<std::int64_t>(scenario.clockStart / stream.segmentSeconds);
  for (std::int64_t i = 0; i < count; ++i) {
    InterstitialPlan plan;
    plan.id = "i" + std::to_string(i);
    // Live marks fall from three segments before the join to the end of the run; on demand they
    // fall anywhere in the stream.
    const std::int64_t segment =
        stream.live ? joinSegment + draw.between(-3, static_cast<std::int64_t>(
                                                         scenario.duration / stream.segmentSeconds))
                    : draw.between(0, stream.segmentCount - 1);
    const double offset = draw.chance(0.5) ? 0 : std::round(draw.real(0, stream.segmentSeconds));
    plan.start = static_cast<double>(segment) * stream.segmentSeconds + offset;
    const double kind = draw.real(0, 1);
    // One draw picks the asset kind: uri 40%, missing 10%, list 25%, emptyList 7%, failedList 7%,
    // garbage 6%, slowList 5%.
    plan.assets = kind < 0.4    ? InterstitialPlan::Assets::uri
                  : kind < 0.5  ? InterstitialPlan::Assets::missing
                  : kind < 0.75 ? InterstitialPlan::Assets::list
                  : kind < 0.82 ? InterstitialPlan::Assets::emptyList
                  : kind < 0.89 ? InterstitialPlan::Assets::failedList
                  : kind < 0.95 ? InterstitialPlan::Assets::garbage
                                : InterstitialPlan::Assets::slowList;
    // Only a list gets more than one asset. A zero duration is kept, except for a uri asset: its
    // URI names its length, so it gets 5 s.
    const std::int64_t assets =
        plan.assets == InterstitialPlan::Assets::list ? draw.between(1, 3) : 1;
    for (std::int64_t a = 0; a < assets; ++a)
      plan.durations.push_back(draw.chance(0.15) ? 0 : draw.between(2, 15));
    if (plan.assets == InterstitialPlan::Assets::uri && plan.durations[0] == 0)
      plan.durations[0] = 5;
    if (draw.chance(0.4)) plan.resumeOffset = draw.chance(0.7) ? 0 : std::round(draw.real(-5, 20));
    if (draw.chance(0.2)) plan.playoutLimit = draw.between(1, 12);
    // One draw sets both cues: below 0.12 gives PRE, and 0.12 to 0.2 gives POST, on demand only.
    // Live streams never get POST.
    const double cue = draw.real(0, 1);
    plan.pre = cue < 0.12;
    plan.post = !plan.pre && !stream.live && cue < 0.2;
    plan.once = draw.chance(0.25);
    plan.restrictSkip = draw.chance(0.2);
    plan.restrictJump = draw.chance(0.2);

    // The attributes hold exactly one of X-ASSET-URI or X-ASSET-LIST. Every list kind points at a
    // JSON file named by the interstitial's id.
    std::string attributes;
    const std::string base = "http://ads.sim/";
    switch (plan.assets) {
      case InterstitialPlan::Assets::uri:
        attributes =
            "X-ASSET-URI=\"" + base + "asset/" + std::to_string(plan.durations[0]) + "s.m3u8\"";
        break;
      case InterstitialPlan::Assets::missing:
        attributes = "X-ASSET-URI=\"" + base + "asset/missing.m3u8\"";
        break;
      default:
        attributes = "X-ASSET-LIST=\"" + base + "list/" + plan.id + ".json\"";
    }
    std::string cues;
    if (plan.pre) cues = "PRE";
    if (plan.post) cues = "POST";
    // Example: pre with once gives CUE="PRE,ONCE", and once alone gives CUE="ONCE".
    if (plan.once) cues += cues.empty() ? "ONCE" : ",ONCE";
    if (!cues.empty()) attributes += ",CUE=\"" + cues + "\"";
    if (plan.resumeOffset) attributes += ",X-RESUME-OFFSET=" + std::to_string(*plan.resumeOffset);
    if (plan.playoutLimit) attributes += ",X-PLAYOUT-LIMIT=" + std::to_string(*plan.playoutLimit);
    std::string restrict;
    if (plan.restrictSkip) restrict = "SKIP";
    if (plan.restrictJump) restrict += restrict.empty() ? "JUMP" : ",JUMP";
    if (!restrict.empty()) attributes += ",X-RESTRICT=\"" + restrict + "\"";
    if (draw.chance(0.3))
      attributes += ",X-SKIP-CONTROL-OFFSET=" + std::to_string(draw.between(0, 6));
    // The mark goes to the stream's playlist and the plan to the scenario, both at the same index.
    stream.interstitials.push_back({plan.id, segment, offset, attributes});
    scenario.interstitials.push_back(std::move(plan));
  }
}

// A VMAP document of one to five breaks: every offset form (and one that
// reads as none), linear and other types, ad tags, inline VAST and data of
// the ad server's own, repeats and tracking.
std::string vmapDocument(Draw& draw, double contentLength) {
  std::string document =
      R"(<vmap:VMAP xmlns:vmap="http://www.iab.net/videosuite/vmap" version="1.0">)";
  const std::int64_t breaks = draw.between(1, 5);
  for (std::int64_t i = 0; i < breaks; ++i) {
    const std::string id = "v" + std::to_string(i);
    std::string offset;
    // Offset forms by threshold: start 20%, end 15%, clock time 30%, percentage 20%, "#n" 7%, the
    // word soon 8%.
    const double kind = draw.real(0, 1);
    if (kind < 0.2) {
      offset = "start";
    } else if (kind < 0.35) {
      offset = "end";
    } else if (kind < 0.65) {
      // The clock form is a whole second within the content (within 1 s if the content is shorter)
      // plus drawn milliseconds. 3725 s with 42 ms reads 01:02:05.042.
      const auto at = static_cast<std::int64_t>(draw.real(0, std::max(1.0, contentLength)));
      char text[32];
      std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld",
                    static_cast<long long>(at / 3600), static_cast<long long>(at / 60 % 60),
                    static_cast<long long>(at % 60), static_cast<long long>(draw.between(0, 999)));
      offset = text;
    } else if (kind < 0.85) {
      offset = std::to_string(draw.between(0, 100)) + "%";
    } else if (kind < 0.92) {
      offset = "#" + std::to_string(draw.between(1, 3));
    } else {
      offset = "soon";
    }
    const std::string type = draw.chance(0.9) ? "linear" : "nonlinear";
    document += R"(<vmap:AdBreak timeOffset=")" + offset + R"(" breakType=")" + type +
                R"(" breakId=")" + id + R"(")";
    if (draw.chance(0.1)) document += R"( repeatAfter="00:01:00")";
    document += ">";
    // Source kinds: ad tag URI 60%, inline VAST of 0 to 3 ads 30%, custom data 10%.
    // allowMultipleAds is drawn for every source before the choice.
    const double source = draw.real(0, 1);
    const std::string multiple = draw.chance(0.8) ? "true" : "false";
    document += R"(<vmap:AdSource id="s)" + std::to_string(i) + R"(" allowMultipleAds=")" +
                multiple + R"(" followRedirects="true">)";
    if (source < 0.6) {
      document += R"(<vmap:AdTagURI templateType="vast3"><![CDATA[http://ads.sim/tag/vmap)" +
                  std::to_string(i) + "]]></vmap:AdTagURI>";
    } else if (source < 0.9) {
      std::vector<std::int64_t> durations;
      const std::int64_t ads = draw.between(0, 3);
      for (std::int64_t j = 0; j < ads; ++j)
        durations.push_back(draw.between(2, 20));
      document += "<vmap:VASTAdData>" + testkit::vastResponse(durations, "http://ads.sim/track") +
                  "</vmap:VASTAdData>";
    } else {
      document += R"(<vmap:CustomAdData templateType="other">data</vmap:CustomAdData>)";
    }
    document += "</vmap:AdSource>";
    if (draw.chance(0.5)) {
      document +=
          R"(<vmap:TrackingEvents><vmap:Tracking event="breakStart">)"
          R"(http://ads.sim/track/breakStart</vmap:Tracking><vmap:Tracking event="error">)"
          R"(http://ads.sim/track/error?code=[ERRORCODE]</vmap:Tracking></vmap:TrackingEvents>)";
    }
    document += "</vmap:AdBreak>";
  }
  return document + "</vmap:VMAP>";
}

// The rules of the viewer's road in both sections: seek policies, replays,
// post-rolls, gaps, caps and the pod countdown; the one in force is kept
// for the checks.
void drawSectionRules(Draw& draw, Scenario& scenario) {
  // Parses the configuration already drawn and adds keys to its sections. Draws run for both
  // sections whatever the stream's kind, but only the rules of the matching section are kept.
  Json config = Json::parse(scenario.config);
  for (const char* name : {"live", "onDemand"}) {
    Json& section = config[name];
    SectionRules rules;
    if (draw.chance(0.5)) {
      rules.seekPolicy = draw.pick(std::vector<std::string>{"last", "all", "none"});
      section["seekPolicy"] = rules.seekPolicy;
    }
    if (draw.chance(0.2)) {
      rules.replayAfterSeekBack = draw.chance(0.5);
      section["replayAfterSeekBack"] = rules.replayAfterSeekBack;
    }
    if (draw.chance(0.3)) {
      rules.postroll = true;
      section["postrollPods"] = draw.between(1, 3);
      if (draw.chance(0.9)) section["maxPostrollTime"] = draw.between(0, 40);
      section["postrollAdConfig"] = adConfig(draw, "http://ads.sim/tag/post");
    }
    if (draw.chance(0.25)) {
      rules.minBreakGap = static_cast<double>(draw.between(0, 120));
      section["minBreakGap"] = *rules.minBreakGap;
    }
    if (draw.chance(0.15)) {
      rules.maxBreaksPerHour = draw.between(0, 6);
      section["maxBreaksPerHour"] = *rules.maxBreaksPerHour;
    }
    if (draw.chance(0.15)) {
      rules.maxAdsPerHour = draw.between(0, 12);
      section["maxAdsPerHour"] = *rules.maxAdsPerHour;
    }
    if (draw.chance(0.4)) {
      Json countdown = Json::object();
      if (draw.chance(0.2)) countdown["enabled"] = draw.chance(0.5);
      if (draw.chance(0.5))
        countdown["position"] =
            draw.pick(std::vector<std::string>{"top-left", "top-right", "bottom-left"});
      section["podCountdown"] = countdown;
    }
    // The live section's rules are kept for a live stream, the onDemand section's rules otherwise.
    if ((name == std::string("live")) == scenario.stream.live) scenario.rules = rules;
  }
  // Some sections take their breaks from a VMAP document instead.
  bool vmap = false;
  for (const char* name : {"live", "onDemand"}) {
    // Each section turns to VMAP on its own draw with chance 0.15, so both sections, one or
    // neither may use it.
    if (!draw.chance(0.15)) continue;
    config[name]["breakingAdsMode"] = "vmap";
    config[name]["vmapUrl"] = kVmapURL;
    vmap = true;
  }
  // Or an ad tag answers with one now and then.
  const bool answered = !vmap && draw.chance(0.15);
  if (answered) {
    // Twelve picks, with repeats, so at most twelve answers become vmap. It relies on adAnswers
    // being non-empty, which the 64 drawn earlier ensure.
    for (int i = 0; i < 12; ++i) {
      const auto at = static_cast<std::size_t>(
          draw.between(0, static_cast<std::int64_t>(scenario.adAnswers.size()) - 1));
      scenario.adAnswers[at].kind = AdAnswer::Kind::vmap;
    }
  }
  if (vmap || answered) {
    const double length =
        static_cast<double>(scenario.stream.segmentCount) * scenario.stream.segmentSeconds;
    scenario.vmapDocument = vmapDocument(draw, length);
    // The VMAP answer is a 404 5%, a non-XML body 5%, a 5 to 40 s delay 5%, otherwise served as
    // drawn. The document is drawn even when it is then replaced.
    const double answer = draw.real(0, 1);
    if (answer < 0.05) {
      scenario.vmapStatus = 404;
    } else if (answer < 0.1) {
      scenario.vmapDocument = "<html>not a schedule";
    } else if (answer < 0.15) {
      scenario.vmapDelay = draw.real(5, 40);
    }
  }
  // ordered_json keeps keys in insertion order, so the dumped text is the same for a seed every
  // time.
  scenario.config = config.dump();
}

void drawLaterRoads(Draw& draw, Scenario& scenario) {
  testkit::StreamSettings& stream = scenario.stream;
  stream.audioRendition = draw.chance(0.3);
  if (stream.live) {
    if (draw.chance(0.15)) {
      // A DVR window of minutes to an hour, its breaks kept near the edge.
      const std::int64_t longer = draw.between(60, 600);
      for (auto& cue : stream.cueBreaks)
        cue.firstSegment += longer - stream.segmentCount;
      stream.segmentCount = longer;
    }
    const double start = scenario.clockStart;
    // Both times are absolute clock times within the run; describe() treats a negative value as
    // unset.
    if (draw.chance(0.08))
      stream.standsStillFrom = start + std::round(draw.real(0, scenario.duration));
    if (draw.chance(0.08)) stream.restartsAt = start + std::round(draw.real(0, scenario.duration));
    // A run of one to three hours is drawn for about 4 in 1000 live scenarios.
    if (draw.chance(0.004)) scenario.duration = std::round(draw.real(3600, 3 * 3600));
  }
  // Sixteen ad media plans: ready late 30%, failing to load 15%, failing while playing 15%,
  // playing normally 40%.
  if (draw.chance(0.3)) {
    for (int i = 0; i < 16; ++i) {
      testkit::AdMediaPlan plan;
      const double kind = draw.real(0, 1);
      if (kind < 0.3) {
        plan.readyAfter = std::round(draw.real(0.1, 8) * 10) / 10;
      } else if (kind < 0.45) {
        plan.failsToLoad = true;
        plan.readyAfter = std::round(draw.real(0, 4) * 10) / 10;
      } else if (kind < 0.6) {
        plan.failsAfter = std::round(draw.real(0.1, 12) * 10) / 10;
      }
      scenario.adMedia.push_back(plan);
    }
  }
  const std::int64_t rates = draw.chance(0.3) ? draw.between(1, 3) : 0;
  for (std::int64_t i = 0; i < rates; ++i) {
    ViewerStep step;
    step.kind = ViewerStep::Kind::rate;
    step.at = std::round(draw.real(0, scenario.duration) * 10) / 10;
    step.value = draw.pick(std::vector<double>{0.5, 2, 1});
    scenario.viewer.push_back(step);
  }
  stream.secondVariant = draw.chance(0.3);
  const std::int64_t switches = stream.secondVariant ? draw.between(0, 3) : 0;
  for (std::int64_t i = 0; i < switches; ++i) {
    ViewerStep step;
    step.kind = ViewerStep::Kind::switchVariant;
    step.at = std::round(draw.real(0, scenario.duration) * 10) / 10;
    scenario.viewer.push_back(step);
  }
  if (draw.chance(0.3)) drawInterstitials(draw, scenario);
  drawSectionRules(draw, scenario);
  // Steps appended here are merged into the timeline by sorting on time. stable_sort keeps steps
  // of equal time in the order they were added.
  std::stable_sort(scenario.viewer.begin(), scenario.viewer.end(),
                   [](const ViewerStep& a, const ViewerStep& b) { return a.at < b.at; });
}

}  // namespace

Scenario drawScenario(std::uint64_t seed) {
  Draw draw(seed);
  Scenario scenario;
  scenario.seed = seed;
  testkit::StreamSettings& stream = scenario.stream;
  // Live for about 40% of seeds.
  stream.live = draw.chance(0.4);
  stream.segmentSeconds = static_cast<double>(draw.pick(std::vector<std::int64_t>{2, 4, 6, 10}));
  stream.segmentBytes = 16;
  double contentLength = 0;
  if (stream.live) {
    // A live window of 3 to 10 segments, with the clock starting at a whole second within the
    // first hour.
    stream.segmentCount = draw.between(3, 10);
    scenario.clockStart = std::round(draw.real(0, 3600));
    const auto first = static_cast<std::int64_t>(scenario.clockStart / stream.segmentSeconds);
    scenario.duration = std::round(draw.real(60, 480));
    const auto segmentsPlayed =
        static_cast<std::int64_t>(scenario.duration / stream.segmentSeconds);
    contentLength = static_cast<double>(stream.segmentCount) * stream.segmentSeconds;
    // Breaks start within four segments of the join and are spaced from 2 up to half the segments
    // played, but no less than 3. A 240 s run of 6 s segments plays 40, so gaps range from 2 to
    // 20.
    std::int64_t at = first + draw.between(-4, 4);  // a join inside a break, now and then
    const std::int64_t breaks = draw.between(0, 3);
    for (std::int64_t i = 0; i < breaks; ++i) {
      stream.cueBreaks.push_back({at, draw.between(1, 6)});
      at += draw.between(2, std::max<std::int64_t>(3, segmentsPlayed / 2));
    }
  } else {
    // The length is rounded up to whole segments: 31 s of 4 s segments makes 8 segments, 32 s of
    // content.
    const double length = draw.real(30, 480);
    stream.segmentCount = std::max<std::int64_t>(
        1, static_cast<std::int64_t>(std::ceil(length / stream.segmentSeconds)));
    contentLength = static_cast<double>(stream.segmentCount) * stream.segmentSeconds;
    // The run outlasts the content by up to 240 s and is capped at 900 s: 32 s of content gives a
    // 272 s run.
    scenario.duration = std::min(contentLength + 240, 900.0);
    const std::int64_t breaks = draw.between(0, 3);
    for (std::int64_t i = 0; i < breaks; ++i) {
      stream.cueBreaks.push_back({draw.between(0, stream.segmentCount - 1), draw.between(1, 6)});
    }
    // Sorted by first segment; breaks drawn on demand may still overlap or repeat.
    std::sort(stream.cueBreaks.begin(), stream.cueBreaks.end(),
              [](const auto& a, const auto& b) { return a.firstSegment < b.firstSegment; });
  }

  // The live section is drawn before onDemand, both by streamConfig.
  Json config = {
      {"default", Json::object()}, {"live", streamConfig(draw)}, {"onDemand", streamConfig(draw)}};
  scenario.config = config.dump();
  // All 64 answers are drawn whether or not they are used, and drawSectionRules may later turn
  // some into vmap.
  for (int i = 0; i < 64; ++i)
    scenario.adAnswers.push_back(adAnswer(draw));
  const std::int64_t steps = draw.between(0, 8);
  for (std::int64_t i = 0; i < steps; ++i)
    scenario.viewer.push_back(viewerStep(draw, scenario.duration, contentLength));
  std::stable_sort(scenario.viewer.begin(), scenario.viewer.end(),
                   [](const ViewerStep& a, const ViewerStep& b) { return a.at < b.at; });
  // Drawn last, so every other draw of a seed stays what it was.
  scenario.stream.marking =
      draw.between(0, 1) == 1 ? testkit::CueMarking::dateRange : testkit::CueMarking::cueOut;
  // Runs after every draw above, so its draws add to a seed without changing those.
  drawLaterRoads(draw, scenario);
  return scenario;
}

// Returns "?" for a value outside the listed kinds.
const char* toString(ViewerStep::Kind kind) {
  switch (kind) {
    case ViewerStep::Kind::pause:
      return "pause";
    case ViewerStep::Kind::play:
      return "play";
    case ViewerStep::Kind::seek:
      return "seek";
    case ViewerStep::Kind::skip:
      return "skip";
    case ViewerStep::Kind::doubleSkip:
      return "doubleSkip";
    case ViewerStep::Kind::close:
      return "close";
    case ViewerStep::Kind::doubleClose:
      return "doubleClose";
    case ViewerStep::Kind::foreground:
      return "foreground";
    case ViewerStep::Kind::stop:
      return "stop";
    case ViewerStep::Kind::start:
      return "start";
    case ViewerStep::Kind::prepareAgain:
      return "prepareAgain";
    case ViewerStep::Kind::rate:
      return "rate";
    case ViewerStep::Kind::switchVariant:
      return "switchVariant";
  }
  return "?";
}

// Prints the parts of a scenario that steer a run. Unset parts are left out.
std::string describe(const Scenario& scenario) {
  std::ostringstream out;
  const testkit::StreamSettings& s = scenario.stream;
  out << "seed " << scenario.seed << ": " << (s.live ? "live" : "on demand") << ", "
      << s.segmentCount << " segments of " << s.segmentSeconds << " s, clock from "
      << scenario.clockStart << " s, run " << scenario.duration << " s\n  cue breaks ("
      << (s.marking == testkit::CueMarking::dateRange ? "date ranges" : "cue tags") << "):";
  for (const auto& cue : s.cueBreaks)
    out << " [" << cue.firstSegment << " +" << cue.segments << "]";
  out << "\n  config: " << scenario.config << "\n  viewer:";
  for (const ViewerStep& step : scenario.viewer) {
    out << " " << toString(step.kind) << "@" << step.at;
    if (step.afterAdStart) out << "+ad+" << step.offset;
    if (step.kind == ViewerStep::Kind::seek || step.kind == ViewerStep::Kind::rate)
      out << "=" << step.value;
  }
  if (s.audioRendition) out << "\n  an audio rendition beside the video";
  if (s.secondVariant) out << "\n  a second variant";
  if (s.standsStillFrom >= 0) out << "\n  the playlist stands still from " << s.standsStillFrom;
  if (s.restartsAt >= 0) out << "\n  the media sequence starts over at " << s.restartsAt;
  for (const testkit::InterstitialMark& mark : s.interstitials)
    out << "\n  interstitial " << mark.id << " at segment " << mark.segment << " +" << mark.offset
        << ": " << mark.attributes;
  if (!scenario.vmapDocument.empty()) {
    out << "\n  VMAP (" << scenario.vmapStatus << ", after " << scenario.vmapDelay
        << " s): " << scenario.vmapDocument;
  }
  if (!scenario.adMedia.empty()) {
    out << "\n  ad media:";
    for (const testkit::AdMediaPlan& plan : scenario.adMedia) {
      out << " ";
      if (plan.failsToLoad) out << "fails";
      if (plan.readyAfter > 0) out << "+" << plan.readyAfter << "s";
      if (plan.failsAfter) out << "fails@" << *plan.failsAfter;
      // "plays" marks a plan with no readiness delay and no failure.
      if (!plan.failsToLoad && plan.readyAfter == 0 && !plan.failsAfter) out << "plays";
    }
  }
  out << "\n  first ad answers:";
  // Only the first six answers are printed, their delays rounded to tenths.
  for (std::size_t i = 0; i < std::min<std::size_t>(6, scenario.adAnswers.size()); ++i) {
    const AdAnswer& a = scenario.adAnswers[i];
    // Indexed by the kind's integer value, so this order must follow the enum's.
    static const char* kinds[] = {"ads", "empty", "error", "garbage", "wrapper", "vmap"};
    out << " " << kinds[static_cast<int>(a.kind)] << "(";
    for (std::size_t d = 0; d < a.durations.size(); ++d)
      out << (d ? "," : "") << a.durations[d];
    out << ")+" << std::round(a.delay * 10) / 10 << "s";
  }
  return out.str();
}

}  // namespace telvora::sim
