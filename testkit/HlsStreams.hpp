#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora::testkit {

// An ad break marked in a stream: CUE-OUT before segment `firstSegment`
// (counted from the stream's first segment, 0), CUE-OUT-CONT before each
// further segment of the break, CUE-IN before the first segment after it.
struct CueBreak {
  std::int64_t firstSegment = 0;
  std::int64_t segments = 1;
};

// How the breaks are marked: CUE-OUT / CUE-OUT-CONT / CUE-IN tags, or
// EXT-X-DATERANGE tags with SCTE-35 attributes on a PROGRAM-DATE-TIME
// timeline (an opening range with SCTE35-OUT before the break's first
// segment, and repeated while a live window starts inside the break; a
// closing range of the same ID with SCTE35-IN and END-DATE after it).
enum class CueMarking { cueOut, dateRange };

// An HLS interstitial the stream schedules: an EXT-X-DATERANGE of the
// interstitial class dated `offset` seconds into segment `segment`, with
// `attributes` as written after its ID, CLASS and START-DATE
// (X-ASSET-URI="...",CUE="PRE",X-RESUME-OFFSET=0...). A live window that
// starts after its segment still carries it, at its first segment, for a
// few segments: an interstitial under way when a viewer joins.
struct InterstitialMark {
  std::string id;
  std::int64_t segment = 0;
  double offset = 0;
  std::string attributes;
};

// A stream generated from a few numbers, as the test kit's origins serve it.
struct StreamSettings {
  double segmentSeconds = 6;
  // On demand: every segment of the stream. Live: the segments in the
  // playlist's window.
  std::int64_t segmentCount = 30;
  std::size_t segmentBytes = 2048;
  bool live = false;
  std::vector<CueBreak> cueBreaks{};  // {}: a designated initialiser may leave it out
  CueMarking marking = CueMarking::cueOut;
  // The media start over every `loopEvery` segments (segment N plays what
  // segment N % loopEvery does): an EXT-X-DISCONTINUITY precedes segments
  // loopEvery, 2 * loopEvery, ... 0: they never do.
  std::int64_t loopEvery = 0;
  // The master names an audio rendition, "audio.m3u8", beside the video
  // variant: the same segments without cue tags, as packagers that split
  // audio from video write it.
  bool audioRendition = false;
  // The master names a second variant, "hi.m3u8", beside "index.m3u8": the
  // same segments and cue tags at a higher bandwidth.
  bool secondVariant = false;
  // Live: the playlist stops updating at this clock second, as an origin
  // whose packager hangs serves it (negative: never).
  double standsStillFrom = -1;
  // Live: the media sequence starts over at 0 at this clock second, as
  // after a packager's restart (negative: never).
  double restartsAt = -1;
  // Interstitials (their segments carry PROGRAM-DATE-TIME tags).
  std::vector<InterstitialMark> interstitials{};
};

// 2026-01-01T00:00:00Z, when segment 0 of every stream starts.
inline constexpr std::int64_t kStreamEpoch = 1767225600;

// The ISO 8601 date `seconds` after kStreamEpoch, to the millisecond.
inline std::string streamDate(double seconds) {
  const auto millis = static_cast<std::int64_t>(std::llround(seconds * 1000));
  const std::int64_t total = millis / 1000;
  const std::int64_t day = 1 + total / 86400;  // within January
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-%02lldT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(day), static_cast<long long>(total / 3600 % 24),
                static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60),
                static_cast<long long>(millis % 1000));
  return text;
}

// A splice_insert out of the network (SCTE-35, hex), as SCTE35-OUT carries.
inline constexpr std::string_view kSpliceOutHex =
    "0xFC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A000843554549000001"
    "3562DBA30A";

inline constexpr std::string_view kPlaylistType = "application/vnd.apple.mpegurl";

// The master playlist: the variant "index.m3u8" beside it, "hi.m3u8" when
// the stream has a second one, and the audio rendition "audio.m3u8" when it
// has one.
inline std::string masterPlaylistText(const StreamSettings& settings) {
  std::string text = "#EXTM3U\n";
  std::string audio;
  if (settings.audioRendition) {
    text +=
        "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"main\",DEFAULT=YES,"
        "URI=\"audio.m3u8\"\n";
    audio = ",AUDIO=\"aud\"";
  }
  text += "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360" + audio + "\nindex.m3u8\n";
  if (settings.secondVariant)
    text += "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1280x720" + audio + "\nhi.m3u8\n";
  return text;
}

// The segments of the media playlist at `now` seconds: [first, end). On
// demand all of them; live, a window that starts with segment
// floor(now / segmentSeconds), standing still from standsStillFrom on and
// counted from restartsAt once that has come.
inline std::pair<std::int64_t, std::int64_t> segmentWindow(const StreamSettings& settings,
                                                           double now) {
  if (!settings.live) return {0, settings.segmentCount};
  if (settings.standsStillFrom >= 0) now = std::min(now, settings.standsStillFrom);
  if (settings.restartsAt >= 0 && now >= settings.restartsAt) now -= settings.restartsAt;
  const auto first =
      static_cast<std::int64_t>(std::floor(std::max(0.0, now) / settings.segmentSeconds));
  return {first, first + settings.segmentCount};
}

