#include "testkit/AdServer.hpp"

#include "testkit/RealMedia.hpp"
#include "testkit/VastDocuments.hpp"

#include <sstream>

namespace telvora::testkit {
namespace {

constexpr const char* kXml = "application/xml";

// Joins the durations with commas: {15, 10} gives "15,10", and an empty list gives an empty
// string, which leaves the ads parameter empty.
std::string list(const std::vector<std::int64_t>& durations) {
  std::string text;
  for (std::int64_t seconds : durations)
    text += (text.empty() ? "" : ",") + std::to_string(seconds);
  return text;
}

// The durations of "15,10"; what does not read as a number is left out.
std::vector<std::int64_t> durationsOf(const std::string& text) {
  std::vector<std::int64_t> durations;
  std::stringstream in(text);
  // Each comma-separated item is parsed on its own, and an item std::stoll rejects is skipped:
  // "15,,10" gives {15, 10}.
  for (std::string item; std::getline(in, item, ',');) {
    try {
      durations.push_back(std::stoll(item));
    } catch (const std::exception&) {
    }
  }
  return durations;
}

// Bytes no demuxer recognises, the same on every run.
const std::string& brokenMedia() {
  // Built once, on first use. A fixed seed is stepped through the same arithmetic and the top byte
  // of each state fills one of the 4096 bytes, so every run serves identical bytes.
  static const std::string bytes = [] {
    std::string text(4096, '\0');
    std::uint32_t state = 0x2545F491;
    for (char& byte : text) {
      state = state * 1664525 + 1013904223;
      byte = static_cast<char>(state >> 24);
    }
    return text;
  }();
  return bytes;
}

constexpr const char* kMp4 = "video/mp4";

}  // namespace

AdServer::AdServer() : AdServer(AdMedia::placeholder) {}

AdServer::AdServer(AdMedia media) {
  if (media == AdMedia::real) {
    for (const AdClip& clip : kAdClips) {
      std::string bytes = loadAdClip(clip.seconds);
      // The bit rate in kbit/s, with integer division: a 10-second clip of 250000 bytes gives
      // 250000 * 8 / 1000 / 10 = 200.
      const auto rate = static_cast<std::int64_t>(bytes.size()) * 8 / 1000 / clip.seconds;
      clips_[clip.seconds] = Clip{std::move(bytes), rate};
    }
  }
  // The routes ask for the tracking URL as they answer: asking here would
  // start serving before they are in place.
  server_.route("/vast", [this](const LocalRequest& req, LocalResponse& res) {
    res = {200, kXml, vastFor(req)};
  });
  server_.route("/wrapper", [this](const LocalRequest& req, LocalResponse& res) {
    res = {200, kXml, wrapperResponse(server_.url("/vast?ads=" + req.param("ads")))};
  });
  server_.route("/empty", [](const LocalRequest&, LocalResponse& res) {
    res = {200, kXml, vastResponse({})};
  });
  server_.route("/error", [](const LocalRequest&, LocalResponse& res) {
    res = {500, "text/plain", "ad server error\n"};
  });
  server_.route("/slow", [this](const LocalRequest& req, LocalResponse& res) {
    std::int64_t ms = 0;
    try {
      ms = std::stoll(req.param("ms"));
    } catch (const std::exception&) {
    }
    // A missing or unreadable ms parameter leaves 0. When sleepFor returns false, the request ends
    // with 503 and no VAST is built.
    if (!server_.sleepFor(std::chrono::milliseconds(ms))) {
      res.status = 503;  // shutting down
      return;
    }
    res = {200, kXml, vastFor(req)};
  });
  server_.route("/media/*.mp4", [this](const LocalRequest& req, LocalResponse& res) {
    // parts[0] is the text the wildcard matched, "5" for /media/5.mp4. "broken" is checked before
    // the loaded clips, so with placeholder media only broken.mp4 answers and every other name
    // gets 404.
    const std::string& name = req.parts[0];
    if (name == "broken") {
      res = {200, kMp4, brokenMedia()};
      return;
    }
    for (const auto& [seconds, clip] : clips_) {
      if (name == std::to_string(seconds)) {
        res = {200, kMp4, clip.bytes};
        return;
      }
    }
    res.status = 404;
  });
  server_.route("/track/*", [this](const LocalRequest& req, LocalResponse& res) {
    MutexLock lock(mutex_);
    // The event is the path after "/track/", so /track/firstQuartile counts as "firstQuartile".
    // Every request is counted here, including those answered 500 below.
    ++trackingHits_[req.path.substr(std::string_view("/track/").size())];
    // Failures are counted per target: with failEachBeacon(2), the first two requests of one URL
    // get 500 and the third is delivered. The error code and the delivered list are recorded only
    // for requests that get past this check.
    if (++beaconRequests_[req.target] <= failBeacons_) {
      res = {500, "text/plain", "tracker down\n"};
      return;
    }
    if (req.path == "/track/error") lastErrorCode_ = req.param("code");
    beaconsDelivered_.push_back(req.target);
    res.status = 204;
  });
}

void AdServer::failEachBeacon(int times) {
  MutexLock lock(mutex_);
  failBeacons_ = times;
}

std::vector<std::string> AdServer::beaconsDelivered() const {
  MutexLock lock(mutex_);
  return beaconsDelivered_;
}

std::string AdServer::vastFor(const LocalRequest& req) const {
  const bool broken = req.param("media") == "broken";
  // Picks each ad's file. With media=broken every ad gets the broken URL; otherwise a clip of
  // exactly that length gets the local URL and its bit rate, and any other length keeps the
  // placeholder.
  const AdMediaFiles media = [this, broken](std::int64_t seconds) {
    if (broken) return AdMediaFile{brokenMediaURL()};
    const auto clip = clips_.find(seconds);
    if (clip == clips_.end()) return placeholderMediaFile(seconds);
    return AdMediaFile{mediaURL(seconds), clip->second.kilobitsPerSecond};
  };
  return vastResponse(durationsOf(req.param("ads")), server_.url("/track"), media);
}

std::size_t AdServer::trackingHits(const std::string& event) const {
  MutexLock lock(mutex_);
  const auto hits = trackingHits_.find(event);
  return hits == trackingHits_.end() ? 0 : hits->second;
}

std::optional<std::string> AdServer::lastErrorCode() const {
  MutexLock lock(mutex_);
  return lastErrorCode_;
}

void AdServer::start() {
  server_.start();
}

std::string AdServer::vastURL(const std::vector<std::int64_t>& durations) const {
  return server_.url("/vast?ads=" + list(durations));
}

std::string AdServer::brokenMediaVastURL(const std::vector<std::int64_t>& durations) const {
  return server_.url("/vast?ads=" + list(durations) + "&media=broken");
}

std::string AdServer::mediaURL(std::int64_t seconds) const {
  return server_.url("/media/" + std::to_string(seconds) + ".mp4");
}

std::string AdServer::brokenMediaURL() const {
  return server_.url("/media/broken.mp4");
}

std::string AdServer::wrapperURL(const std::vector<std::int64_t>& durations) const {
  return server_.url("/wrapper?ads=" + list(durations));
}

std::string AdServer::emptyURL() const {
  return server_.url("/empty");
}

std::string AdServer::errorURL() const {
  return server_.url("/error");
}

std::string AdServer::slowURL(std::chrono::milliseconds delay,
                              const std::vector<std::int64_t>& durations) const {
  return server_.url("/slow?ms=" + std::to_string(delay.count()) + "&ads=" + list(durations));
}

}  // namespace telvora::testkit
