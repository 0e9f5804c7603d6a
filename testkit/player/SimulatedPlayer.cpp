/*
 * Simulates an HLS player on the main run loop. It reads the entry playlist, follows a master to
 * its first variant and keeps the media playlist in a SegmentWindow. It downloads one segment at a
 * time, discarding the bytes, to stay up to kForwardBuffer seconds ahead of a playhead that
 * advances in clock time. Live playlists are reloaded on a repeating timer, and a wake timer calls
 * update() when the playhead nears the next thing to do. HTTP answers hop to the main queue
 * through weak pointers and are matched by request id, so answers to cancelled or superseded
 * requests are dropped; repeated failures end in fail().
 */
#include "testkit/player/SimulatedPlayer.hpp"

#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/NotificationCenter.hpp>

#include "http/HttpClient.hpp"
#include "testkit/player/SimulatedPlayerItem.hpp"

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>

namespace telvora {
namespace {

// Fetching resumes once the playhead is within this many seconds of the end of the downloaded
// content.
constexpr double kForwardBuffer = 30;          // seconds of content kept ahead of the playhead
// Example of a live start: a window ending at 60 s with a 6 s target duration starts play at 42 s,
// or at the window's start if that is later.
constexpr double kLiveStartDistance = 3;       // target durations before a live window's end
constexpr double kShortestReloadInterval = 1;  // seconds
constexpr int kSegmentAttempts = 3;            // the first and two retries
constexpr int kReloadAttempts = 3;             // in a row
// 4 MiB for playlists and 64 MiB for segments. A larger body ends as bodyTooLarge, which problemOf
// reports together with the limit.
constexpr std::size_t kMaxPlaylistSize = std::size_t{4} << 20;
constexpr std::size_t kMaxSegmentSize = std::size_t{64} << 20;
// Media times this close to the end of the content count as the end.
constexpr double kTimeTolerance = 1e-6;

// What went wrong with an exchange, for people; nothing when it succeeded.
std::optional<std::string> problemOf(const std::optional<HttpResponse>& response,
                                     const std::optional<HttpError>& error, std::size_t limit) {
  // A transport error wins over the response, then a missing response, then any status outside 200
  // to 299. For example, 206 succeeds and 403 gives "status 403".
  if (error) {
    if (error->code == HttpErrorCode::bodyTooLarge)
      return "larger than " + std::to_string(limit) + " bytes";
    std::string text(toString(error->code));
    if (!error->message.empty()) text += " (" + error->message + ")";
    return text;
  }
  if (!response) return "no response";
  if (response->statusCode < 200 || response->statusCode > 299)
    return "status " + std::to_string(response->statusCode);
  return std::nullopt;
}

}  // namespace

std::shared_ptr<SimulatedPlayer> SimulatedPlayer::create(std::shared_ptr<HttpFetcher> http) {
  // Falls back to the shared HttpClient when no fetcher is given. The player is always held in a
  // shared_ptr, since every callback captures weak_from_this().
  return std::shared_ptr<SimulatedPlayer>(
      new SimulatedPlayer(http ? std::move(http) : HttpClient::shared()));
}

SimulatedPlayer::SimulatedPlayer(std::shared_ptr<HttpFetcher> http) : http_(std::move(http)) {}

SimulatedPlayer::~SimulatedPlayer() {
  // Cancels outstanding tasks and timers; callbacks already queued hold only weak pointers and
  // find the player gone.
  stopLoading();
}

ClockDuration SimulatedPlayer::now() const {
  return RunLoop::main().now();
}

void SimulatedPlayer::load(std::string url) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // stopLoading zeroes the request ids, so answers for the previous item that are still queued no
  // longer match and are dropped.
  stopLoading();
  item_ = std::make_shared<SimulatedPlayerItem>(weak_from_this(), std::move(url));
  mediaPlaylistURL_.reset();
  renditionURLs_.clear();
  window_ = {};
  playhead_ = {};
  positioned_ = false;
  bufferedFrom_ = 0;
  nextSequence_ = 0;
  ended_ = false;
  failure_.reset();
  segmentsDownloaded_ = 0;
  reloadFailures_ = 0;
  segmentFailures_ = 0;
  syncPlayhead();
  requestPlaylist(item_->url(), PlaylistRole::entry);
}

