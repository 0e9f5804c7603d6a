/*
 * Plays an ad by the main run loop's clock instead of decoding it. Playing time is the sum of past
 * stretches plus the running stretch, capped at the total. When a fetcher is kept, prepare() first
 * reads the HLS playlist (following one master to its first variant), and the counted seconds
 * replace the declared length. The `alive_` token gates every callback, so after stop() or
 * destruction a queued ready, failure or fetch completion does nothing.
 */
#include "adsdk/ClockAdMedia.hpp"

#include <telvora/platform/RunLoop.hpp>

#include "base/Caseless.hpp"
#include "base/UrlReference.hpp"
#include "playlist/ManifestParser.hpp"
#include "playlist/Playlist.hpp"

#include <algorithm>
#include <cmath>

namespace telvora {
namespace {

// An HLS asset's playlist may be no larger, and must answer within this.
constexpr std::size_t kLargestAssetPlaylist = 4 << 20;
constexpr double kAssetPlaylistTimeout = 10;

// The first variant a master playlist names, resolved against `url`.
std::optional<std::string> firstVariant(std::string_view body, const std::string& url) {
  const auto parsed = hls::Playlist::parse(body);
  if (!parsed) return std::nullopt;
  // Once a #EXT-X-STREAM-INF tag is seen the flag stays set, and the next line without a tag name
  // is the variant URI; URI lines before it are skipped. For "#EXTM3U", "#EXT-X-STREAM-INF:…",
  // "low/a.m3u8" the result is "low/a.m3u8" resolved against `url`.
  bool variantNext = false;
  for (const hls::Tag& tag : parsed.value().tags) {
    if (tag.name) {
      variantNext = variantNext || *tag.name == "#EXT-X-STREAM-INF";
    } else if (variantNext) {
      return resolveReference(url, tag.value);
    }
  }
  return std::nullopt;
}

class ClockAdMedia final : public AdMedia {
 public:
  ClockAdMedia(ClockDuration total, std::string url, std::shared_ptr<HttpFetcher> http)
      : total_(total), url_(std::move(url)), http_(std::move(http)) {}

  // Cancelling stops the network work; its completion would be ignored anyway, since `alive_` dies
  // with the object.
  ~ClockAdMedia() override {
    if (task_) task_->cancel();
  }

  void prepare(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    // `http_` is kept only for HLS files (makeClockAdMedia), and the first read may follow a
    // master.
    if (http_) {
      readPlaylist(url_, true);
      return;
    }
    // A task of its own, and nothing once stopped or dropped.
    RunLoop::main().async([alive = std::weak_ptr<bool>(alive_), this] { tellReady(alive); });
  }

  void play() override {
    if (playing_) return;
    // A second play() returns early so the running stretch keeps its start.
    stretchStart_ = RunLoop::main().now();
    playing_ = true;
  }

  void pause() override {
    if (!playing_) return;
    // Folding the stretch in must come before clearing `playing_`, since position() reads it: 3 s
    // before, stretch begun at clock 10 s, now 12 s gives 5 s.
    playedBefore_ = position();
    playing_ = false;
  }

  void stop() override {
    pause();
    // Dropping the only strong reference makes every pending weak lock fail.
    alive_.reset();
    if (task_) task_->cancel();
    task_.reset();
  }

  ClockDuration position() const override {
    if (!playing_) return playedBefore_;
    // Capped at `total_`: 14 s before plus a 3 s stretch on a 15 s ad reads 15 s.
    return std::min(total_, playedBefore_ + (RunLoop::main().now() - stretchStart_));
  }

  std::optional<ClockDuration> duration() const override { return total_; }
  const std::string& mediaFileURL() const override { return url_; }

 private:
  void tellReady(const std::weak_ptr<bool>& alive) {
    if (!alive.lock()) return;
    // A copy: the call may drop this media.
    if (const auto ready = callbacks_.ready) ready();
  }

  void tellFailed(const std::weak_ptr<bool>& alive, int code, std::string message) {
    if (!alive.lock()) return;
    if (const auto failed = callbacks_.failed) failed(code, std::move(message));
  }

