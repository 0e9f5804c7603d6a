#include "playlist/ManifestParser.hpp"

#include "base/Number.hpp"
#include "base/Trim.hpp"
#include "playlist/CueTagValues.hpp"
#include "playlist/DateRangeCues.hpp"
#include "playlist/Interstitials.hpp"
#include "playlist/Playlist.hpp"

#include <string.h>  // memrchr

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace telvora {
namespace {

// Arrays, so that each comparison with a name has a length known when
// compiling (see readAs()).
constexpr char kCueOutCont[] = "#EXT-X-CUE-OUT-CONT";
constexpr char kExtinf[] = "#EXTINF";
constexpr char kCueOut[] = "#EXT-X-CUE-OUT";
constexpr char kCueIn[] = "#EXT-X-CUE-IN";
constexpr char kProgramDateTime[] = "#EXT-X-PROGRAM-DATE-TIME";
constexpr char kDateRange[] = "#EXT-X-DATERANGE";
constexpr char kOatclsScte35[] = "#EXT-OATCLS-SCTE35";
constexpr char kScte35[] = "#EXT-X-SCTE35";
constexpr char kMediaSequence[] = "#EXT-X-MEDIA-SEQUENCE";

// Adds the breaks marked by date ranges and SCTE-35 messages, except those
// a break already there marks (the same break marked both ways starts
// within a second), and keeps both lists in backward-walk order. Hands on
// the warnings about dates not believed.
void addDateRangeCues(const manifest::DateRangeCues& cues, double total,
                      std::vector<CuePoint>& breaks, std::vector<CuePoint>& markers,
                      std::vector<std::string>& warnings) {
  manifest::DateRangeCues::Resolved resolved = cues.resolve(total);
  warnings = std::move(resolved.warnings);
  for (const CuePoint& cue : resolved.breaks) {
    const bool known = std::any_of(breaks.begin(), breaks.end(), [&](const CuePoint& other) {
      return std::fabs(other.timeStart - cue.timeStart) < 1.0;
    });
    if (!known) breaks.push_back(cue);
  }
  const auto byStart = [](const CuePoint& a, const CuePoint& b) {
    return a.timeStart < b.timeStart;
  };
  std::stable_sort(breaks.begin(), breaks.end(), byStart);
  markers.insert(markers.end(), resolved.endings.begin(), resolved.endings.end());
  std::stable_sort(markers.begin(), markers.end(), byStart);
}

// Turns away what is no playlist (a segment) at the cost of its first bytes,
// before the readers that would describe why.
bool startsAsPlaylist(std::string_view body) {
  return hls::Playlist::startsAsPlaylist(body, true) == hls::Playlist::Start::yes;
}

// Equality for the values of two "#EXTINF:" lines, a few bytes mostly.
// Both lines hold 8 bytes that end with their value (the value and the
// tail of "#EXTINF:"), which compare as one word when the values are as
// long: a few loads, without a library call.
bool sameDurationText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  constexpr std::size_t kWord = 8;
  if (std::memcmp(a.data() + a.size() - kWord, b.data() + b.size() - kWord, kWord) != 0)
    return false;
  return a.size() <= kWord || a.substr(0, a.size() - kWord) == b.substr(0, b.size() - kWord);
}

// The tags the analysis reads; every other line that starts with "#" is
// `other`.
enum class TagName {
  extinf,
  mediaSequence,
  cueOut,
  cueOutCont,
  cueIn,
  programDateTime,
  dateRange,
  oatclsScte35,
  scte35,
  other,
};

// A tag line as its name and its value (after the name's ":", empty when
// there is none). The value is a view into the playlist.
struct ReadTag {
  TagName name = TagName::other;
  std::string_view value;
};

// Reads `line` as the tag `name`, spelt `text`, when it is that tag: the
// name, then ":" or the line's end. A template on the name's length, so
// that the comparison compiles to a few loads.
template <std::size_t N>
bool readAs(std::string_view line, TagName name, const char (&text)[N], ReadTag& tag) {
  constexpr std::size_t size = N - 1;
  if (line.size() < size || std::memcmp(line.data(), text, size) != 0) return false;
  if (line.size() == size) {
    tag = {name, {}};
    return true;
  }
  if (line[size] != ':') return false;
  tag = {name, std::string_view(line.data() + size + 1, line.size() - size - 1)};
  return true;
}

// A line that starts with "#" as one of the tags the analysis reads. The
// byte after "#EXT-X-" picks the candidates and their whole name decides,
// so a line costs a comparison or two whatever tag it holds.
ReadTag readTag(std::string_view line) {
  constexpr std::string_view kTagPrefix = "#EXT-X-";
  ReadTag tag;
  if (!line.starts_with(kTagPrefix)) {
    readAs(line, TagName::extinf, kExtinf, tag) ||
        readAs(line, TagName::oatclsScte35, kOatclsScte35, tag);
    return tag;
  }
  switch (line.size() > kTagPrefix.size() ? line[kTagPrefix.size()] : '\0') {
    case 'P':
      readAs(line, TagName::programDateTime, kProgramDateTime, tag);
      break;
    case 'D':
      readAs(line, TagName::dateRange, kDateRange, tag);
      break;
    case 'C':
      readAs(line, TagName::cueOut, kCueOut, tag) ||
          readAs(line, TagName::cueOutCont, kCueOutCont, tag) ||
          readAs(line, TagName::cueIn, kCueIn, tag);
      break;
    case 'M':
      readAs(line, TagName::mediaSequence, kMediaSequence, tag);
      break;
    case 'S':
      readAs(line, TagName::scte35, kScte35, tag);
      break;
    default:
      break;
  }
  return tag;
}

// Whether an EXT-X-DATERANGE value schedules an interstitial: its CLASS
// says so. Most date ranges do not name that class anywhere, which a
// search tells at memory-search speed, before their attributes are read.
bool isInterstitial(std::string_view dateRange) {
  constexpr std::string_view kClass = hls::InterstitialReader::kClass;
  return dateRange.find(kClass) != std::string_view::npos &&
         manifest::attributeValue(dateRange, "CLASS") == kClass;
}

// Whether a date range without the interstitial class may still add to an
// interstitial of its ID: a later tag of an ID need not repeat its CLASS,
// and what it adds are client attributes ("X-..."). The reader keeps it
// aside and drops it unless a tag of its ID names the class.
bool mayAddToInterstitial(std::string_view dateRange) {
  return dateRange.find("X-") != std::string_view::npos &&
         !manifest::attributeValue(dateRange, "CLASS");
}

// The trimmed, non-empty lines of a text from the last to the first.
class BackwardLines {
 public:
  explicit BackwardLines(std::string_view text) : text_(text.data()), end_(text.size()) {}

  bool previous(std::string_view& line) {
    while (end_ > 0) {
      const void* found = memrchr(text_, '\n', end_);
      const std::size_t start =
          found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_) + 1 : 0;
      line = trimSpace(std::string_view(text_ + start, end_ - start));
      end_ = start > 0 ? start - 1 : 0;
      if (!line.empty()) return true;
    }
    return false;
  }

 private:
  const char* text_;
  std::size_t end_;  // where the line before the last one read ends
};

