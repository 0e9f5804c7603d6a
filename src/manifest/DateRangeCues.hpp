#pragma once

#include "manifest/CuePoint.hpp"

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
// walk is over, resolve() turns them into cue points on the same axis.
class DateRangeCues {
 public:
  void programDateTime(double position, std::string_view value);
  void dateRange(double position, std::string_view value);
  // A whole SCTE-35 message (hex or base64) at `position`.
  void message(double position, std::string_view text);

  bool empty() const { return ranges_.empty() && messages_.empty(); }

  struct Resolved {
    std::vector<CuePoint> breaks;   // startAdd, with their ends where known
    std::vector<CuePoint> endings;  // endAdd markers, as CUE-IN gives them
  };
  Resolved resolve() const;

 private:
  struct Anchor {
    double position;
    double date;  // seconds since 1970
  };
  struct Range {
    double position;
    std::string id;
    std::optional<double> start;  // dates
    std::optional<double> end;
    std::optional<double> duration;
    std::optional<double> planned;
    std::optional<double> signalled;  // the SCTE-35 message's own duration
    bool opens = false;
    bool closes = false;
  };

  // Where `date` falls on the backward axis, by the nearest anchor at or
  // before it (or the first one).
  std::optional<double> positionOf(double date) const;

  std::vector<Anchor> anchors_;
  std::vector<Range> ranges_;
  std::vector<std::pair<double, std::string>> messages_;
};

}  // namespace telvora::manifest
