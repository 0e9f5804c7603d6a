#pragma once

#include <telvora/VideoType.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace telvora {

// Something that happened in a session, for a host's diagnostics or
// analytics. Only the fields of its kind are set.
struct SessionEvent {
  enum class Kind {
    timedEvent,    // the behaviour's event for a playback tick
    breakStarted,  // the first ad of a break is requested
    breakEnded,    // the break has been shown (or given up)
    adStarted,     // an ad starts playing
    adCompleted,   // an ad played to its end
    adFailed,      // an ad's media could not play (never counted as completed)
    adSkipped,     // the viewer skipped an ad
    adClosed,      // the viewer closed an ad
    adStopped,     // its break stopped an ad before its end (an interstitial's playout limit)
    viewShown,     // an overlay view went on screen
    viewRemoved,   // an overlay view left the screen
    playlistRead,  // the session has read a playlist the player loaded
    contentEnded,  // on-demand content reached its end, and its post-roll played
    // An overlay view's text, for the host's screen reader to read out.
    viewAnnounced,
    beacon,  // a tracking request was answered, will be tried again, or was given up
  };
  enum class PlaylistKind { master, media };
  explicit SessionEvent(Kind kind) : kind(kind) {}

  Kind kind;

  // timedEvent: "prepare", "start", "wait" or "stopAd", and its fields.
  std::string eventType;
  std::optional<double> duration;
  std::optional<std::int64_t> maxPods;
  std::optional<std::string> vastURL;
  std::optional<double> timeToNextAd;

  // breakStarted: whether it comes before the content or after it, the
  // seconds it means to fill, what asked for it ("preroll", "interval",
  // "slot", "cue", "interstitial", "postroll") and, where it has one, its
  // ID (an interstitial group's: its first's).
  bool preroll = false;
  bool postroll = false;
  double targetDuration = 0;
  std::string source;
  std::optional<std::string> breakId;

  // adStarted: the ad's total media time in seconds.
  double adDuration = 0;

  // adFailed: why, as the ad SDK said it.
  std::string adError;

  // viewShown, viewRemoved, viewAnnounced: "cover", "notice", "skip",
  // "close" or "podCountdown".
  std::string view;
  // viewShown, viewAnnounced: the text the view shows, for a view that
  // shows one of its own making (the pod countdown's "Ad 1 of 3 · 0:25").
  // The pod countdown is announced as each ad of its break starts, not at
  // every second it counts: a host with a screen reader reads it out then
  // (an announcement, in the platform's terms).
  std::string text;

  // playlistRead, one for every playlist the local proxy hands the session,
  // after the session has read it (and set up what it tells): the request
  // target as the player sent it, path and query ("/live/index.m3u8?t=1");
  // master or media (a playlist that names neither a variant nor a segment
  // counts as media); the video type a media playlist states, live or on
  // demand (none for a master, or for a media playlist too empty to tell);
  // and how many breaks the stream's marks give the session after reading
  // it, as the latest media playlist with segments marks them (0 for a
  // master, which marks none).
  std::string playlistTarget;
  PlaylistKind playlistKind = PlaylistKind::media;
  std::optional<VideoType> playlistVideoType;
  std::size_t cuePointCount = 0;

  // beacon: what the request tracks ("impression", "start", ...), what
  // became of it ("sent", "retrying", "failed", "dropped"), the attempt (1
  // for the first), the answer's HTTP status when one came, and why for
  // all but "sent".
  std::string beaconKind;
  std::string beaconStatus;
  int attempt = 0;
  std::optional<int> httpStatus;
  std::string beaconDetail;
};

using SessionEventHandler = std::function<void(const SessionEvent&)>;

}  // namespace telvora