// Adds a break unless the last one added starts in the same whole second: the
// CUE-OUT and the CUE-OUT-CONT tags of one break give one cue point.
void addCandidate(std::vector<CuePoint>& breaks, CuePoint candidate) {
  if (!breaks.empty() && std::floor(candidate.timeStart) == std::floor(breaks.back().timeStart))
    return;
  breaks.push_back(candidate);
}

// Ends each break at the last CUE-IN between its own end and its start.
// `markers` are in backward-walk order, so their times never decrease
// (segment durations are never negative), and that CUE-IN is the last marker
// at or before the break's start.
void closeBreaks(std::vector<CuePoint>& breaks, const std::vector<CuePoint>& markers) {
  for (CuePoint& cue : breaks) {
    auto after = std::upper_bound(
        markers.begin(), markers.end(), cue.timeStart,
        [](double time, const CuePoint& marker) { return time < marker.timeStart; });
    if (after == markers.begin()) continue;
    const CuePoint& marker = *std::prev(after);
    if (cue.timeEnd <= marker.timeStart) cue.timeEnd = marker.timeEnd;
  }
}

}  // namespace

std::string_view ManifestParser::rawValue(Tags tag) {
  switch (tag) {
    case Tags::EXT_X_CUE_OUT:
      return "#EXT-X-CUE-OUT";
    case Tags::EXTINF:
      return "#EXTINF";
    case Tags::EXT_X_ENDLIST:
      return "#EXT-X-ENDLIST";
    case Tags::EXT_X_CUE_IN:
      return "#EXT-X-CUE-IN";
  }
  return {};
}

