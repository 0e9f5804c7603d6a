#include "playlist/DateRangeCues.hpp"

#include "base/Caseless.hpp"
#include "base/IsoDate.hpp"
#include "base/Number.hpp"
#include "playlist/CueTagValues.hpp"
#include "playlist/SpliceInfo.hpp"

#include <algorithm>
#include <cmath>

namespace telvora::manifest {
namespace {

// How far beyond the playlist's duration and a range's length a date may
// still fall from the playlist (a break announced ahead, a clock a little
// off).
constexpr double kDateSlack = 300;

std::optional<double> nonNegative(std::string_view text) {
  const std::optional<double> read = readNumber(text);
  if (!read || *read < 0) return std::nullopt;
  return read;
}

// Nothing when the message does not read.
std::optional<scte35::BreakSignal> readSignal(std::string_view text) {
  const scte35::ReadResult read = scte35::read(text);
  if (!read) return std::nullopt;
  return scte35::breakSignal(read.value());
}

scte35::BreakSignal signalOf(std::string_view text) {
  return readSignal(text).value_or(scte35::BreakSignal{});
}

}  // namespace

void DateRangeCues::dateRange(double position, std::string_view value) {
  Range range;
  range.position = position;
  std::optional<std::string_view> command;
  bool in = false;
  forEachAttribute(value, [&](std::string_view name, std::string_view text) {
    if (equalsIgnoringCase(name, "ID"))
      range.id = text;
    else if (equalsIgnoringCase(name, "START-DATE"))
      range.start = readIsoDate(text);
    else if (equalsIgnoringCase(name, "END-DATE"))
      range.end = readIsoDate(text);
    else if (equalsIgnoringCase(name, "DURATION"))
      range.duration = nonNegative(text);
    else if (equalsIgnoringCase(name, "PLANNED-DURATION"))
      range.planned = nonNegative(text);
    else if (equalsIgnoringCase(name, "SCTE35-OUT"))
      range.out = text;
    else if (equalsIgnoringCase(name, "SCTE35-CMD"))
      command = text;
    else if (equalsIgnoringCase(name, "SCTE35-IN"))
      in = true;
  });
  if (range.out) {
    range.opens = true;
  } else if (command) {
    const scte35::BreakSignal signal = signalOf(*command);
    range.opens = signal.kind == scte35::BreakSignal::Kind::start;
    range.closes = signal.kind == scte35::BreakSignal::Kind::end;
    range.signalled = signal.duration;
  }
  if (in) range.closes = true;
  if (!range.opens && !range.closes) {
    // A plain range (no SCTE-35 of its own) closes the break of its ID by
    // its end date, as a later copy of the opening tag does.
    range.closes = range.end.has_value() && !range.id.empty();
  }
  if (range.opens || range.closes) {
    range.dated = anchors_.mark();
    ranges_.push_back(std::move(range));
  }
}

void DateRangeCues::message(double position, std::string_view text) {
  messages_.emplace_back(position, std::string(text));
}

double DateRangeCues::placed(double date, const Range& range, double total, double length,
                             std::string_view what, std::vector<std::string>& warnings) const {
  const std::optional<double> position = anchors_.positionOf(date, range.dated);
  if (!position) return range.position;
  const double outside = *position < 0 ? -*position : std::max(0.0, *position - total);
  if (outside <= total + length + kDateSlack) return *position;
  // Later moments have smaller backward times.
  const double after = range.position - *position;
  warnings.push_back("date range \"" + std::string(range.id) + "\": " + std::string(what) +
                     " lies " + std::to_string(std::llround(std::fabs(after))) + " s " +
                     (after >= 0 ? "after" : "before") +
                     " its segment's date; placed at its segment");
  return range.position;
}

DateRangeCues::Resolved DateRangeCues::resolve(double total) const {
  Resolved resolved;
  for (const Range& opener : ranges_) {
    if (!opener.opens) continue;
    // Its own length: DURATION, or its END-DATE, else what was planned or
    // what its SCTE-35 message says.
    std::optional<double> length = opener.duration;
    if (!length && opener.start && opener.end && *opener.end >= *opener.start)
      length = *opener.end - *opener.start;
    if (!length) length = opener.planned;
    bool unreadable = false;  // its SCTE-35 message does not read
    if (!length && opener.out) {
      const std::optional<scte35::BreakSignal> signal = readSignal(*opener.out);
      unreadable = !signal;
      if (signal) length = signal->duration;
    }
    if (!length) length = opener.signalled;
    const auto closesIt = [&opener](const Range& closer) {
      return &closer != &opener && closer.closes && !opener.id.empty() && closer.id == opener.id;
    };
    if (unreadable && !length && std::none_of(ranges_.begin(), ranges_.end(), closesIt))
      continue;  // nothing says it is a break, nor how long
    const double start = opener.start ? placed(*opener.start, opener, total, length.value_or(0),
                                               "START-DATE", resolved.warnings)
                                      : opener.position;
    CuePoint cue(start, start - length.value_or(0), CuePoint::CuePointType::breakStart,
                 CuePoint::Source::dateRange);
    // A later range of the same ID that says where the break ends.
    for (const Range& closer : ranges_) {
      if (!closesIt(closer)) continue;
      std::optional<double> endDate = closer.end;
      if (!endDate && closer.duration && opener.start) endDate = *opener.start + *closer.duration;
      if (!endDate && closer.start && opener.start && *closer.start > *opener.start)
        endDate = closer.start;
      const double end = endDate ? placed(*endDate, closer, total, length.value_or(0), "END-DATE",
                                          resolved.warnings)
                                 : closer.position;
      if (end <= start) cue.timeEnd = end;
    }
    resolved.breaks.push_back(cue);
  }
  for (const auto& [position, text] : messages_) {
    const scte35::BreakSignal signal = signalOf(text);
    if (signal.kind == scte35::BreakSignal::Kind::start) {
      resolved.breaks.emplace_back(position, position - signal.duration.value_or(0),
                                   CuePoint::CuePointType::breakStart, CuePoint::Source::scte35);
    } else if (signal.kind == scte35::BreakSignal::Kind::end) {
      resolved.endings.emplace_back(position, position, CuePoint::CuePointType::breakEnd);
    }
  }
  return resolved;
}

}  // namespace telvora::manifest
