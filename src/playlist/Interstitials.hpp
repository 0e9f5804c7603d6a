#pragma once

#include "playlist/DateAnchors.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora::hls {

// One interstitial a media playlist schedules: an EXT-X-DATERANGE with
// CLASS="com.apple.hls.interstitial", as its tags (consolidated by ID) say
// it. Times are seconds; dates seconds since 1970.
struct Interstitial {
  std::string id;
  double startDate = 0;
  // Exactly one of the two: the asset to play, or the JSON list of assets.
  std::optional<std::string> assetUri;
  std::optional<std::string> assetList;
  // CUE: before the content's first frame, after its last, never again once
  // played.
  bool pre = false;
  bool post = false;
  bool once = false;
  std::optional<double> resumeOffset;     // X-RESUME-OFFSET, may be negative
  std::optional<double> playoutLimit;     // X-PLAYOUT-LIMIT, positive
  std::optional<double> duration;         // DURATION
  std::optional<double> plannedDuration;  // PLANNED-DURATION
  // X-SNAP: the start snaps out to a segment boundary, the resume point in.
  bool snapOut = false;
  bool snapIn = false;
  // X-RESTRICT: no seeking or skipping forward through it; a seek across it
  // plays it first.
  bool restrictSkip = false;
  bool restrictJump = false;
  std::optional<double> skipControlOffset;
  std::optional<double> skipControlDuration;
  std::optional<std::string> skipControlLabelId;
  // X-TIMELINE-OCCUPIES "POINT" (false) or "RANGE"; X-TIMELINE-STYLE
  // "HIGHLIGHT" or "PRIMARY"; X-CONTENT-MAY-VARY (YES unless said NO).
  bool occupiesRange = false;
  std::optional<std::string> timelineStyle;
  bool contentMayVary = true;
  // Where its first tag stood: seconds back from the playlist's end, as the
  // rest of the analysis counts.
  double position = 0;
  // Where it stands on the playlist's timeline, in seconds from the first
  // segment: its START-DATE by the program dates (snapped out to a segment
  // boundary when it asks), and where the content resumes after it (see
  // placeInterstitials()), unknown while a duration it needs is.
  double start = 0;
  std::optional<double> resume;
};

// Collects the interstitials of one media playlist from its EXT-X-DATERANGE
// values and program dates, handed over from the playlist's last tag to its
// first, as the analysis walks. Tags of one ID are consolidated: a later tag may add
// attributes, and a value that conflicts with one an earlier tag gave is
// not applied. A range is an interstitial when its CLASS says so,
// it has a START-DATE that reads and exactly one of X-ASSET-URI and
// X-ASSET-LIST, a segment with a PROGRAM-DATE-TIME places it, and its CUE
// does not ask for both PRE and POST; anything
// else is left out without harm. An optional attribute whose value does not
// read is ignored (an unquoted value is read as if quoted); it never loses
// the interstitial. Plain data; any thread. The tags' text is read in
// place: the playlist must outlive this object.
class InterstitialReader {
 public:
  static constexpr std::string_view kClass = "com.apple.hls.interstitial";

  // The value of an EXT-X-DATERANGE tag met at `position`, after every tag
  // below it in the playlist.
  void dateRange(double position, std::string_view value);
  // An EXT-X-PROGRAM-DATE-TIME tag met at `position`.
  void programDateTime(double position, std::string_view value) {
    anchors_.programDateTime(position, value);
  }
  // The interstitials, in the playlist's order of their first tags, each
  // started where its date falls in a playlist of `total` seconds (not
  // snapped, without a resume point).
  std::vector<Interstitial> result(double total) const;

 private:
  // An attribute as written (name trimmed, value unquoted); names compare
  // in any case.
  using Attribute = std::pair<std::string_view, std::string_view>;
  struct Range {
    std::string_view id;
    double position = 0;
    std::size_t met = 0;  // when its first tag in the playlist was met
    std::vector<Attribute> attributes;
    manifest::DateAnchors::Ticket dated = 0;  // the anchor of that tag
  };
  std::size_t tagsMet_ = 0;
  std::vector<Range> ranges_;
  std::vector<Attribute> read_;  // the attributes of the tag being read
  manifest::DateAnchors anchors_;
};

// Where the content resumes after each interstitial of a group that shares
// one start, in tag order: the start plus each one's resume offset so far
// (X-RESUME-OFFSET; else X-PLAYOUT-LIMIT when shorter than its duration;
// else its duration), each snapped in by `snapIn` when the interstitial
// asks. `durations[i]` is the i-th one's duration (its assets', once known;
// else DURATION, else PLANNED-DURATION); one that is needed and unknown
// leaves that resume point and those after it unknown.
std::vector<std::optional<double>> resumePoints(double start,
                                                std::span<const Interstitial* const> group,
                                                std::span<const std::optional<double>> durations,
                                                const std::function<double(double)>& snapIn);

// The duration an interstitial declares: DURATION, else PLANNED-DURATION.
std::optional<double> declaredDuration(const Interstitial& interstitial);

// Places the interstitials of a playlist whose segments last `durations`
// (in playlist order): each start snapped out to the nearest segment
// boundary when it asks X-SNAP OUT, and the resume points of each group
// sharing a start by their declared durations. One played before or after
// the content (CUE PRE or POST) resumes where it starts.
void placeInterstitials(std::vector<Interstitial>& interstitials,
                        std::span<const double> durations);

// The segment boundaries of a playlist, in seconds from its first segment,
// for many look-ups: built in one pass over the segments' durations (never
// negative), each nearest() is a binary search.
class SegmentBoundaries {
 public:
  explicit SegmentBoundaries(std::span<const double> durations);

  // The boundary nearest `seconds`; of two as near, the earlier. 0 when
  // `seconds` is not finite.
  double nearest(double seconds) const;

 private:
  std::vector<double> boundaries_;  // 0, then where each segment ends
};

// The segment boundary nearest `seconds` from the first segment, of
// segments lasting `durations`, as SegmentBoundaries finds it.
double nearestBoundary(double seconds, std::span<const double> durations);

}  // namespace telvora::hls
