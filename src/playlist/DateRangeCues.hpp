#pragma once

#include "playlist/CuePoint.hpp"
#include "playlist/DateAnchors.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora::manifest {

// Ad breaks marked the way much of today's HLS marks them: EXT-X-DATERANGE
// tags with SCTE-35 attributes (SCTE35-OUT, SCTE35-IN, SCTE35-CMD), placed on
// the timeline by EXT-X-PROGRAM-DATE-TIME, and SCTE-35 messages in
// EXT-OATCLS-SCTE35 and EXT-X-SCTE35 (CUE="...") tags.
//
// The playlist analysis walks a playlist backwards and hands each of these
// tags over with the backward time of the segment it precedes; once the
// walk is over, resolve() turns them into cue points on the same axis. The
// tags' text is read in place: the playlist must outlive this object.
//
// A date tells where a range starts or ends only when it falls near the
// playlist: within the playlist's duration, plus the range's own length and
// a few minutes, of its segments. A date farther away (a packager's clock
// years off) is not believed: the range stands at its own segment, and
// resolve() says so in a warning. An opening range whose SCTE-35 message
// does not read marks a break only when something else gives it a length (a
// duration, an end date, or a closing range of its ID).
class DateRangeCues {
 public:
  void programDateTime(double position, std::string_view value) {
    anchors_.programDateTime(position, value);
  }
  void dateRange(double position, std::string_view value);
  // A whole SCTE-35 message (hex or base64) at `position`.
  void message(double position, std::string_view text);

  bool empty() const { return ranges_.empty() && messages_.empty(); }

  struct Resolved {
    std::vector<CuePoint> breaks;       // breakStart, with their ends where known
    std::vector<CuePoint> endings;      // breakEnd markers, as CUE-IN gives them
    std::vector<std::string> warnings;  // for people: dates not believed
  };
  // `total` is the playlist's duration in seconds.
  Resolved resolve(double total) const;

 private:
  struct Range {
    double position;
    std::string_view id;
    std::optional<double> start;  // dates
    std::optional<double> end;
    std::optional<double> duration;
    std::optional<double> planned;
    std::optional<double> signalled;  // its SCTE35-CMD message's own duration
    // An opening range's SCTE35-OUT, read only when nothing else gives the
    // break a length.
    std::optional<std::string_view> out;
    bool opens = false;
    bool closes = false;
    DateAnchors::Ticket dated = 0;  // its anchor
  };

  // Where `date` places `range`, when that is near enough the playlist
  // (see above); else the range's own segment, with a warning.
  double placed(double date, const Range& range, double total, double length, std::string_view what,
                std::vector<std::string>& warnings) const;

  DateAnchors anchors_;
  std::vector<Range> ranges_;
  std::vector<std::pair<double, std::string>> messages_;
};

}  // namespace telvora::manifest
