#pragma once

#include "testkit/LocalServer.hpp"

#include <telvora/platform/ThreadAnnotations.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora::testkit {

// The stream shapes make_compat_media.sh writes (see there), each under its
// own folder of the media directory and served from it.
enum class StreamShape { ts, cmaf, range, aes, live };
std::string_view shapeName(StreamShape shape);

// How an origin answers, the ways CDNs do:
//
//   plain         files as they are; segments and keys answer a Range
//                 (206), playlists are always whole (200)
//   ranges        playlists answer a Range too, as nginx answers any file
//   redirect      the master answers 302 to /moved/<same path and query>
//   redirectHost  the master answers 302 to the same under another origin
//                 (another port), given to the constructor
//   gzip          every text answer (playlists, subtitles) gzip-compressed,
//                 Content-Encoding: gzip, whatever the client accepts
//   cookie        the master sets a cookie (Set-Cookie, Path=/); every
//                 segment without it answers 403
//   cookieDomain  the same with a Domain attribute naming the origin's host
//                 (Domain=127.0.0.1), as CDNs set signed cookies
//   token         every request without the header token answers 403
//
// Behind a redirect the playlists and segments are under /moved/ alone:
// the old path answers 404 for everything but the master.
enum class OriginBehaviour {
  plain,
  ranges,
  redirect,
  redirectHost,
  gzip,
  cookie,
  cookieDomain,
  token
};
std::string_view behaviourName(OriginBehaviour behaviour);

// The header token of OriginBehaviour::token, and the cookie of cookie.
inline constexpr std::string_view kTokenField = "X-Token";
inline constexpr std::string_view kTokenValue = "compat-7d1e";
inline constexpr std::string_view kCookieName = "compat_grant";
inline constexpr std::string_view kCookieValue = "g-41c9";

// An origin of the compatibility suite: a LocalServer on 127.0.0.1 that
// serves the shapes of `mediaDir` (the build's, CompatMedia below) the way
// `behaviour` says, and records every request it answers.
//
// /<shape>/master.m3u8 is each shape's master; any path may also be asked
// for under /moved/ (where the redirects lead). In a playlist the text
// "{{BASE}}" becomes this origin's URL, "http://127.0.0.1:PORT", followed
// by "/moved" when the playlist was asked for there. The live shape's
// playlist is written per request: a window of two of its four 2 s
// segments that slides every 2 s from the first live request of the run
// (newRun() starts a run), without EXT-X-ENDLIST until the last segment has
// been in the window for 2 s; a segment is there once it has appeared.
//
// Serving starts when it is made. Thread-safe.
class CompatOrigin {
 public:
  struct Request {
    std::string authority;  // the origin that answered, "127.0.0.1:PORT"
    std::string target;     // path and query
    int status = 0;
  };

  // `elsewhere`: where redirectHost sends the master (another origin, kept
  // alive by the caller).
  CompatOrigin(std::filesystem::path mediaDir, OriginBehaviour behaviour,
               const CompatOrigin* elsewhere = nullptr);

  OriginBehaviour behaviour() const { return behaviour_; }
  // "127.0.0.1:PORT", and "http://127.0.0.1:PORT" + `target`.
  std::string authority() const;
  std::string url(std::string_view target) const;

  // The requests answered since the last newRun(), in order.
  std::vector<Request> requests() const;
  // Forgets the requests and restarts the live window.
  void newRun();

  // The path and query of `shape`'s master playlist.
  static std::string masterTarget(StreamShape shape);

 private:
  LocalResponse answer(const LocalRequest& request);
  LocalResponse file(const std::string& path);
  std::string livePlaylist();
  std::optional<std::int64_t> liveLastSegment();

  std::filesystem::path mediaDir_;
  OriginBehaviour behaviour_;
  const CompatOrigin* elsewhere_;
  mutable Mutex mutex_;
  std::vector<Request> requests_ TELVORA_GUARDED_BY(mutex_);
  std::optional<std::chrono::steady_clock::time_point> liveStart_ TELVORA_GUARDED_BY(mutex_);
  // Last, so its threads are gone before the state they use.
  LocalServer server_;
};

// The media directory of this build, or nothing when the build made none
// (ffmpeg missing when it was configured).
std::optional<std::filesystem::path> compatMediaDir();

}  // namespace telvora::testkit