// Loading

void SimulatedPlayer::requestPlaylist(const std::string& url, PlaylistRole role) {
  HttpRequest request;
  request.url = url;
  request.maxBodySize = kMaxPlaylistSize;
  // A reload bypasses the local cache so each one sees the origin's current live window.
  if (role == PlaylistRole::reload) request.cachePolicy = CachePolicy::reloadIgnoringLocalCacheData;
  // Each request gets a fresh id from lastRequest_; only the one kept in playlistRequest_ is acted
  // on when it arrives.
  const std::uint64_t id = playlistRequest_ = ++lastRequest_;
  playlistTask_ = http_->dataTask(
      std::move(request),
      [weak = weak_from_this(), id, role, url](Bytes body, std::optional<HttpResponse> response,
                                               std::optional<HttpError> error) {
        // On the HTTP client's thread: only reading here.
        std::optional<StreamPlaylist> playlist;
        std::string problem;
        if (std::optional<std::string> failed = problemOf(response, error, kMaxPlaylistSize)) {
          problem = std::move(*failed);
        } else {
          // Relative URLs in the playlist resolve against the response's final URL, or against the
          // requested one when the response carries none. A missing body reads as an empty
          // playlist.
          const std::string& base = response->url.empty() ? url : response->url;
          auto read = StreamPlaylist::read(body ? *body : std::string_view(), base);
          if (read) {
            playlist = std::move(read).value();
          } else {
            problem = read.detail();
          }
        }
        // Parsing happens on the client's thread; only the result and the problem text are moved
        // to the main queue.
        RunLoop::main().async([weak, id, role, playlist = std::move(playlist),
                               problem = std::move(problem)]() mutable {
          if (const std::shared_ptr<SimulatedPlayer> self = weak.lock())
            self->playlistArrived(id, role, std::move(playlist), std::move(problem));
        });
      });
}

void SimulatedPlayer::playlistArrived(std::uint64_t request, PlaylistRole role,
                                      std::optional<StreamPlaylist> playlist, std::string problem) {
  if (request != playlistRequest_) return;  // superseded
  // Cleared so reload() may start the next request.
  playlistRequest_ = 0;
  playlistTask_.reset();
  if (playlist && playlist->isMaster()) {
    if (role == PlaylistRole::entry) {
      // From an entry master, the first variant becomes the media playlist and heads variantURLs_
      // for switchVariant(). The rendition playlists are kept for loadRenditions(). Requesting
      // with role media keeps a master there from being followed again.
      mediaPlaylistURL_ = *playlist->variantURL;
      variantURLs_ = playlist->otherVariantURLs;
      variantURLs_.insert(variantURLs_.begin(), *playlist->variantURL);
      renditionURLs_ = playlist->renditionURLs;
      requestPlaylist(*mediaPlaylistURL_, PlaylistRole::media);
      return;
    }
    playlist.reset();
    problem = "a master playlist where a media playlist belongs";
  }
  const std::string what = role == PlaylistRole::entry
                               ? "playlist " + item_->url()
                               : "media playlist " + mediaPlaylistURL_.value_or("");
  // An entry or first media playlist that fails ends playback at once. A reload failure is
  // tolerated until kReloadAttempts fail in a row, and the window keeps its last reading
  // meanwhile.
  if (!playlist) {
    if (role != PlaylistRole::reload) {
      fail(what + ": " + problem);
    } else if (++reloadFailures_ >= kReloadAttempts) {
      fail(what + ": " + problem + " (" + std::to_string(reloadFailures_) +
           " reloads failed in a row)");
    }
    return;
  }
  // Any successful reading resets the reload count. An entry that was itself a media playlist
  // becomes the media playlist URL.
  reloadFailures_ = 0;
  if (role == PlaylistRole::entry) mediaPlaylistURL_ = item_->url();
  // Only an on-demand playlist with no segments fails here, and only before positioning; a live
  // one may still get segments on later reloads.
  if (!positioned_ && playlist->endList && playlist->segments.empty()) {
    fail(what + ": an on-demand playlist without segments");
    return;
  }
  mediaPlaylistRead(*playlist);
  loadRenditions();
}

