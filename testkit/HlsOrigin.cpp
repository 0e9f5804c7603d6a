/*
 * Serves generated HLS streams and ad assets from a LocalServer. The constructor registers every
 * route, and the addStream variants fill streams_ before start(). Each request rebuilds its
 * playlist from the stream's settings and from the window the clock gives at that moment. Playlist
 * text comes from the HlsStreams.hpp functions, and the real ad clips come from the RealMedia.hpp
 * loaders.
 */
#include "testkit/HlsOrigin.hpp"

#include "testkit/RealMedia.hpp"

#include <charconv>
#include <optional>
#include <stdexcept>

namespace telvora::testkit {
namespace {

// A whole number written in digits only: the N of "N.ts", the seconds of a path.
std::optional<std::int64_t> wholeNumber(const std::string& text) {
  // Accepts only a whole string of digits: "12" gives 12, while "12a", "", "-3" and values beyond
  // int64 give nothing.
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 0) return std::nullopt;
  return number;
}

}  // namespace

HlsOrigin::HlsOrigin(std::shared_ptr<const Clock> clock)
    : clock_(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {
  // One route per playlist name, and each lambda captures its own copy of the name.
  for (const std::string name : {"master.m3u8", "index.m3u8", "hi.m3u8", "audio.m3u8"}) {
    server_.route("/*/" + name, [this, name](const LocalRequest& req, LocalResponse& res) {
      const auto found = streams_.find(req.parts[0]);
      const auto [first, end] =
          found == streams_.end() ? std::pair<std::int64_t, std::int64_t>{} : window(found->second);
      const std::optional<std::string> text =
          found == streams_.end() ? std::nullopt
                                  : playlistText(found->second.settings, name, first, end);
      // Empty for an unknown stream, or for hi.m3u8 or audio.m3u8 on a stream that lacks them.
      if (!text) {
        res.status = 404;
        return;
      }
      res = {200, std::string(kPlaylistType), *text};
    });
  }
  // HLS ad assets: /ads/NAME.m3u8 lasts the seconds NAME starts with
  // ("4s.m3u8", "12.5s-b.m3u8"); its segments are filler.
  server_.route("/ads/*.m3u8", [](const LocalRequest& req, LocalResponse& res) {
    double seconds = 0;
    const std::string& name = req.parts[0];
    // The name must start with a number followed directly by 's': "4s" gives 4 and "12.5s-b" gives
    // 12.5. "4", "s4", "0s" and anything above 3600 seconds get 404.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), seconds);
    if (error != std::errc() || end == name.data() + name.size() || *end != 's' || !(seconds > 0) ||
        seconds > 3600) {
      res.status = 404;
      return;
    }
    res = {200, std::string(kPlaylistType), assetPlaylistText(seconds)};
  });
  server_.route("/ads/seg/*.ts", [](const LocalRequest&, LocalResponse& res) {
    res = {200, "video/mp2t", std::string(1024, 'a')};
  });
  // The generated clips as HLS assets: /ads/real/SECONDS/index.m3u8 and its
  // segments, read from the build's media at each request.
  server_.route("/ads/real/*/index.m3u8", [](const LocalRequest& req, LocalResponse& res) {
    const std::optional<std::int64_t> seconds = wholeNumber(req.parts[0]);
    if (!seconds || !findAdClip(*seconds) || missingRealMedia()) {
      res.status = 404;
      return;
    }
    res = {200, std::string(kPlaylistType), loadAdAssetPlaylist(*seconds)};
  });
  server_.route("/ads/real/*/seg/*.ts", [](const LocalRequest& req, LocalResponse& res) {
    const std::optional<std::int64_t> seconds = wholeNumber(req.parts[0]);
    const std::optional<std::int64_t> number = wholeNumber(req.parts[1]);
    // The segment number must be below the clip's segment count, on top of the same clip and media
    // checks as the playlist route.
    if (!seconds || !number || !findAdClip(*seconds) || *number >= adAssetSegmentCount(*seconds) ||
        missingRealMedia()) {
      res.status = 404;
      return;
    }
    res = {200, "video/mp2t", loadAdAssetSegment(*seconds, *number)};
  });
  server_.route("/*/seg/*.ts", [this](const LocalRequest& req, LocalResponse& res) {
    const auto found = streams_.find(req.parts[0]);
    const std::optional<std::int64_t> number = wholeNumber(req.parts[1]);
    // Only the window's end bounds N: a live segment is served once it has entered the window, and
    // it is still served after leaving it.
    if (found == streams_.end() || !number || *number >= window(found->second).second) {
      res.status = 404;
      return;
    }
    const std::vector<std::string>& segments = found->second.segments;
    // Segments repeat modulo their count: with three segments, N = 7 serves segments[1]. A filler
    // stream has one segment, so every N gets the same bytes.
    const std::size_t index = static_cast<std::size_t>(*number) % segments.size();
    res = {200, "video/mp2t", segments[index]};
  });
}

void HlsOrigin::addStream(const std::string& name, StreamSettings settings) {
  if (!(settings.segmentSeconds > 0) || settings.segmentCount <= 0) {
    throw std::invalid_argument("HlsOrigin: a stream needs segments of some length");
  }
  // Filler bytes cycle through 'a' to 'z'. The check above also rejects a NaN segment length,
  // because NaN is not greater than 0.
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
  // Overwritten so the playlist's discontinuities fall where the segment list starts over: with 4
  // segments, before segments 4, 8 and so on.
  settings.loopEvery = static_cast<std::int64_t>(segments.size());
  streams_[name] = Stream{std::move(settings), std::move(segments)};
}

void HlsOrigin::addRealStream(const std::string& name, StreamSettings settings) {
  // Set before addStream validates, so the caller's segment length is never used.
  settings.segmentSeconds = kContentSegmentSeconds;
  addStream(name, std::move(settings), loadContentSegments());
}

void HlsOrigin::start() {
  server_.start();
}

std::pair<std::int64_t, std::int64_t> HlsOrigin::window(const Stream& stream) const {
  // Reads the clock at each call, so a playlist and a later segment request can see different
  // windows.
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