// Whether the media start over at segment `n`.
inline bool loopsAt(const StreamSettings& settings, std::int64_t n) {
  return settings.loopEvery > 0 && n > 0 && n % settings.loopEvery == 0;
}

// The media playlist of segments [first, end), segment N at "seg/N.ts",
// with the cue tags of the breaks among them (a window that starts inside a
// break starts with its CUE-OUT-CONT). Where the media loop, each restart
// has its EXT-X-DISCONTINUITY while its segment is in the window, and the
// EXT-X-DISCONTINUITY-SEQUENCE counts the restarts before the window.
inline std::string mediaPlaylistText(const StreamSettings& settings, std::int64_t first,
                                     std::int64_t end) {
  const auto seconds = [](double value) {
    std::ostringstream text;
    text << value;
    return text.str();
  };
  std::string text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:" +
                     std::to_string(static_cast<std::int64_t>(std::ceil(settings.segmentSeconds))) +
                     "\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
  if (!settings.live) text += "#EXT-X-PLAYLIST-TYPE:VOD\n";
  if (settings.loopEvery > 0) {
    const std::int64_t restarts = first > 0 ? (first - 1) / settings.loopEvery : 0;
    text += "#EXT-X-DISCONTINUITY-SEQUENCE:" + std::to_string(restarts) + "\n";
  }
  const auto dateOf = [&settings](std::int64_t segment) {
    return streamDate(static_cast<double>(segment) * settings.segmentSeconds);
  };
  const auto dateRange = [&](const CueBreak& cue, bool opening) {
    const double length = static_cast<double>(cue.segments) * settings.segmentSeconds;
    const std::string id = "ID=\"break-" + std::to_string(cue.firstSegment) + "\",START-DATE=\"" +
                           dateOf(cue.firstSegment) + "\"";
    if (opening)
      return "#EXT-X-DATERANGE:" + id + ",PLANNED-DURATION=" + seconds(length) +
             ",SCTE35-OUT=" + std::string(kSpliceOutHex) + "\n";
    return "#EXT-X-DATERANGE:" + id + ",END-DATE=\"" + dateOf(cue.firstSegment + cue.segments) +
           "\",SCTE35-IN=0xFC\n";
  };
  constexpr std::int64_t kKeptSegments = 5;  // a live window keeps a past interstitial
  for (std::int64_t n = first; n < end; ++n) {
    if (loopsAt(settings, n)) text += "#EXT-X-DISCONTINUITY\n";
    if (!settings.interstitials.empty()) {
      if (settings.marking != CueMarking::dateRange)
        text += "#EXT-X-PROGRAM-DATE-TIME:" + dateOf(n) + "\n";
      for (const InterstitialMark& mark : settings.interstitials) {
        const bool kept =
            n == first && mark.segment < first && mark.segment >= first - kKeptSegments;
        if (n != mark.segment && !kept) continue;
        text +=
            "#EXT-X-DATERANGE:ID=\"" + mark.id +
            "\",CLASS=\"com.apple.hls.interstitial\",START-DATE=\"" +
            streamDate(static_cast<double>(mark.segment) * settings.segmentSeconds + mark.offset) +
            "\"" + (mark.attributes.empty() ? "" : "," + mark.attributes) + "\n";
      }
    }
    if (settings.marking == CueMarking::dateRange) {
      text += "#EXT-X-PROGRAM-DATE-TIME:" + dateOf(n) + "\n";
      for (const CueBreak& cue : settings.cueBreaks) {
        const bool inside = n > cue.firstSegment && n < cue.firstSegment + cue.segments;
        if (n == cue.firstSegment || (n == first && inside)) text += dateRange(cue, true);
        if (n == cue.firstSegment + cue.segments) text += dateRange(cue, false);
      }
      text +=
          "#EXTINF:" + seconds(settings.segmentSeconds) + ",\nseg/" + std::to_string(n) + ".ts\n";
      continue;
    }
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

// The playlist `name` of the stream, of the media window [first, end):
// "master.m3u8", the variants "index.m3u8" and (with a second variant)
// "hi.m3u8", and (with an audio rendition) "audio.m3u8", the same segments
// without cue tags. Nothing for any other name.
inline std::optional<std::string> playlistText(const StreamSettings& settings,
                                               std::string_view name, std::int64_t first,
                                               std::int64_t end) {
  if (name == "master.m3u8") return masterPlaylistText(settings);
  if (name == "index.m3u8" || (name == "hi.m3u8" && settings.secondVariant))
    return mediaPlaylistText(settings, first, end);
  if (name == "audio.m3u8" && settings.audioRendition) {
    StreamSettings audio = settings;
    audio.cueBreaks.clear();
    return mediaPlaylistText(audio, first, end);
  }
  return std::nullopt;
}

// An HLS ad asset: an on-demand media playlist of `seconds` (2-s segments,
// the last one shorter), its segments at "seg/N.ts" beside it.
inline std::string assetPlaylistText(double seconds) {
  std::ostringstream text;
  text << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n";
  int n = 0;
  for (double left = seconds; left > 1e-9; left -= 2, ++n)
    text << "#EXTINF:" << std::min(2.0, left) << ",\nseg/" << n << ".ts\n";
  text << "#EXT-X-ENDLIST\n";
  return text.str();
}

}  // namespace telvora::testkit
