#include "testkit/HlsOrigin.hpp"

#include "testkit/RealMedia.hpp"

#include <stdexcept>

namespace telvora::testkit {
HlsOrigin::HlsOrigin(std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()), server_(1) {
  httplib::Server& server = server_.server();
  server.Get(R"(/(\w+)/master\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!streams_.contains(req.matches[1])) {
      res.status = 404;
      return;
    }
    res.set_content(masterPlaylistText(), std::string(kPlaylistType));
  });
  server.Get(R"(/(\w+)/index\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto found = streams_.find(req.matches[1]);
    if (found == streams_.end()) {
      res.status = 404;
      return;
    }
    const auto [first, end] = window(found->second);
    res.set_content(mediaPlaylistText(found->second.settings, first, end),
                    std::string(kPlaylistType));
  });
  server.Get(R"(/(\w+)/seg/(\d+)\.ts)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto found = streams_.find(req.matches[1]);
               const std::int64_t number = std::stoll(req.matches[2]);
               if (found == streams_.end() || number >= window(found->second).second) {
                 res.status = 404;
                 return;
               }
               const std::vector<std::string>& segments = found->second.segments;
               const std::size_t index = static_cast<std::size_t>(number) % segments.size();
               res.set_content(segments[index], "video/mp2t");
             });
}

void HlsOrigin::addStream(const std::string& name, StreamSettings settings) {
  if (!(settings.segmentSeconds > 0) || settings.segmentCount <= 0) {
    throw std::invalid_argument("HlsOrigin: a stream needs segments of some length");
  }
  std::string segment(settings.segmentBytes, '\0');
  for (std::size_t i = 0; i < segment.size(); ++i)
    segment[i] = static_cast<char>('a' + i % 26);
  streams_[name] = Stream{std::move(settings), {std::move(segment)}};
}

void HlsOrigin::addStream(const std::string& name, StreamSettings settings,
                          std::vector<std::string> segments) {
  if (!(settings.segmentSeconds > 0) || settings.segmentCount <= 0 || segments.empty()) {
    throw std::invalid_argument("HlsOrigin: a stream needs segments of some length");
  }
  settings.loopEvery = static_cast<std::int64_t>(segments.size());
  streams_[name] = Stream{std::move(settings), std::move(segments)};
}

void HlsOrigin::addRealStream(const std::string& name, StreamSettings settings) {
  settings.segmentSeconds = kContentSegmentSeconds;
  addStream(name, std::move(settings), loadContentSegments());
}

void HlsOrigin::start() {
  server_.start();
}

std::pair<std::int64_t, std::int64_t> HlsOrigin::window(const Stream& stream) const {
  return segmentWindow(stream.settings, toSeconds(clock_->now()));
}

std::string HlsOrigin::masterURL(const std::string& name) const {
  return server_.url("/" + name + "/master.m3u8");
}

std::string HlsOrigin::mediaURL(const std::string& name) const {
  return server_.url("/" + name + "/index.m3u8");
}

std::string HlsOrigin::mediaPlaylist(const std::string& name) const {
  const Stream& stream = streams_.at(name);
  const auto [first, end] = window(stream);
  return mediaPlaylistText(stream.settings, first, end);
}

}  // namespace telvora::testkit