void SimulatedPlayer::loadRenditions() {
  // Rendition playlists are requested again with each media playlist reading and their answers
  // ignored. Cancelling the previous batch first keeps at most one request per rendition under
  // way.
  for (const auto& task : renditionTasks_)
    task->cancel();  // answered long ago, or late: a fresh load replaces it
  renditionTasks_.clear();
  for (const std::string& url : renditionURLs_) {
    HttpRequest request;
    request.url = url;
    request.maxBodySize = kMaxPlaylistSize;
    request.cachePolicy = CachePolicy::reloadIgnoringLocalCacheData;
    renditionTasks_.push_back(http_->dataTask(
        std::move(request), [](Bytes, std::optional<HttpResponse>, std::optional<HttpError>) {}));
  }
}

void SimulatedPlayer::mediaPlaylistRead(const StreamPlaylist& playlist) {
  if (!window_.update(playlist)) return;  // stale
  // The stream started its media sequence over: downloading goes on with
  // the new window, placed after what was there.
  if (window_.restarted()) {
    if (segmentTask_) segmentTask_->cancel();
    segmentTask_.reset();
    segmentRequest_ = 0;
    // The restarted window is placed after the old one's end, so downloading continues from its
    // first segment without moving the playhead.
    nextSequence_ = window_.segments().front().sequence;
  }
  if (!positioned_ && !window_.empty()) {
    // The first non-empty window positions the playhead: on-demand content at its start, live
    // content kLiveStartDistance target durations before its end.
    positioned_ = true;
    double start = window_.start();
    if (!window_.endList())
      start = std::max(start, window_.end() - kLiveStartDistance * window_.targetDuration());
    restartAt(start);
  }
  scheduleReloads();
  update();
}

void SimulatedPlayer::scheduleReloads() {
  if (window_.endList()) {
    reloadTimer_.invalidate();
    return;
  }
  // Repeats every target duration, and at least every second: a 0.5 s target reloads every 1 s. An
  // existing timer with the same interval is kept, so frequent readings do not keep pushing the
  // next reload back.
  const ClockDuration interval =
      fromSeconds(std::max(window_.targetDuration(), kShortestReloadInterval));
  if (reloadTimer_.isValid() && interval == reloadInterval_) return;
  reloadInterval_ = interval;
  reloadTimer_ = RunLoop::main().scheduleTimer(interval, true, [weak = weak_from_this()] {
    if (const std::shared_ptr<SimulatedPlayer> self = weak.lock()) self->reload();
  });
}

bool SimulatedPlayer::switchVariant() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Needs at least two variants, a media playlist, no failure and a positioned playhead. Moves to
  // the next variant in order, wrapping to the first after the last or when the current URL is not
  // listed: with A, B and C, current C goes to A.
  if (variantURLs_.size() < 2 || !mediaPlaylistURL_ || failure_ || !positioned_) return false;
  const auto current = std::find(variantURLs_.begin(), variantURLs_.end(), *mediaPlaylistURL_);
  const auto next = current == variantURLs_.end() || current + 1 == variantURLs_.end()
                        ? variantURLs_.begin()
                        : current + 1;
  mediaPlaylistURL_ = *next;
  // The new variant's playlist replaces one on its way from the old.
  if (playlistTask_) playlistTask_->cancel();
  playlistTask_.reset();
  playlistRequest_ = 0;
  // Asked as a reload, so the new playlist merges with the window by media sequence, and a failure
  // counts towards kReloadAttempts instead of ending playback.
  requestPlaylist(*mediaPlaylistURL_, PlaylistRole::reload);
  return true;
}

