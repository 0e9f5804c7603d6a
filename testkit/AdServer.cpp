#include "testkit/AdServer.hpp"

#include "testkit/RealMedia.hpp"
#include "testkit/VastDocuments.hpp"

#include <sstream>

namespace telvora::testkit {
namespace {

constexpr const char* kXml = "application/xml";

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

// Real media take several workers: a player may open a second range of a
// clip while its first answer is still being written, and tracking requests
// come in the middle of a clip.
AdServer::AdServer(AdMedia media) : server_(media == AdMedia::real ? 4 : 1) {
  if (media == AdMedia::real) {
    for (const AdClip& clip : kAdClips) {
      std::string bytes = loadAdClip(clip.seconds);
      const auto rate = static_cast<std::int64_t>(bytes.size()) * 8 / 1000 / clip.seconds;
      clips_[clip.seconds] = Clip{std::move(bytes), rate};
    }
  }
  httplib::Server& server = server_.server();
  // The handlers ask for the tracking URL as they answer: asking here would
  // start serving before the routes are in place.
  server.Get("/vast", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(vastFor(req), kXml);
  });
  server.Get("/wrapper", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_content(wrapperResponse(server_.url("/vast?ads=" + req.get_param_value("ads"))), kXml);
  });
  server.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(vastResponse({}), kXml);
  });
  server.Get("/error", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("ad server error\n", "text/plain");
  });
  server.Get("/slow", [this](const httplib::Request& req, httplib::Response& res) {
    std::int64_t ms = 0;
    try {
      ms = std::stoll(req.get_param_value("ms"));
    } catch (const std::exception&) {
    }
    if (!server_.sleepFor(std::chrono::milliseconds(ms))) {
      res.status = 503;  // shutting down
      return;
    }
    res.set_content(vastFor(req), kXml);
  });
  server.Get(R"(/media/(\w+)\.mp4)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    if (name == "broken") {
      res.set_content(brokenMedia(), kMp4);
      return;
    }
    for (const auto& [seconds, clip] : clips_) {
      if (name == std::to_string(seconds)) {
        res.set_content(clip.bytes, kMp4);
        return;
      }
    }
    res.status = 404;
  });
  server.Get("/track/error", [this](const httplib::Request& req, httplib::Response& res) {
    {
      MutexLock lock(mutex_);
      lastErrorCode_ = req.get_param_value("code");
    }
    res.status = 204;
  });
  server.Get(R"(/track/\w+)",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
}

std::string AdServer::vastFor(const httplib::Request& req) const {
  const bool broken = req.get_param_value("media") == "broken";
  const AdMediaFiles media = [this, broken](std::int64_t seconds) {
    if (broken) return AdMediaFile{brokenMediaURL()};
    const auto clip = clips_.find(seconds);
    if (clip == clips_.end()) return placeholderMediaFile(seconds);
    return AdMediaFile{mediaURL(seconds), clip->second.kilobitsPerSecond};
  };
  return vastResponse(durationsOf(req.get_param_value("ads")), server_.url("/track"), media);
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
