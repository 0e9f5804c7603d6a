#include "testkit/HlsOrigin.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace telvora::testkit {
namespace {

constexpr const char* kPlaylistType = "application/vnd.apple.mpegurl";

std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

}  // namespace

HlsOrigin::HlsOrigin(std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()), server_(1) {}

void HlsOrigin::addStream(const std::string& name, StreamSettings settings) {
  if (!(settings.segmentSeconds > 0) || settings.segmentCount <= 0) {
    throw std::invalid_argument("HlsOrigin: a stream needs segments of some length");
  }
  std::string segment(settings.segmentBytes, '\0');
  for (std::size_t i = 0; i < segment.size(); ++i)
    segment[i] = static_cast<char>('a' + i % 26);
  streams_[name] = Stream{std::move(settings), std::move(segment)};
}

void HlsOrigin::start() {
  httplib::Server& server = server_.server();
  server.Get(R"(/(\w+)/master\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
    if (!streams_.contains(req.matches[1])) {
      res.status = 404;
      return;
    }
    res.set_content("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nindex.m3u8\n",
                    kPlaylistType);
  });
  server.Get(R"(/(\w+)/index\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
    const auto found = streams_.find(req.matches[1]);
    if (found == streams_.end()) {
      res.status = 404;
      return;
    }
    const auto [first, end] = window(found->second);
    res.set_content(playlistText(found->second, first, end), kPlaylistType);
  });
  server.Get(R"(/(\w+)/seg/(\d+)\.ts)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto found = streams_.find(req.matches[1]);
               const std::int64_t number = std::stoll(req.matches[2]);
               if (found == streams_.end() || number >= window(found->second).second) {
                 res.status = 404;
                 return;
               }
               res.set_content(found->second.segment, "video/mp2t");
             });
  server_.start();
}

std::pair<std::int64_t, std::int64_t> HlsOrigin::window(const Stream& stream) const {
  if (!stream.settings.live) return {0, stream.settings.segmentCount};
  const double now = std::max(0.0, toSeconds(clock_->now()));
  const auto first = static_cast<std::int64_t>(std::floor(now / stream.settings.segmentSeconds));
  return {first, first + stream.settings.segmentCount};
}

std::string HlsOrigin::playlistText(const Stream& stream, std::int64_t first, std::int64_t end) {
  const StreamSettings& settings = stream.settings;
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                     std::to_string(static_cast<std::int64_t>(std::ceil(settings.segmentSeconds))) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  if (!settings.live) text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  for (std::int64_t n = first; n < end; ++n) {
    for (const CueBreak& cue : settings.cueBreaks) {
      const double length = static_cast<double>(cue.segments) * settings.segmentSeconds;
      if (n == cue.firstSegment) {
        text += "#EXT-X-CUE-OUT:" + seconds(length) + "\n";
      } else if (n > cue.firstSegment && n < cue.firstSegment + cue.segments) {
        const double elapsed = static_cast<double>(n - cue.firstSegment) * settings.segmentSeconds;
        text += "#EXT-X-CUE-OUT-CONT:ElapsedTime=" + seconds(elapsed) +
                ",Duration=" + seconds(length) + "\n";
      } else if (n == cue.firstSegment + cue.segments) {
        text += "#EXT-X-CUE-IN\n";
      }
    }
    text += "#EXTINF:" + seconds(settings.segmentSeconds) + ",\nseg/" + std::to_string(n) + ".ts\n";
  }
  if (!settings.live) text += "#EXT-X-ENDLIST\n";
  return text;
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
  return playlistText(stream, first, end);
}

}  // namespace telvora::testkit