void SimulatedPlayer::reload() {
  if (playlistRequest_ != 0 || failure_ || !mediaPlaylistURL_) return;  // the last one is under way
  requestPlaylist(*mediaPlaylistURL_, PlaylistRole::reload);
}

void SimulatedPlayer::fetchNextSegment() {
  if (segmentRequest_ != 0) return;
  // The same comparison as the wake-up in scheduleWake(), so one of them acts.
  const double time = currentTime();
  // With the downloaded limit at 40 s, a playhead at 12 s fetches (12 > 10), and one at 8 s waits.
  if (time <= playhead_.limit() - kForwardBuffer) return;
  const SegmentWindow::Segment* next = window_.find(nextSequence_);
  if (!next) {
    // Downloaded to the end, or waiting for a live segment to appear...
    if (window_.empty() || nextSequence_ >= window_.segments().front().sequence) return;
    // ...or the live window moved on past the download point.
    restartAt(std::max(time, window_.start()));
    next = window_.find(nextSequence_);
  }
  requestSegment(*next);
}

void SimulatedPlayer::requestSegment(const SegmentWindow::Segment& segment) {
  HttpRequest request;
  request.url = segment.url;
  request.maxBodySize = kMaxSegmentSize;
  // URL and end are kept for segmentArrived(): the URL names a failure, and the end becomes the
  // new downloaded limit.
  segmentURL_ = segment.url;
  segmentEnd_ = segment.end();
  const std::uint64_t id = segmentRequest_ = ++lastRequest_;
  segmentTask_ = http_->dataTask(
      std::move(request), [weak = weak_from_this(), id](Bytes, std::optional<HttpResponse> response,
                                                        std::optional<HttpError> error) {
        // The bytes go no further than this.
        RunLoop::main().async(
            [weak, id, problem = problemOf(response, error, kMaxSegmentSize)]() mutable {
              if (const std::shared_ptr<SimulatedPlayer> self = weak.lock())
                self->segmentArrived(id, std::move(problem));
            });
      });
}

void SimulatedPlayer::segmentArrived(std::uint64_t request, std::optional<std::string> problem) {
  // A failed segment is asked for again by update() until kSegmentAttempts fail in a row. A
  // success resets that count, extends the playhead's limit to the segment's end and moves to the
  // next sequence.
  if (request != segmentRequest_) return;  // superseded
  segmentRequest_ = 0;
  segmentTask_.reset();
  if (problem) {
    if (++segmentFailures_ >= kSegmentAttempts) {
      fail("segment " + segmentURL_ + ": " + *problem + " (" + std::to_string(segmentFailures_) +
           " attempts)");
      return;
    }
    update();  // asks for the same segment again
    return;
  }
  segmentFailures_ = 0;
  ++segmentsDownloaded_;
  playhead_.setLimit(segmentEnd_, now());
  ++nextSequence_;
  update();
}

// Drops the downloaded content and puts the playhead at `time`, downloading
// from the segment that holds it.
void SimulatedPlayer::restartAt(double time) {
  // The request under way is for content being dropped, so it is cancelled and its id cleared.
  if (segmentTask_) segmentTask_->cancel();
  segmentTask_.reset();
  segmentRequest_ = 0;
  segmentFailures_ = 0;
  const SegmentWindow::Segment* segment = window_.at(time);
  if (!segment) return;
  // The limit goes back to the start of the segment holding time, so nothing counts as downloaded.
  // bufferedFrom_ marks where downloaded content begins for seek(). A time past the window's end
  // falls to its last segment.
  playhead_.setLimit(segment->start, now());
  playhead_.moveTo(time, now());
  bufferedFrom_ = segment->start;
  nextSequence_ = segment->sequence;
}

// Playback

