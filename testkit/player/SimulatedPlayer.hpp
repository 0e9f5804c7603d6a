#pragma once

#include <telvora/platform/ContentPlayer.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "testkit/player/SegmentWindow.hpp"
#include "testkit/player/SimulatedPlayhead.hpp"
#include "testkit/player/StreamPlaylist.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

class HttpFetcher;
class HttpDataTask;
class SimulatedPlayerItem;

// A headless HLS content player, so that a whole ad session runs on a
// machine without a video stack. It loads and plays a stream the way a real
// player does, only without decoding anything:
//
// - load() fetches the URL; a master playlist leads to its first variant.
//   The media playlist's segments are downloaded in order, one at a time,
//   keeping about 30 s of content buffered ahead of the playhead; their
//   bytes are dropped on arrival (a playlist may be up to 4 MiB, a segment
//   up to 64 MiB).
// - On demand (EXT-X-ENDLIST): seekable from 0 to the total duration; at the
//   end the rate falls to 0 and ended() turns true. Live: the playlist is
//   reloaded every target duration of clock time, the seekable range is its
//   window, and playback starts three target durations before its end (not
//   before its start). A live stream whose window moves past what was
//   downloaded goes on from the window's oldest segment.
// - The playhead reads the main run loop's clock: while the rate is 1 it
//   moves over the downloaded content and waits at its end for more (the
//   rate stays 1, as in a real player's stall).
// - The stream fails when a playlist cannot be loaded (transport error,
//   non-2xx status, not a playlist, no variant), a segment still fails after
//   two retries (made at once), or a live playlist's reloads fail three times
//   in a row. The player then stops loading, posts
//   failedToPlayToEndTimeNotification with the item and a description
//   ("media playlist http://...: status 404") through
//   NotificationCenter::defaultCenter(), and sets the rate to 0.
//
// Main queue only: every call, and every timer and HTTP answer, runs there
// (HTTP answers are read on the client's thread and handed over). Rate
// observers are called synchronously, inside the call that changed the rate.
class SimulatedPlayer final : public ContentPlayer,
                              public std::enable_shared_from_this<SimulatedPlayer> {
 public:
  // `http`: fetches every request; null for the shared HTTP client.
  static std::shared_ptr<SimulatedPlayer> create(std::shared_ptr<HttpFetcher> http = nullptr);
  ~SimulatedPlayer() override;
  SimulatedPlayer(const SimulatedPlayer&) = delete;
  SimulatedPlayer& operator=(const SimulatedPlayer&) = delete;

  // Makes a new current item for `url` and starts loading it; whatever the
  // previous item was doing stops. The rate stays as it was: a player told
  // to play starts once the content is there.
  void load(std::string url);

  // Moves the playhead to `seconds`, clamped to the seekable range. Outside
  // the downloaded content, downloading starts again from the segment that
  // holds the new position; a playing item sought to the end of on-demand
  // content ends at once. Ignored before the media playlist is read, after a
  // failure, and for NaN.
  void seek(double seconds) override;

  // Calls `block` with currentTime() every `interval` of clock time, on
  // `queue`'s timers (below a millisecond counts as a millisecond). The
  // block reads the player, so `queue` must run on the main queue's thread:
  // the library passes RunLoop::main().
  TimeObserverToken addPeriodicTimeObserver(MediaTime interval, RunLoop& queue,
                                            TimeObserverBlock block) override;
  void removeTimeObserver(TimeObserverToken token) override;

  std::shared_ptr<PlayerItem> currentItem() const override;

  void pause() override;
  // Rate 1. Does nothing once the item has ended or failed (seek back first
  // to play ended content again).
  void play() override;
  float volume() const override { return volume_; }
  // Clamped to 0...1; NaN is ignored.
  void setVolume(float volume) override;
  float rate() const override { return rate_; }
  // What the host's rate control sets: 0 pauses, 1 plays, 0.5 and 2 play
  // slower and faster. Ignored for NaN and negative rates, and, but for 0,
  // once the item has ended or failed.
  void setRate(float rate);
  RateObserverToken addRateObserver(RateObserverBlock block) override;
  void removeRateObserver(RateObserverToken token) override;

  // What the current item answers: the playhead in seconds (NaN until the
  // media playlist gave a position), and the seekable range (none until the
  // media playlist is read, and none while it has no segments).
  double currentTime() const;
  std::vector<TimeRange> seekableTimeRanges() const;

  // Diagnostics about the current item.
  bool ended() const { return ended_; }
  std::optional<std::string> failure() const { return failure_; }
  // The media playlist in use (the first variant of a master playlist).
  std::optional<std::string> mediaPlaylistURL() const { return mediaPlaylistURL_; }
  std::size_t segmentsDownloaded() const { return segmentsDownloaded_; }
  // Moves to the master's next variant (after the last, the first), as a
  // player's bandwidth choice does: its media playlist is loaded at once and
  // playback goes on over the same media sequence. False, doing nothing,
  // with fewer than two variants, before the first media playlist, or after
  // a failure.
  bool switchVariant();
  // The media playlist's segments as the player has placed them.
  const SegmentWindow& window() const { return window_; }
  // A playlist or segment request is under way (its answer not yet taken in).
  bool loading() const { return playlistRequest_ != 0 || segmentRequest_ != 0; }

 private:
  enum class PlaylistRole { entry, media, reload };

  explicit SimulatedPlayer(std::shared_ptr<HttpFetcher> http);

  ClockDuration now() const;
  void requestPlaylist(const std::string& url, PlaylistRole role);
  void playlistArrived(std::uint64_t request, PlaylistRole role,
                       std::optional<StreamPlaylist> playlist, std::string problem);
  void mediaPlaylistRead(const StreamPlaylist& playlist);
  void loadRenditions();
  void scheduleReloads();
  void reload();
  void fetchNextSegment();
  void requestSegment(const SegmentWindow::Segment& segment);
  void segmentArrived(std::uint64_t request, std::optional<std::string> problem);
  void restartAt(double time);
  // Brings everything in line with the playhead: end of content, the next
  // download, the next wake-up.
  void update();
  void scheduleWake();
  void finishPlayback();
  void syncPlayhead();
  void fail(std::string description);
  void stopLoading();

  std::shared_ptr<HttpFetcher> http_;
  float rate_ = 0;
  float volume_ = 1;
  std::uint64_t lastToken_ = 0;
  std::map<std::uint64_t, Timer> timeObservers_;
  std::map<std::uint64_t, RateObserverBlock> rateObservers_;

  // The current item and its stream.
  std::shared_ptr<SimulatedPlayerItem> item_;
  std::optional<std::string> mediaPlaylistURL_;
  std::vector<std::string> variantURLs_;
  std::vector<std::string> renditionURLs_;
  SegmentWindow window_;
  SimulatedPlayhead playhead_;  // its limit is the end of the downloaded content
  bool positioned_ = false;     // the playhead has a place in the stream
  double bufferedFrom_ = 0;     // the downloaded content runs from here to the limit
  std::uint64_t nextSequence_ = 0;
  bool ended_ = false;
  std::optional<std::string> failure_;
  std::size_t segmentsDownloaded_ = 0;

  // Requests under way, told apart from earlier ones by their numbers.
  std::uint64_t lastRequest_ = 0;
  std::uint64_t playlistRequest_ = 0;
  std::shared_ptr<HttpDataTask> playlistTask_;
  // The renditions' playlists are loaded after each media playlist, as a
  // player does, and not read.
  std::vector<std::shared_ptr<HttpDataTask>> renditionTasks_;
  int reloadFailures_ = 0;  // in a row
  std::uint64_t segmentRequest_ = 0;
  std::shared_ptr<HttpDataTask> segmentTask_;
  std::string segmentURL_;
  double segmentEnd_ = 0;
  int segmentFailures_ = 0;  // of the segment at nextSequence_

  Timer reloadTimer_;
  ClockDuration reloadInterval_{};
  Timer wakeTimer_;
};

}  // namespace telvora
