#pragma once

#include <telvora/VideoType.hpp>

#include <telvora/platform/Bytes.hpp>
#include "playlist/CuePoint.hpp"
#include "playlist/Interstitials.hpp"
#include "playlist/Renditions.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora {

// Reads the HLS playlists that pass through the stream proxy: whether the
// stream is live or on demand, the total duration of the latest media
// playlist, and the ad breaks its cue tags mark.
//
// The session owns one for each stream and feeds it every body the proxy
// serves through playlistLoaded(), on the main queue; the results are
// refreshed by each media playlist of the video the player plays and left
// alone by anything else (master playlists, audio, subtitle and I-frame
// renditions, segments, error pages). checkVideoType() touches no state and
// may run on any thread.
class ManifestParser {
 public:
  enum class Tags { EXT_X_CUE_OUT, EXTINF, EXT_X_ENDLIST, EXT_X_CUE_IN };
  static std::string_view rawValue(Tags tag);

  // Receives the cue points and the playlist's total duration in seconds.
  using ManifestParsed = std::function<void(const std::vector<CuePoint>&, double)>;

  ManifestParser() = default;

  // Called with the first media playlist ever read (from getAdsRange()) and
  // on every updateManifest() once there are cue points. The session
  // installs it, for every stream, and hands the cue points on to the
  // cue-point behaviour.
  ManifestParsed manifestParsed;

  // A body the player fetched with the request target `target`. A master
  // playlist tells which media playlists are renditions; a media playlist
  // of the video (a variant of the latest master, or one no master names)
  // becomes the playlist data and replaces the cue points and the duration,
  // whatever it carries: a variant without cue tags clears them, and a
  // switch to another variant keeps those it marks. A rendition's playlist
  // (audio, subtitles, I-frames) changes nothing: cue points belong to the
  // video.
  void playlistLoaded(std::string_view target, Bytes data);

  // The latest body; setting it runs getAdsRange().
  const Bytes& playListData() const { return playListData_; }
  void setPlayListData(Bytes data);

  // The breaks of the latest media playlist, nearest the playlist's end
  // first; absent until the first media playlist.
  const std::optional<std::vector<CuePoint>>& cuePoints() const { return cuePoints_; }
  // The latest media playlist's total duration in seconds.
  double timeCounter() const { return timeCounter_; }
  // Where the latest media playlist ends on the stream's own timeline:
  // seconds from the start of the first media playlist read, followed
  // across reloads by EXT-X-MEDIA-SEQUENCE (segments that slid out count
  // what they lasted). A break's place there, streamEnd() - timeStart,
  // stays the same while a live playlist moves on, and while it stands
  // still. A sequence that goes back (the stream restarted) continues after
  // the previous playlist's end.
  double streamEnd() const { return streamStart_ + timeCounter_; }
  // The interstitials the latest media playlist schedules, in its order,
  // placed on its timeline (seconds from its first segment). Their date
  // ranges make no cue points.
  const std::vector<hls::Interstitial>& interstitials() const { return interstitials_; }
  // The start of the latest media playlist's segment nearest `seconds`
  // from its first segment.
  double nearestSegmentBoundary(double seconds) const;
  // What the latest media playlist said that was not believed (a date range
  // dated far from its segments), for people.
  const std::vector<std::string>& warnings() const { return warnings_; }

  // Recomputes cuePoints and timeCounter from playListData when it is a media
  // playlist; changes nothing otherwise.
  void getAdsRange();

  // Hands the current cue points and total duration to manifestParsed, when
  // both are there.
  void updateManifest();

  // vod or live for a media playlist, none for anything else.
  static std::optional<VideoType> checkVideoType(std::string_view data);

 private:
  hls::Renditions renditions_;
  Bytes playListData_;
  std::optional<std::vector<CuePoint>> cuePoints_;
  // Moves streamStart_ to the first segment of a playlist with media
  // sequence `sequence` and these segment durations, in playlist order.
  void followTimeline(double sequence, std::vector<double> durations);

  double timeCounter_ = 0;
  std::vector<std::string> warnings_;
  std::vector<hls::Interstitial> interstitials_;
  // The stream's timeline: the latest media playlist's sequence number,
  // segment durations and where its first segment stands.
  std::optional<double> mediaSequence_;
  std::vector<double> segmentDurations_;
  double streamStart_ = 0;
};

}  // namespace telvora