void SimulatedPlayer::update() {
  if (!positioned_ || failure_) {
    // Without a position, or after a failure, nothing is fetched or timed.
    wakeTimer_.invalidate();
    return;
  }
  // Playback ends only while playing forward on on-demand content, once the playhead is within
  // kTimeTolerance of the window's end.
  if (rate_ > 0 && !ended_ && window_.endList() &&
      currentTime() >= window_.end() - kTimeTolerance) {
    finishPlayback();
    return;
  }
  fetchNextSegment();
  scheduleWake();
}

// Wakes update() when the playhead gets to the end of on-demand content or
// far enough from the end of the downloaded content to fetch more.
void SimulatedPlayer::scheduleWake() {
  // Rescheduled from scratch each time; no timer is set while the playhead is stopped.
  wakeTimer_.invalidate();
  if (!playhead_.running()) return;
  const ClockDuration now = this->now();
  std::optional<ClockDuration> due;
  const auto consider = [&](double target) {
    const std::optional<ClockDuration> until = playhead_.timeUntil(target, now);
    if (until && *until > ClockDuration::zero()) due = due ? std::min(*due, *until) : *until;
  };
  // The end of on-demand content is a wake-up target only once everything up to it is downloaded.
  if (window_.endList() && playhead_.limit() >= window_.end() - kTimeTolerance)
    consider(playhead_.limit());
  // There is more to fetch when nextSequence_ is in the window or behind its start; in the latter
  // case fetchNextSegment() restarts at the window's start.
  const bool moreToFetch =
      window_.find(nextSequence_) || nextSequence_ < window_.segments().front().sequence;
  if (segmentRequest_ == 0 && moreToFetch) consider(playhead_.limit() - kForwardBuffer);
  if (!due) return;
  // A one-shot timer at the earliest target still ahead; targets already reached or never reached
  // at the current speed are left out.
  wakeTimer_ = RunLoop::main().scheduleTimer(*due, false, [weak = weak_from_this()] {
    if (const std::shared_ptr<SimulatedPlayer> self = weak.lock()) self->update();
  });
}

void SimulatedPlayer::finishPlayback() {
  // ended_ is set before setRate(0), so syncPlayhead stops the playhead, and play() is refused
  // until a seek clears it.
  ended_ = true;
  wakeTimer_.invalidate();
  setRate(0);
}

double SimulatedPlayer::currentTime() const {
  // NaN until the first non-empty window positions the playhead.
  return positioned_ ? playhead_.time(now()) : std::numeric_limits<double>::quiet_NaN();
}

std::vector<TimeRange> SimulatedPlayer::seekableTimeRanges() const {
  if (window_.empty()) return {};
  // One range from the window's start over its length: a window from 10 to 40 s gives start 10 and
  // duration 30.
  return {TimeRange{window_.start(), window_.end() - window_.start()}};
}

std::shared_ptr<PlayerItem> SimulatedPlayer::currentItem() const {
  return item_;
}

void SimulatedPlayer::seek(double seconds) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!positioned_ || failure_ || std::isnan(seconds)) return;
  // Clamped to the window. Within what is downloaded, from bufferedFrom_ to the limit, only the
  // playhead moves; otherwise downloading restarts from the segment holding the target. Clearing
  // ended_ lets play() work again after the end.
  const double target = std::clamp(seconds, window_.start(), window_.end());
  if (target >= bufferedFrom_ && target <= playhead_.limit()) {
    playhead_.moveTo(target, now());
  } else {
    restartAt(target);
  }
  ended_ = false;
  syncPlayhead();
  update();
}

void SimulatedPlayer::pause() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  setRate(0);
}

void SimulatedPlayer::play() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (ended_ || failure_) return;
  setRate(1);
}

void SimulatedPlayer::setVolume(float volume) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (std::isnan(volume)) return;
  // Clamped to 0 to 1; NaN is ignored.
  volume_ = std::clamp(volume, 0.0f, 1.0f);
}