void ManifestParser::playlistLoaded(std::string_view target, Bytes data) {
  if (!data || !startsAsPlaylist(*data)) return;
  const auto kind = hls::Playlist::classify(*data);
  if (!kind) return;
  if (kind.value() == hls::Playlist::Kind::master) {
    renditions_.readMaster(target, *data);
    return;
  }
  if (renditions_.role(target) != hls::Renditions::Role::video) return;
  setPlayListData(std::move(data));
}

void ManifestParser::setPlayListData(Bytes data) {
  playListData_ = std::move(data);
  getAdsRange();
}

void ManifestParser::getAdsRange() {
  if (!playListData_ || !startsAsPlaylist(*playListData_)) return;
  auto kind = hls::Playlist::classify(*playListData_);
  if (!kind || kind.value() != hls::Playlist::Kind::media) return;
  const std::optional<std::string_view> lines = hls::Playlist::afterHeader(*playListData_);
  if (!lines) return;

  double counter = 0;
  std::vector<CuePoint> breaks;
  std::vector<CuePoint> markers;
  manifest::DateRangeCues dateRanges;
  hls::InterstitialReader interstitials;
  // Hands a program date, met at the current counter, to the readers that
  // place tags by their dates.
  const auto programDateTime = [&](std::string_view value) {
    dateRanges.programDateTime(counter, value);
    interstitials.programDateTime(counter, value);
  };
  // Records a cue tag at the current counter.
  const auto mark = [&](const ReadTag& tag) {
    switch (tag.name) {
      case TagName::cueOut: {
        const double duration = manifest::cueOutDuration(tag.value);
        addCandidate(breaks,
                     CuePoint(counter, counter - duration, CuePoint::CuePointType::breakStart));
        break;
      }
      case TagName::cueIn:
        markers.emplace_back(counter, counter, CuePoint::CuePointType::breakEnd);
        break;
      case TagName::cueOutCont: {
        // The tag carries how far the break has run and its full length, so a
        // break still under way at the playlist's end ends where its length
        // says: start minus duration, as for CUE-OUT. A CUE-IN of the same
        // break, when the playlist has one, replaces that end below.
        const manifest::CueOutCont cont = manifest::readCueOutCont(tag.value);
        const double start = counter + cont.elapsed.value_or(0);
        addCandidate(breaks, CuePoint(start, start - cont.duration.value_or(0),
                                      CuePoint::CuePointType::breakStart));
        break;
      }
      case TagName::programDateTime:
        programDateTime(tag.value);
        break;
      case TagName::dateRange:
        // An interstitial neither opens nor closes a break of the stream's own.
        if (isInterstitial(tag.value)) {
          interstitials.dateRange(counter, tag.value);
        } else {
          if (mayAddToInterstitial(tag.value)) interstitials.dateRange(counter, tag.value);
          dateRanges.dateRange(counter, tag.value);
        }
        break;
      case TagName::oatclsScte35:
        dateRanges.message(counter, tag.value);
        break;
      case TagName::scte35:
        if (auto cue = manifest::attributeValue(tag.value, "CUE"))
          dateRanges.message(counter, *cue);
        break;
      default:
        break;
    }
  };
  // One pass over the lines from the last to the first, building no list
  // of tags. A URI line's segment starts at its EXTINF, and a cue tag
  // between the two marks that start, as one before the EXTINF does: such
  // tags wait in `between` until the EXTINF is met (or, for a URI without
  // an EXTINF of its own, count where they stand).
  std::vector<ReadTag> between;
  bool segmentOpen = false;
  const auto flush = [&] {
    for (const ReadTag& tag : between)
      mark(tag);
    between.clear();
    segmentOpen = false;
  };
  // Segments mostly share one duration text: it is read once.
  std::string_view lastDurationText;
  double lastDuration = 0;
  std::vector<double> durations;  // last segment first
  double sequence = 0;            // absent means 0
  BackwardLines walk(*lines);
  std::string_view line;
  while (walk.previous(line)) {
    if (line.front() != '#') {  // a URI
      if (segmentOpen) flush();
      segmentOpen = true;
      continue;
    }
    const ReadTag tag = readTag(line);
    switch (tag.name) {
      case TagName::extinf:
        if (!sameDurationText(tag.value, lastDurationText)) {
          lastDurationText = tag.value;
          lastDuration = manifest::extinfDuration(tag.value);
        }
        counter += lastDuration;
        durations.push_back(lastDuration);
        if (segmentOpen) flush();
        break;
      case TagName::mediaSequence: {
        const std::optional<double> number = readNumber(trimSpace(tag.value));
        if (number && std::isfinite(*number) && *number >= 0) sequence = std::floor(*number);
        break;
      }
      case TagName::other:  // a comment, or a tag that marks nothing
        break;
      case TagName::programDateTime:  // on most segments: handed over here, at no call
        if (segmentOpen) {
          between.push_back(tag);
        } else {
          programDateTime(tag.value);
        }
        break;
      default:
        if (segmentOpen) {
          between.push_back(tag);
        } else {
          mark(tag);
        }
    }
  }
  flush();
  std::vector<std::string> warnings;
  if (!dateRanges.empty()) addDateRangeCues(dateRanges, counter, breaks, markers, warnings);
  closeBreaks(breaks, markers);

  std::reverse(durations.begin(), durations.end());
  interstitials_ = interstitials.result(counter);
  if (!interstitials_.empty()) hls::placeInterstitials(interstitials_, durations);
  followTimeline(sequence, std::move(durations));
  timeCounter_ = counter;
  warnings_ = std::move(warnings);
  const bool first = !cuePoints_;
  cuePoints_ = std::move(breaks);
  if (first && manifestParsed) manifestParsed(*cuePoints_, timeCounter_);
}

