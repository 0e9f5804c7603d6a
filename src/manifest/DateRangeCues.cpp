/*
 * Gathers playlist tags during a backward walk and turns them into ad-break cue points.
 * programDateTime records anchors that tie wall-clock dates to positions, dateRange keeps only
 * DATERANGE tags that open or close a break, and message stores raw SCTE-35 text. resolve must run
 * after every tag is in, since it scans all of them. It places each opener through positionOf,
 * gives it a length, and pairs it with closers of the same ID. Messages become breaks or endings
 * on their own.
 */
#include "manifest/DateRangeCues.hpp"

#include "manifest/CueTagValues.hpp"
#include "platform/scte35/SpliceInfo.hpp"
#include "platform/text/IsoDate.hpp"
#include "platform/text/Number.hpp"

namespace telvora::manifest {
namespace {

std::optional<double> number(std::string_view list, std::string_view name) {
  const std::optional<std::string_view> value = attributeValue(list, name);
  if (!value) return std::nullopt;
  const std::optional<double> read = readNumber(*value);
  // Negative values count as absent.
  if (!read || *read < 0) return std::nullopt;
  return read;
}

std::optional<double> date(std::string_view list, std::string_view name) {
  const std::optional<std::string_view> value = attributeValue(list, name);
  return value ? readIsoDate(*value) : std::nullopt;
}

scte35::BreakSignal signalOf(std::string_view text) {
  const scte35::ReadResult read = scte35::read(text);
  // An unreadable message yields a default BreakSignal.
  return read ? scte35::breakSignal(read.value()) : scte35::BreakSignal{};
}

}  // namespace

void DateRangeCues::programDateTime(double position, std::string_view value) {
  // A tag whose date cannot be read adds no anchor.
  if (const std::optional<double> read = readIsoDate(value)) anchors_.push_back({position, *read});
}

void DateRangeCues::dateRange(double position, std::string_view value) {
  Range range;
  range.position = position;
  range.id = std::string(attributeValue(value, "ID").value_or(""));
  range.start = date(value, "START-DATE");
  range.end = date(value, "END-DATE");
  range.duration = number(value, "DURATION");
  range.planned = number(value, "PLANNED-DURATION");
  if (const auto out = attributeValue(value, "SCTE35-OUT")) {
    // Any SCTE35-OUT opens a break, even when its message cannot be read; the message only
    // supplies the duration.
    range.opens = true;
    range.signalled = signalOf(*out).duration;
  } else if (const auto command = attributeValue(value, "SCTE35-CMD")) {
    const scte35::BreakSignal signal = signalOf(*command);
    range.opens = signal.kind == scte35::BreakSignal::Kind::start;
    range.closes = signal.kind == scte35::BreakSignal::Kind::end;
    range.signalled = signal.duration;
  }
  // Checked on its own, so one range can both open and close.
  if (attributeValue(value, "SCTE35-IN")) range.closes = true;
  if (!range.opens && !range.closes) {
    // A plain range (no SCTE-35 of its own) closes the break of its ID by
    // its end date, as a later copy of the opening tag does.
    range.closes = range.end.has_value() && !range.id.empty();
  }
  // Ranges that neither open nor close are dropped.
  if (range.opens || range.closes) ranges_.push_back(std::move(range));
}

void DateRangeCues::message(double position, std::string_view text) {
  messages_.emplace_back(position, std::string(text));
}

std::optional<double> DateRangeCues::positionOf(double when) const {
  const Anchor* best = nullptr;
  for (const Anchor& anchor : anchors_) {
    // Takes the latest anchor not after when; if every anchor is later, the loop below takes the
    // earliest one.
    if (anchor.date <= when && (!best || anchor.date > best->date)) best = &anchor;
  }
  if (!best) {
    for (const Anchor& anchor : anchors_)
      if (!best || anchor.date < best->date) best = &anchor;
  }
  // Example: an anchor at position 100 with date 1000 puts a date of 1030 at position 70.
  if (!best) return std::nullopt;
  // Later moments have smaller backward times.
  return best->position - (when - best->date);
}

DateRangeCues::Resolved DateRangeCues::resolve() const {
  Resolved resolved;
  for (const Range& opener : ranges_) {
    if (!opener.opens) continue;
    // Without a START-DATE, or with no anchors, the tag's own position is used.
    const double start =
        opener.start ? positionOf(*opener.start).value_or(opener.position) : opener.position;
    // Its own length: DURATION, or its END-DATE, else what was planned or
    // what its SCTE-35 message says.
    std::optional<double> length = opener.duration;
    if (!length && opener.start && opener.end && *opener.end >= *opener.start)
      length = *opener.end - *opener.start;
    if (!length) length = opener.planned;
    if (!length) length = opener.signalled;
    // Example: a start at 70 with a 30-second length gives 40 as the second argument; with no
    // length it is start itself.
    CuePoint cue(start, start - length.value_or(0), CuePoint::CuePointType::startAdd,
                 CuePoint::Source::dateRange);
    // A later range of the same ID that says where the break ends.
    for (const Range& closer : ranges_) {
      // Ranges without an ID never pair.
      if (&closer == &opener || !closer.closes || closer.id != opener.id || opener.id.empty())
        continue;
      std::optional<double> endDate = closer.end;
      if (!endDate && closer.duration && opener.start) endDate = *opener.start + *closer.duration;
      if (!endDate && closer.start && opener.start && *closer.start > *opener.start)
        endDate = closer.start;
      const double end = endDate ? positionOf(*endDate).value_or(closer.position) : closer.position;
      // On the backward axis a later moment has a smaller value, so this keeps only ends at or
      // after the start. When several closers qualify, the last one in ranges_ wins.
      if (end <= start) cue.timeEnd = end;
    }
    resolved.breaks.push_back(cue);
  }
  for (const auto& [position, text] : messages_) {
    const scte35::BreakSignal signal = signalOf(text);
    if (signal.kind == scte35::BreakSignal::Kind::start) {
      resolved.breaks.emplace_back(position, position - signal.duration.value_or(0),
                                   CuePoint::CuePointType::startAdd, CuePoint::Source::scte35);
    } else if (signal.kind == scte35::BreakSignal::Kind::end) {
      // An end signal gives a marker of its own rather than closing a particular break.
      resolved.endings.emplace_back(position, position, CuePoint::CuePointType::endAdd);
    }
  }
  return resolved;
}

}  // namespace telvora::manifest
