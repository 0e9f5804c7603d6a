/*
 * Serves test HLS media from a directory over a local HTTP server, bending its answers to one
 * OriginBehaviour: a required token header or cookie, redirects, gzipped text or byte ranges. It
 * also makes up a short live stream. The constructor registers one handler for every path depth
 * and starts the server. Each request goes through answer, which applies the behaviour's checks
 * and then file, and is logged with this origin's authority and the status sent. newRun clears
 * that log and the live start, so each run sees the live stream from its beginning.
 */
#include "testkit/compat/CompatOrigin.hpp"

#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace telvora::testkit {
namespace {

constexpr std::string_view kMoved = "/moved";
constexpr std::string_view kBaseMark = "{{BASE}}";
constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";

// The live shape: a window of kLiveWindow of its kLiveSegments segments.
constexpr std::int64_t kLiveSegments = 4;
// Two of the four segments, 2 s each, are listed at once; segments 0 to 3 exist.
constexpr std::int64_t kLiveWindow = 2;
constexpr double kLiveSegmentSeconds = 2;

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string contentType(std::string_view path) {
  if (endsWith(path, ".m3u8")) return std::string(kPlaylistType);
  if (endsWith(path, ".ts")) return "video/mp2t";
  if (endsWith(path, ".m4s")) return "video/iso.segment";
  if (endsWith(path, ".mp4")) return "video/mp4";
  if (endsWith(path, ".vtt")) return "text/vtt";
  return "application/octet-stream";
}

bool isText(std::string_view path) {
  return endsWith(path, ".m3u8") || endsWith(path, ".vtt");
}

// .vtt counts as a segment, so under the cookie behaviours subtitle files also need the cookie.
bool isSegment(std::string_view path) {
  return endsWith(path, ".ts") || endsWith(path, ".m4s") || endsWith(path, ".mp4") ||
         endsWith(path, ".vtt");
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  // Window bits 15 + 16 makes zlib write a gzip header and trailer rather than a bare zlib stream.
  if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("gzip: deflateInit2 failed");
  // deflateBound plus slack lets one Z_FINISH call take all the input; any result other than
  // Z_STREAM_END throws rather than returning a cut body.
  std::string out(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("gzip: deflate failed");
  return out;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // Searching again after the inserted text means a replacement that holds the mark is not
  // replaced again.
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string_view shapeName(StreamShape shape) {
  switch (shape) {
    case StreamShape::ts:
      return "ts";
    case StreamShape::cmaf:
      return "cmaf";
    case StreamShape::range:
      return "range";
    case StreamShape::aes:
      return "aes";
    case StreamShape::live:
      return "live";
  }
  return "?";
}

std::string_view behaviourName(OriginBehaviour behaviour) {
  switch (behaviour) {
    case OriginBehaviour::plain:
      return "plain";
    case OriginBehaviour::ranges:
      return "ranges";
    case OriginBehaviour::redirect:
      return "redirect";
    case OriginBehaviour::redirectHost:
      return "redirectHost";
    case OriginBehaviour::gzip:
      return "gzip";
    case OriginBehaviour::cookie:
      return "cookie";
    case OriginBehaviour::cookieDomain:
      return "cookieDomain";
    case OriginBehaviour::token:
      return "token";
  }
  return "?";
}

std::optional<std::filesystem::path> compatMediaDir() {
#ifdef TELVORA_COMPAT_MEDIA_DIR
  return std::filesystem::path(TELVORA_COMPAT_MEDIA_DIR);
#else
  return std::nullopt;
#endif
}

CompatOrigin::CompatOrigin(std::filesystem::path mediaDir, OriginBehaviour behaviour,
                           const CompatOrigin* elsewhere)
    : mediaDir_(std::move(mediaDir)), behaviour_(behaviour), elsewhere_(elsewhere) {
  // answer dereferences elsewhere_ under redirectHost, so it must be given here.
  if (behaviour == OriginBehaviour::redirectHost && !elsewhere)
    throw std::invalid_argument("CompatOrigin: redirectHost needs another origin");
  // Every depth of path the shapes have: "/ts/x", "/cmaf/hi/x", "/moved/cmaf/hi/x".
  for (const char* pattern : {"/*", "/*/*", "/*/*/*", "/*/*/*/*"}) {
    // The response is built before the lock is taken, and the log entry holds the status as
    // answered.
    server_.route(pattern, [this](const LocalRequest& request, LocalResponse& response) {
      response = answer(request);
      const MutexLock lock(mutex_);
      requests_.push_back({authority(), request.target, response.status});
    });
  }
  server_.start();
}

std::string CompatOrigin::authority() const {
  return "127.0.0.1:" + std::to_string(server_.port());
}

std::string CompatOrigin::url(std::string_view target) const {
  return server_.url(target);
}

std::vector<CompatOrigin::Request> CompatOrigin::requests() const {
  const MutexLock lock(mutex_);
  return requests_;
}

void CompatOrigin::newRun() {
  const MutexLock lock(mutex_);
  requests_.clear();
  // Resetting liveStart_ lets the next live playlist request restart the live clock at the first
  // window.
  liveStart_.reset();
}

std::string CompatOrigin::masterTarget(StreamShape shape) {
  // The query stays in the target, so a redirect's Location carries it, while file lookups use the
  // path alone.
  return "/" + std::string(shapeName(shape)) + "/master.m3u8?v=1";
}

LocalResponse CompatOrigin::answer(const LocalRequest& request) {
  std::string path = request.path;
  const bool moved = path.starts_with(std::string(kMoved) + "/");
  if (moved) path.erase(0, kMoved.size());
  const bool master = endsWith(path, "/master.m3u8");

  // The token check comes first, so under token every request, the master included, needs the
  // header.
  if (behaviour_ == OriginBehaviour::token && request.header(kTokenField) != kTokenValue)
    return {403, "text/plain", "no token\n"};
  const bool cookie =
      behaviour_ == OriginBehaviour::cookie || behaviour_ == OriginBehaviour::cookieDomain;
  const bool redirects =
      behaviour_ == OriginBehaviour::redirect || behaviour_ == OriginBehaviour::redirectHost;
  // Only segments need the cookie; the playlists load without it, and only the master's answer
  // sets it.
  if (cookie && isSegment(path) &&
      request.header("Cookie").find(std::string(kCookieName) + "=" + std::string(kCookieValue)) ==
          std::string::npos)
    return {403, "text/plain", "no cookie\n"};
  // Under the redirect behaviours only the master is found at its first path: it answers 302 to
  // "/moved" plus the full target, on this origin for redirect or on elsewhere_ for redirectHost,
  // and every other file must be asked for under /moved.
  if (redirects && !moved && !master) return {404, "", ""};
  if (redirects && !moved) {
    const std::string movedTarget = std::string(kMoved) + request.target;
    const std::string location =
        behaviour_ == OriginBehaviour::redirect ? movedTarget : elsewhere_->url(movedTarget);
    return {302, "text/plain", "moved\n", {{"Location", location}}};
  }

  LocalResponse response = file(path);
  if (response.status != 200) return response;
  if (endsWith(path, ".m3u8")) {
    // {{BASE}} in a playlist becomes this origin's URL, ending in /moved when the playlist came
    // through it, so the URLs in it lead back along the same path.
    replaceAll(response.body, kBaseMark, url(moved ? kMoved : ""));
    response.ranges = behaviour_ == OriginBehaviour::ranges;
  }
  if (cookie && master) {
    response.headers.emplace_back(
        "Set-Cookie",
        std::string(kCookieName) + "=" + std::string(kCookieValue) + "; Path=/" +
            (behaviour_ == OriginBehaviour::cookieDomain ? "; Domain=127.0.0.1" : ""));
  }
  // Only text files, playlists and subtitles, are compressed; Vary marks the body as depending on
  // Accept-Encoding.
  if (behaviour_ == OriginBehaviour::gzip && isText(path)) {
    response.body = gzip(response.body);
    response.headers.emplace_back("Content-Encoding", "gzip");
    response.headers.emplace_back("Vary", "Accept-Encoding");
  }
  return response;
}

LocalResponse CompatOrigin::file(const std::string& path) {
  // Any ".." and a path of "/" alone or nothing are refused before a file name is built.
  if (path.find("..") != std::string::npos || path.size() < 2) return {404, "", ""};
  if (path == "/live/master.m3u8") {
    std::ifstream in(mediaDir_ / "ts" / "master.m3u8", std::ios::binary);
    return {200, std::string(kPlaylistType),
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
  }
  if (path == "/live/index.m3u8") return {200, std::string(kPlaylistType), livePlaylist()};
  if (path.starts_with("/live/seg")) {
    const std::optional<std::int64_t> last = liveLastSegment();
    // The number sits between "/live/seg" (9 characters) and ".ts" (3): "/live/seg3.ts" gives "3".
    // The segment is 404 before any live playlist was fetched, for more than two digits, or beyond
    // the last one listed so far.
    const std::string number = path.substr(9, path.size() - 9 - 3);
    if (!last || number.empty() || number.size() > 2 || std::stoll(number) > *last)
      return {404, "", ""};
  }
  std::ifstream in(mediaDir_ / path.substr(1), std::ios::binary);
  if (!in) return {404, "", ""};
  return {200, contentType(path),
          std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
}

std::optional<std::int64_t> CompatOrigin::liveLastSegment() {
  const MutexLock lock(mutex_);
  if (!liveStart_) return std::nullopt;
  // Real elapsed time on steady_clock, not a scaled clock; last = min(3, 1 + floor(elapsed / 2)):
  // 1 at 0 s, 2 from 2 s, 3 from 4 s on.
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - *liveStart_).count();
  return std::min(kLiveSegments - 1,
                  kLiveWindow - 1 + static_cast<std::int64_t>(elapsed / kLiveSegmentSeconds));
}

std::string CompatOrigin::livePlaylist() {
  double elapsed = 0;
  {
    const MutexLock lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The first live playlist request starts the live clock; the lock is released before
    // liveLastSegment, which takes it itself.
    if (!liveStart_) liveStart_ = now;
    elapsed = std::chrono::duration<double>(now - *liveStart_).count();
  }
  const std::int64_t last = *liveLastSegment();
  // The media sequence is the first listed segment: at 0 s it is 0 with seg0 and seg1, and from 4
  // s on it is 2 with seg2 and seg3.
  const std::int64_t first = last - kLiveWindow + 1;
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                     std::to_string(first) + "\n";
  for (std::int64_t segment = first; segment <= last; ++segment)
    text += "#EXTINF:2.000000,\nseg" + std::to_string(segment) + ".ts\n";
  // ends = (4 - 2 + 1) × 2 = 6 s, so the end mark appears 2 s after the last segment was first
  // listed.
  const double ends = (kLiveSegments - kLiveWindow + 1) * kLiveSegmentSeconds;
  if (elapsed >= ends) text += "#EXT-X-ENDLIST\n";
  return text;
}

}  // namespace telvora::testkit
