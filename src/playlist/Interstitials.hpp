#pragma once

#include <cstddef>
#include <optional>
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
};

// Collects the interstitials of one media playlist from its EXT-X-DATERANGE
// values, handed over from the playlist's last tag to its first, as the
// analysis walks. Tags of one ID are consolidated: a later tag may add
// attributes, and a value that conflicts with one an earlier tag gave is
// not applied. A range is an interstitial when its CLASS says so,
// it has a START-DATE that reads and exactly one of X-ASSET-URI and
// X-ASSET-LIST, and its CUE does not ask for both PRE and POST; anything
// else is left out without harm. An optional attribute whose value does not
// read is ignored (an unquoted value is read as if quoted); it never loses
// the interstitial. Plain data; any thread.
class InterstitialReader {
 public:
  static constexpr std::string_view kClass = "com.apple.hls.interstitial";

  // The value of an EXT-X-DATERANGE tag met at `position`, after every tag
  // below it in the playlist.
  void dateRange(double position, std::string_view value);
  // The interstitials, in the playlist's order of their first tags.
  std::vector<Interstitial> result() const;

 private:
  struct Range {
    std::string id;
    double position = 0;
    std::size_t met = 0;  // when its first tag in the playlist was met
    std::vector<std::pair<std::string, std::string>> attributes;  // names upper-case
  };
  std::size_t tagsMet_ = 0;
  std::vector<Range> ranges_;
};

}  // namespace telvora::hls