void SimulatedPlayer::setRate(float rate) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Only a non-negative, non-NaN rate is taken. Rate 0 is always allowed, but a positive rate is
  // refused after the end or a failure.
  if (std::isnan(rate) || rate < 0) return;
  if (rate > 0 && (ended_ || failure_)) return;
  if (rate == rate_) return;
  const std::shared_ptr<SimulatedPlayer> keepAlive = shared_from_this();  // for the observers
  const float old = rate_;
  rate_ = rate;
  syncPlayhead();
  // Tokens are copied first and each is looked up again before its call, so observers added or
  // removed during the calls do not disturb the loop; ones added now are not called this time.
  std::vector<std::uint64_t> tokens;
  for (const auto& [token, block] : rateObservers_)
    tokens.push_back(token);
  for (std::uint64_t token : tokens) {
    const auto found = rateObservers_.find(token);  // an observer may remove another
    if (found == rateObservers_.end()) continue;
    const RateObserverBlock block = found->second;
    block(old, rate);
  }
  update();
}

void SimulatedPlayer::syncPlayhead() {
  // The playhead moves at the rate unless playback ended or failed.
  playhead_.setSpeed(!ended_ && !failure_ ? rate_ : 0, now());
}

// Observers

ContentPlayer::TimeObserverToken SimulatedPlayer::addPeriodicTimeObserver(MediaTime interval,
                                                                          RunLoop& queue,
                                                                          TimeObserverBlock block) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // A token is used up even for an empty block, which gets no timer. The timer repeats every
  // interval on the given queue and hands the block currentTime(), NaN before positioning.
  const std::uint64_t token = ++lastToken_;
  if (!block) return TimeObserverToken{token};
  timeObservers_.emplace(
      token, queue.scheduleTimer(fromSeconds(interval.seconds()), true,
                                 [weak = weak_from_this(), block = std::move(block)] {
                                   TELVORA_DCHECK_ON_MAIN_QUEUE();
                                   if (const std::shared_ptr<SimulatedPlayer> self = weak.lock())
                                     block(self->currentTime());
                                 }));
  return TimeObserverToken{token};
}

void SimulatedPlayer::removeTimeObserver(TimeObserverToken token) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  timeObservers_.erase(token.id);
}

ContentPlayer::RateObserverToken SimulatedPlayer::addRateObserver(RateObserverBlock block) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const std::uint64_t token = ++lastToken_;
  if (block) rateObservers_.emplace(token, std::move(block));
  return RateObserverToken{token};
}

void SimulatedPlayer::removeRateObserver(RateObserverToken token) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  rateObservers_.erase(token.id);
}

// Failure

void SimulatedPlayer::fail(std::string description) {
  // Only the first failure is recorded and reported.
  if (failure_) return;
  const std::shared_ptr<SimulatedPlayer> keepAlive = shared_from_this();  // for the observers
  // Loading stops and the playhead freezes before observers hear of the failure; the item is kept
  // so the notification names the failed one.
  stopLoading();
  failure_ = description;
  syncPlayhead();
  const std::shared_ptr<SimulatedPlayerItem> item = item_;
  UserInfo info;
  info.emplace(std::string(failedToPlayToEndTimeErrorKey), std::any(std::move(description)));
  NotificationCenter::defaultCenter().post(failedToPlayToEndTimeNotification,
                                           static_cast<const PlayerItem*>(item.get()),
                                           std::move(info));
  if (item_ == item) setRate(0);  // unless an observer loaded another item
}

void SimulatedPlayer::stopLoading() {
  // Everything in flight is cancelled and the request ids are zeroed, so queued answers are
  // dropped as superseded. The window, the playhead and the counters stay as they are.
  if (playlistTask_) playlistTask_->cancel();
  if (segmentTask_) segmentTask_->cancel();
  for (const auto& task : renditionTasks_)
    task->cancel();
  renditionTasks_.clear();
  playlistTask_.reset();
  segmentTask_.reset();
  playlistRequest_ = 0;
  segmentRequest_ = 0;
  reloadTimer_.invalidate();
  wakeTimer_.invalidate();
}

}  // namespace telvora
