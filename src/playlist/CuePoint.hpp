#pragma once

#include <string_view>

namespace telvora {

// One ad break marked in a media playlist. Times count seconds back from the
// end of the playlist it came from (the end is 0, the first segment's start is
// the playlist's total duration), so a break inside the playlist has
// timeEnd <= timeStart.
struct CuePoint {
  enum class CuePointType { video, breakStart, breakEnd };
  // What marked the break: CUE-OUT tags, an EXT-X-DATERANGE, or an SCTE-35
  // message tag (EXT-OATCLS-SCTE35, EXT-X-SCTE35).
  enum class Source { cueOut, dateRange, scte35 };

  double timeStart = 0;
  double timeEnd = 0;
  CuePointType type = CuePointType::breakStart;
  Source source = Source::cueOut;

  CuePoint(double timeStart, double timeEnd, CuePointType type, Source source = Source::cueOut)
      : timeStart(timeStart), timeEnd(timeEnd), type(type), source(source) {}

  friend bool operator==(const CuePoint&, const CuePoint&) = default;
};

// "cue-out", "daterange", "scte35".
constexpr std::string_view toString(CuePoint::Source source) {
  switch (source) {
    case CuePoint::Source::cueOut:
      return "cue-out";
    case CuePoint::Source::dateRange:
      return "daterange";
    case CuePoint::Source::scte35:
      return "scte35";
  }
  return "?";
}

}  // namespace telvora
