/*
 * Reads interstitial date ranges met on a backward playlist walk and places them on the forward
 * timeline. dateRange() merges each tag into one Range per ID, the tag nearer the playlist's start
 * overriding, and marks it in the shared DateAnchors. Once the walk is over, result() turns each
 * qualifying range into an Interstitial whose start is `total` minus its backward position, in
 * playlist order. placeInterstitials() then snaps starts to segment boundaries through
 * SegmentBoundaries and groups interstitials that share a start, so that resumePoints() can chain
 * their resume times.
 */
#include "playlist/Interstitials.hpp"

#include "base/Caseless.hpp"
#include "base/IsoDate.hpp"
#include "base/Number.hpp"
#include "base/Trim.hpp"
#include "playlist/CueTagValues.hpp"

#include <algorithm>
#include <cmath>

namespace telvora::hls {
namespace {

// Whether an enumerated-string-list ("PRE,ONCE") holds `item`, in any case.
bool listHas(std::string_view list, std::string_view item) {
  // Each comma-separated item is trimmed before it is compared, so "PRE, ONCE" holds ONCE; an
  // empty list, or one with no match, gives false.
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (equalsIgnoringCase(trimSpace(list.substr(0, comma)), item)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Nothing for text that is no number or reads as infinite or NaN; a negative value is kept here,
// and nonNegative() below is what refuses it.
std::optional<double> finite(std::string_view text) {
  const std::optional<double> number = readNumber(trimSpace(text));
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

std::optional<double> nonNegative(std::string_view text) {
  const std::optional<double> number = finite(text);
  if (!number || *number < 0) return std::nullopt;
  return number;
}

}  // namespace

void InterstitialReader::dateRange(double position, std::string_view value) {
  // A quoted string left open is no attribute list: the tag is ignored.
  if (std::count(value.begin(), value.end(), '"') % 2 != 0) return;
  std::optional<std::string_view> id;
  // read_ is a buffer reused from tag to tag; clearing it keeps an earlier tag's attributes out of
  // this one.
  read_.clear();
  manifest::forEachAttribute(value, [&](std::string_view name, std::string_view text) {
    name = trimSpace(name);
    if (equalsIgnoringCase(name, "ID")) id = text;
    read_.emplace_back(name, text);
  });
  if (!id || id->empty()) return;  // a date range needs its ID
  // Ranges match by the exact ID text, so IDs that differ only in case stay separate ranges.
  auto range = std::find_if(ranges_.begin(), ranges_.end(),
                            [&](const Range& known) { return known.id == *id; });
  if (range == ranges_.end()) {
    ranges_.push_back(Range{*id, position, 0, {}, 0});
    range = std::prev(ranges_.end());
    range->attributes.reserve(read_.size());
  }
  // Met backwards: this tag comes before every tag of its ID met so far, so
  // its values win over theirs, and its place is the range's.
  range->position = position;
  // met grows with each tag read, so on the backward walk a larger value means a tag nearer the
  // playlist's start; result() sorts on it.
  range->met = tagsMet_++;
  // The ticket ties this tag to its segment's program date, which may still be ahead in the walk;
  // result() asks for it only once the walk is over.
  range->dated = anchors_.mark();
  // A name not yet stored is appended; one already stored, in any case, takes this tag's value.
  for (const Attribute& attribute : read_) {
    const auto known = std::find_if(
        range->attributes.begin(), range->attributes.end(),
        [&](const Attribute& other) { return equalsIgnoringCase(other.first, attribute.first); });
    if (known == range->attributes.end()) {
      range->attributes.push_back(attribute);
    } else {
      known->second = attribute.second;
    }
  }
}

std::vector<Interstitial> InterstitialReader::result(double total) const {
  std::vector<std::pair<std::size_t, Interstitial>> found;
  found.reserve(ranges_.size());
  for (const Range& range : ranges_) {
    const auto value = [&range](std::string_view name) -> std::optional<std::string_view> {
      for (const auto& [key, text] : range.attributes)
        if (equalsIgnoringCase(key, name)) return text;
      return std::nullopt;
    };
    const auto cls = value("CLASS");
    if (!cls || *cls != kClass) continue;
    const auto start = value("START-DATE");
    const std::optional<double> date = start ? readIsoDate(trimSpace(*start)) : std::nullopt;
    if (!date) continue;
    const auto uri = value("X-ASSET-URI");
    const auto list = value("X-ASSET-LIST");
    // Exactly one of X-ASSET-URI and X-ASSET-LIST must be present; a range with both or with
    // neither is skipped.
    if (uri.has_value() == list.has_value()) continue;
    const std::optional<double> backward = anchors_.positionOf(*date, range.dated);
    if (!backward || !std::isfinite(*backward)) continue;  // no program date places it

    Interstitial next;
    next.id = range.id;
    next.startDate = *date;
    next.position = range.position;
    // positionOf() counts seconds back from the end, so with total 600 and a backward position of
    // 450 the interstitial starts 150 s into the playlist.
    next.start = total - *backward;
    if (uri) next.assetUri = std::string(*uri);
    if (list) next.assetList = std::string(*list);
    if (const auto cue = value("CUE")) {
      next.pre = listHas(*cue, "PRE");
      next.post = listHas(*cue, "POST");
      next.once = listHas(*cue, "ONCE");
      // A range cued both PRE and POST is dropped altogether.
      if (next.pre && next.post) continue;
    }
    if (const auto text = value("X-RESUME-OFFSET")) next.resumeOffset = finite(*text);
    if (const auto text = value("X-PLAYOUT-LIMIT")) {
      next.playoutLimit = nonNegative(*text);
      // A playout limit of 0 is treated as no limit.
      if (next.playoutLimit && *next.playoutLimit == 0) next.playoutLimit.reset();
    }
    if (const auto text = value("DURATION")) next.duration = nonNegative(*text);
    if (const auto text = value("PLANNED-DURATION")) next.plannedDuration = nonNegative(*text);
    if (const auto snap = value("X-SNAP")) {
      next.snapOut = listHas(*snap, "OUT");
      next.snapIn = listHas(*snap, "IN");
    }
    if (const auto restrict = value("X-RESTRICT")) {
      next.restrictSkip = listHas(*restrict, "SKIP");
      next.restrictJump = listHas(*restrict, "JUMP");
    }
    if (const auto text = value("X-SKIP-CONTROL-OFFSET"))
      next.skipControlOffset = nonNegative(*text);
    if (const auto text = value("X-SKIP-CONTROL-DURATION"))
      next.skipControlDuration = nonNegative(*text);
    if (const auto text = value("X-SKIP-CONTROL-LABEL-ID"))
      next.skipControlLabelId = std::string(*text);
    if (const auto text = value("X-TIMELINE-OCCUPIES"))
      next.occupiesRange = equalsIgnoringCase(trimSpace(*text), "RANGE");
    // Only HIGHLIGHT and PRIMARY are kept, in upper case; any other style leaves timelineStyle as
    // it was.
    if (const auto text = value("X-TIMELINE-STYLE")) {
      for (const std::string_view style : {"HIGHLIGHT", "PRIMARY"})
        if (equalsIgnoringCase(trimSpace(*text), style)) next.timelineStyle = std::string(style);
    }
    if (const auto text = value("X-CONTENT-MAY-VARY"))
      next.contentMayVary = !equalsIgnoringCase(trimSpace(*text), "NO");
    // Paired with met so that the sort below can restore the playlist's order.
    found.emplace_back(range.met, std::move(next));
  }
  // In the playlist's order of their first tags: the last met first.
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Interstitial> ordered;
  ordered.reserve(found.size());
  for (auto& entry : found)
    ordered.push_back(std::move(entry.second));
  return ordered;
}

// DURATION when given, else PLANNED-DURATION, else nothing.
std::optional<double> declaredDuration(const Interstitial& interstitial) {
  return interstitial.duration ? interstitial.duration : interstitial.plannedDuration;
}

std::vector<std::optional<double>> resumePoints(double start,
                                                std::span<const Interstitial* const> group,
                                                std::span<const std::optional<double>> durations,
                                                const std::function<double(double)>& snapIn) {
  std::vector<std::optional<double>> points;
  // The running sum of the group's offsets up to and including the current member; once one
  // member's offset is unknown, it stays unknown for every later member.
  std::optional<double> offsets = 0;
  for (std::size_t i = 0; i < group.size(); ++i) {
    const Interstitial& one = *group[i];
    const std::optional<double> duration = i < durations.size() ? durations[i] : std::nullopt;
    std::optional<double> offset = one.resumeOffset;
    // Without X-RESUME-OFFSET, a playout limit shorter than the duration cuts the offset, else the
    // duration is used. E.g. start 100 and durations 15 and 30, the second limited to 10, give
    // points 115 and 125.
    if (!offset && one.playoutLimit && duration && *one.playoutLimit < *duration)
      offset = one.playoutLimit;
    if (!offset) offset = duration;
    if (offsets && offset) {
      *offsets += *offset;
    } else {
      offsets.reset();
    }
    std::optional<double> point;
    // A point is snapped only when the member asks for X-SNAP IN and a snap function is given.
    if (offsets) point = one.snapIn && snapIn ? snapIn(start + *offsets) : start + *offsets;
    points.push_back(point);
  }
  return points;
}

// boundaries_[0] is 0 and boundaries_[i] is where segment i starts in forward seconds; the last
// entry is the playlist's total.
SegmentBoundaries::SegmentBoundaries(std::span<const double> durations)
    : boundaries_(durations.size() + 1) {
  // Stored by index: the running sum stays in a register, where push_back
  // (which takes a reference) would send it through memory each time.
  double boundary = 0;
  for (std::size_t i = 0; i < durations.size(); ++i) {
    boundary += durations[i];
    boundaries_[i + 1] = boundary;
  }
}

double SegmentBoundaries::nearest(double seconds) const {
  // A NaN or infinite time snaps to 0.
  if (!std::isfinite(seconds)) return 0;
  // The boundaries are sorted. The nearest is the first one after `seconds`
  // or one at or before it: of those, the earliest as near as the last,
  // since a distance computed in doubles may round several to the same.
  const auto after = std::upper_bound(boundaries_.begin(), boundaries_.end(), seconds);
  // When no boundary lies at or before `seconds`, best starts at 0, and the check below compares
  // it with the first boundary after.
  double best = 0;
  if (after != boundaries_.begin()) {
    const double closest = seconds - *std::prev(after);
    best = *std::partition_point(boundaries_.begin(), after,
                                 [&](double boundary) { return seconds - boundary > closest; });
  }
  // Only a strictly nearer later boundary wins. E.g. durations 10 and 10 give boundaries 0, 10 and
  // 20; for 15, 10 is 5 away and 20 is no nearer, so 10 is kept.
  if (after != boundaries_.end() && std::fabs(*after - seconds) < std::fabs(best - seconds))
    best = *after;
  return best;
}

// Builds the boundaries anew on each call; placeInterstitials() keeps one SegmentBoundaries for
// all of its snaps instead.
double nearestBoundary(double seconds, std::span<const double> durations) {
  return SegmentBoundaries(durations).nearest(seconds);
}

void placeInterstitials(std::vector<Interstitial>& interstitials,
                        std::span<const double> durations) {
  // Built only when an interstitial snaps.
  std::optional<SegmentBoundaries> boundaries;
  const auto snap = [&](double seconds) {
    if (!boundaries) boundaries.emplace(durations);
    return boundaries->nearest(seconds);
  };
  // Groups by start, each in tag order. Those played before or after the
  // content stand apart: the content starts, or ends, where it would.
  std::vector<bool> placed(interstitials.size(), false);
  for (std::size_t i = 0; i < interstitials.size(); ++i) {
    Interstitial& one = interstitials[i];
    // Snapping out happens before grouping, so starts that snap to the same boundary fall into one
    // group.
    if (one.snapOut) one.start = snap(one.start);
    if (one.pre || one.post) {
      // Pre-rolls and post-rolls resume where they start and take no time from the content.
      one.resume = one.start;
      placed[i] = true;
    }
  }
  for (std::size_t first = 0; first < interstitials.size(); ++first) {
    if (placed[first]) continue;
    std::vector<const Interstitial*> group;
    std::vector<std::optional<double>> declared;
    std::vector<std::size_t> members;
    for (std::size_t i = first; i < interstitials.size(); ++i) {
      // A member joins when its start lies within 1e-3 s of the first member's start; members keep
      // the vector's order, which result() gives as playlist order.
      if (placed[i] || std::fabs(interstitials[i].start - interstitials[first].start) > 1e-3)
        continue;
      placed[i] = true;
      members.push_back(i);
      group.push_back(&interstitials[i]);
      declared.push_back(declaredDuration(interstitials[i]));
    }
    const std::vector<std::optional<double>> points =
        resumePoints(interstitials[first].start, group, declared, snap);
    for (std::size_t k = 0; k < members.size(); ++k)
      interstitials[members[k]].resume = points[k];
  }
}

}  // namespace telvora::hls