void ManifestParser::followTimeline(double sequence, std::vector<double> durations) {
  if (mediaSequence_) {
    // Counted in doubles: a hostile sequence number cannot overflow.
    const double moved = sequence - *mediaSequence_;
    const auto known = static_cast<double>(segmentDurations_.size());
    double slidOut = 0;
    if (moved >= 0 && moved <= known) {
      for (std::size_t i = 0; i < static_cast<std::size_t>(moved); ++i)
        slidOut += segmentDurations_[i];
    } else {
      // Past every known segment (its gap priced at their average length),
      // or back before them: a restarted stream goes on after the last end.
      for (double duration : segmentDurations_)
        slidOut += duration;
      if (moved > known && known > 0) slidOut += (moved - known) * (slidOut / known);
    }
    if (std::isfinite(streamStart_ + slidOut)) streamStart_ += slidOut;
  }
  mediaSequence_ = sequence;
  segmentDurations_ = std::move(durations);
}

double ManifestParser::nearestSegmentBoundary(double seconds) const {
  return hls::nearestBoundary(seconds, segmentDurations_);
}

void ManifestParser::updateManifest() {
  if (cuePoints_ && manifestParsed) manifestParsed(*cuePoints_, timeCounter_);
}

std::optional<VideoType> ManifestParser::checkVideoType(std::string_view data) {
  if (!startsAsPlaylist(data)) return std::nullopt;
  auto kind = hls::Playlist::classify(data);
  if (!kind || kind.value() != hls::Playlist::Kind::media) return std::nullopt;
  // An #EXT-X-ENDLIST anywhere closes the playlist: on-demand playlists may
  // carry tags after it.
  if (hls::Playlist::containsTag(data, rawValue(Tags::EXT_X_ENDLIST))) return VideoType::vod;
  return VideoType::live;
}

}  // namespace telvora