  // Fetches the asset's playlist at `url`; a master leads to its first
  // variant, once.
  void readPlaylist(const std::string& url, bool masterAllowed) {
    HttpRequest request;
    request.url = url;
    request.timeoutInterval = kAssetPlaylistTimeout;
    request.maxBodySize = kLargestAssetPlaylist;
    // The completion is sent on to the main run loop, where `alive_` is checked and `task_`
    // touched.
    task_ = http_->dataTask(
        std::move(request),
        [alive = std::weak_ptr<bool>(alive_), this, url, masterAllowed](
            Bytes body, std::optional<HttpResponse> response, std::optional<HttpError> error) {
          RunLoop::main().async([alive, this, url, masterAllowed, body = std::move(body),
                                 response = std::move(response), error = std::move(error)] {
            if (!alive.lock()) return;
            // Cleared before playlistRead, which may start the variant's fetch and store a new
            // task.
            task_.reset();
            playlistRead(alive, url, masterAllowed, body, response, error);
          });
        });
  }

  void playlistRead(const std::weak_ptr<bool>& alive, const std::string& url, bool masterAllowed,
                    const Bytes& body, const std::optional<HttpResponse>& response,
                    const std::optional<HttpError>& error) {
    // A time-out gives 402; any other error, no response, a non-2xx status or no body gives 401.
    // The reason is the error's message, else "status N" (a 2xx without body reads "status 200"),
    // else "no answer".
    if (error || !response || response->statusCode < 200 || response->statusCode > 299 || !body) {
      const bool late = error && error->code == HttpErrorCode::timedOut;
      const std::string why = error      ? error->message
                              : response ? "status " + std::to_string(response->statusCode)
                                         : std::string("no answer");
      tellFailed(alive, late ? 402 : 401, "HLS asset " + url + ": " + why);
      return;
    }
    const auto kind = hls::Playlist::classify(*body);
    // The variant is resolved against the response's URL when set, and read with masters
    // disallowed, so a second master is not followed. A master without a variant falls through and
    // fails with 403.
    if (kind && kind.value() == hls::Playlist::Kind::master && masterAllowed) {
      if (const std::optional<std::string> variant =
              firstVariant(*body, response->url.empty() ? url : response->url)) {
        readPlaylist(*variant, false);
        return;
      }
    }
    ManifestParser parser;
    parser.setPlayListData(body);
    const double seconds = parser.timeCounter();
    // Only a media playlist with finite, positive seconds is accepted.
    if (!kind || kind.value() != hls::Playlist::Kind::media || !std::isfinite(seconds) ||
        seconds <= 0) {
      tellFailed(alive, 403, "HLS asset " + url + ": no media playlist with segments");
      return;
    }
    total_ = fromSeconds(seconds);
    tellReady(alive);
  }

  ClockDuration total_;
  std::string url_;
  std::shared_ptr<HttpFetcher> http_;
  std::shared_ptr<HttpDataTask> task_;
  Callbacks callbacks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool playing_ = false;
  ClockDuration playedBefore_{};  // playing time up to the current stretch
  ClockDuration stretchStart_{};  // clock time the current stretch of playing began
};

}  // namespace

// A listed type decides at once; otherwise the URL path without query or fragment is checked.
// "…/ad.M3U8?t=1" matches, caselessly.
bool isHlsMediaFile(const AdMediaFile& file) {
  if (equalsIgnoringCase(file.type, "application/x-mpegURL") ||
      equalsIgnoringCase(file.type, "application/vnd.apple.mpegurl") ||
      equalsIgnoringCase(file.type, "audio/mpegurl"))
    return true;
  std::string_view path = file.url;
  path = path.substr(0, path.find_first_of("?#"));
  return path.size() >= 5 && equalsIgnoringCase(path.substr(path.size() - 5), ".m3u8");
}

// The outer loop runs over preferred types, so type order beats file order: with types
// {"video/mp4", "application/x-mpegURL"} and files [hls, mp4], the mp4 file wins.
const AdMediaFile* preferredMediaFile(const LinearAd& ad, const AdsRenderingSettings& settings) {
  for (const std::string& type : settings.mimeTypes) {
    for (const AdMediaFile& file : ad.mediaFiles) {
      if (equalsIgnoringCase(file.type, type)) return &file;
    }
  }
  return ad.mediaFiles.empty() ? nullptr : &ad.mediaFiles.front();
}

std::unique_ptr<AdMedia> makeClockAdMedia(const LinearAd& ad, const AdsRenderingSettings& settings,
                                          const std::shared_ptr<AdDisplayContainer>&,
                                          std::shared_ptr<HttpFetcher> http) {
  const AdMediaFile* file = preferredMediaFile(ad, settings);
  // Without a file or for a non-HLS file the fetcher is dropped, so prepare() only posts ready;
  // the URL is then empty when there is no file.
  if (!file || !isHlsMediaFile(*file)) http.reset();
  return std::make_unique<ClockAdMedia>(fromSeconds(ad.duration), file ? file->url : "",
                                        std::move(http));
}

}  // namespace telvora
