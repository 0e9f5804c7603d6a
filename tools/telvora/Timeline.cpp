/*
 * Builds a Timeline from event lines in bounded memory. readTimeline cuts the stream into lines
 * with fixed-size reads, refusing any line longer than maxLineBytes, and hands each line to
 * TimelineBuilder::addLine, which trims it, parses the JSON and passes it to add. add checks the
 * session time, then dispatches on the event name, keeping open-item state (the last break and its
 * last ad, open views by name, one open pause per side) so that later events close what earlier
 * ones opened. Positions pass through a swinging-door filter. finish, called last on an rvalue
 * builder, flushes the pending sample and closes whatever is still open at the last time seen.
 */
#include "Timeline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace telvora::tool {
namespace {

using Json = nlohmann::ordered_json;

// Content positions within this many seconds of a straight run are merged
// into it: far below what a picture of minutes can show.
constexpr double kPositionSlack = 0.25;
// Text kept from an event (an error message, a break ID): enough to read.
constexpr std::size_t kMaxText = 256;

// A missing key, a non-number or a non-finite value all give nullopt, so callers treat them alike.
std::optional<double> numberAt(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_number()) return std::nullopt;
  const double value = found->get<double>();
  if (!std::isfinite(value)) return std::nullopt;
  return value;
}

// The string at `key` ("" when there is none), cut to kMaxText bytes on a
// character boundary.
std::string textAt(const Json& event, const char* key) {
  const auto found = event.find(key);
  if (found == event.end() || !found->is_string()) return "";
  const std::string& text = found->get_ref<const std::string&>();
  if (text.size() <= kMaxText) return text;
  // Walks back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character; e.g.
  // if byte 256 is the second byte of a two-byte character, the cut lands at 255.
  std::size_t cut = kMaxText;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut) + "...";
}

bool flagAt(const Json& event, const char* key) {
  const auto found = event.find(key);
  return found != event.end() && found->is_boolean() && found->get<bool>();
}

std::optional<int> wholeAt(const Json& event, const char* key) {
  const std::optional<double> value = numberAt(event, key);
  // Bounded to ±1e9 so the cast to int is defined; the fraction is dropped, e.g. 204.9 gives 204.
  if (!value || *value < -1e9 || *value > 1e9) return std::nullopt;
  return static_cast<int>(*value);
}

std::string seconds(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

TimelineBuilder::TimelineBuilder(TimelineLimits limits) : limits_(limits) {}

// True while the list holds fewer than maxItems; otherwise counts one dropped item, so callers
// push only on true.
template <class T>
bool TimelineBuilder::room(const std::vector<T>& items) {
  if (items.size() < limits_.maxItems) return true;
  ++timeline_.itemsDropped;
  return false;
}

// Every problem is counted, but only the first maxProblems keep their text.
void TimelineBuilder::problem(std::size_t line, std::string message) {
  ++timeline_.problemCount;
  if (timeline_.problems.size() < limits_.maxProblems)
    timeline_.problems.push_back({line, std::move(message)});
}

// Trims trailing spaces, tabs and CR (so CRLF lines parse) and leading spaces and tabs; a line
// left empty is skipped without a problem.
void TimelineBuilder::addLine(std::string_view text, std::size_t line) {
  while (!text.empty() && std::strchr(" \t\r", text.back()))
    text.remove_suffix(1);
  while (!text.empty() && std::strchr(" \t", text.front()))
    text.remove_prefix(1);
  if (text.empty()) return;
  Json event;
  try {
    event = Json::parse(text);
  } catch (const Json::exception& error) {
    // "[json.exception.parse_error.101] parse error at line 1, column 5:
    // syntax error ...": the column on is what says something here.
    std::string why = error.what();
    const std::size_t column = why.find("column");
    if (column != std::string::npos) why.erase(0, column);
    // Cut to 160 characters plus "..." so a problem stays one short line.
    if (why.size() > 160) why = why.substr(0, 160) + "...";
    problem(line, "not JSON: " + why);
    return;
  }
  add(event, line);
}

// Checks run in order (object, name, numeric "t", range, not going back), and a refused event
// changes no state, not even `end`.
void TimelineBuilder::add(const Json& event, std::size_t line) {
  if (!event.is_object()) return problem(line, "not a JSON object");
  const auto name = event.find("event");
  if (name == event.end() || !name->is_string()) return problem(line, "no \"event\" name");
  const std::optional<double> time = numberAt(event, "t");
  if (!time) return problem(line, "no session time \"t\"");
  if (*time < 0 || *time > limits_.maxSeconds)
    return problem(line, "session time " + seconds(*time) + " is out of range");
  // Equal times pass: after 12.0, another 12.0 is read, while 11.9 is refused.
  if (haveTime_ && *time < timeline_.end) {
    return problem(line, "session time " + seconds(*time) +
                             " goes back (the line before: " + seconds(timeline_.end) + ")");
  }
  const double t = *time;
  haveTime_ = true;
  timeline_.end = t;
  ++timeline_.events;
  std::optional<double> position = numberAt(event, "pos");
  // A position beyond ±maxSeconds is dropped, but the event itself is still read.
  if (position && std::abs(*position) > limits_.maxSeconds) position.reset();
  if (position) addSample(t, *position);
  // Where a seek starts from: here, or the last position said.
  const auto from = [&](double to) { return position.value_or(lastPosition_.value_or(to)); };
  const auto target = [&](const char* key) {
    std::optional<double> to = numberAt(event, key);
    if (to && std::abs(*to) > limits_.maxSeconds) to.reset();
    return to;
  };
  if (position) lastPosition_ = position;

  const std::string& kind = name->get_ref<const std::string&>();
  using Outcome = Timeline::AdOutcome;
  if (kind == "breakStarted") {
    // A new break while one is open closes the old one here as not ended, and its open ad as
    // unfinished.
    if (breakOpen_) closeBreak(t, false);
    if (!room(timeline_.breaks)) return;
    Timeline::Break started;
    started.start = started.end = t;
    started.source = textAt(event, "source");
    started.id = textAt(event, "id");
    if (started.id.empty()) started.id = textAt(event, "breakId");
    started.preroll = flagAt(event, "preroll");
    // A postroll is recognised by either the flag or the source name.
    started.postroll = flagAt(event, "postroll") || started.source == "postroll";
    // A missing or negative targetDuration becomes 0.
    started.targetDuration = std::max(0.0, numberAt(event, "targetDuration").value_or(0));
    timeline_.breaks.push_back(std::move(started));
    breakOpen_ = true;
  } else if (kind == "breakEnded") {
    if (breakOpen_) closeBreak(t, true);
  } else if (kind == "adStarted") {
    // An adStarted while an ad is still open closes that ad as unfinished at this time.
    if (adOpen_) closeAd(t, Outcome::unfinished);
    if (!breakOpen_) {
      // An ad with no break said: a break of its own, source unsaid.
      if (!room(timeline_.breaks)) return;
      Timeline::Break implied;
      implied.start = implied.end = t;
      timeline_.breaks.push_back(std::move(implied));
      breakOpen_ = true;
    }
    // Ads live inside breaks, so ads_ counts them across all breaks against maxItems.
    if (ads_ >= limits_.maxItems) {
      ++timeline_.itemsDropped;
      return;
    }
    Timeline::Ad ad;
    ad.start = ad.end = t;
    ad.duration = std::max(0.0, numberAt(event, "duration").value_or(0));
    timeline_.breaks.back().ads.push_back(std::move(ad));
    ++ads_;
    adOpen_ = true;
  } else if (kind == "adCompleted" || kind == "adSkipped" || kind == "adClosed" ||
             kind == "adStopped" || kind == "adFailed") {
    const Outcome outcome = kind == "adCompleted" ? Outcome::completed
                            : kind == "adSkipped" ? Outcome::skipped
                            : kind == "adClosed"  ? Outcome::closed
                            : kind == "adStopped" ? Outcome::stopped
                                                  : Outcome::failed;
    // With an ad open, any of these outcomes closes it at t; only adFailed keeps an error text.
    if (adOpen_) {
      if (outcome == Outcome::failed)
        timeline_.breaks.back().ads.back().error = textAt(event, "error");
      closeAd(t, outcome);
    } else if (outcome == Outcome::failed && breakOpen_) {
      // Failed before it started: an ad of no length.
      if (ads_ >= limits_.maxItems) {
        ++timeline_.itemsDropped;
        return;
      }
      Timeline::Ad ad;
      ad.start = ad.end = t;
      ad.outcome = Outcome::failed;
      ad.started = false;
      ad.error = textAt(event, "error");
      timeline_.breaks.back().ads.push_back(std::move(ad));
      ++ads_;
    } else if (outcome == Outcome::failed && room(timeline_.marks)) {
      timeline_.marks.push_back({t, Timeline::MarkKind::adFailed, false, textAt(event, "error")});
    }
  } else if (kind == "viewShown") {
    std::string view = textAt(event, "view");
    if (view.empty()) view = "?";
    // A second viewShown for a name already open is ignored, so the view keeps its first start;
    // openViews_ holds its index for viewRemoved.
    if (openViews_.count(view) || !room(timeline_.views)) return;
    openViews_[view] = timeline_.views.size();
    timeline_.views.push_back({std::move(view), t, t, false, textAt(event, "text")});
  } else if (kind == "viewRemoved") {
    std::string view = textAt(event, "view");
    // Removing a name that is not open does nothing.
    closeView(view.empty() ? "?" : view, t);
  } else if (kind == "contentPaused") {
    // The library's pauses use slot 0 and the viewer's slot 1, so the two can overlap; a second
    // pause on the same side while one is open is ignored.
    openPause(t, false);
  } else if (kind == "contentResumed") {
    closePause(t, false);
  } else if (kind == "contentSought") {
    // The library's seek carries "position" and the viewer's carries "to"; either is left out if
    // missing or out of range.
    const std::optional<double> to = target("position");
    if (to && room(timeline_.seeks)) timeline_.seeks.push_back({t, from(*to), *to, false});
  } else if (kind == "action") {
    const std::string action = textAt(event, "action");
    if (action == "pause") {
      openPause(t, true);
    } else if (action == "play") {
      closePause(t, true);
    } else if (action == "seek") {
      const std::optional<double> to = target("to");
      if (to && room(timeline_.seeks)) timeline_.seeks.push_back({t, from(*to), *to, true});
    } else if (action == "skip" || action == "close" || action == "stop" || action == "start" ||
               action == "foreground") {
      using Kind = Timeline::MarkKind;
      const Kind mark = action == "skip"    ? Kind::skipTap
                        : action == "close" ? Kind::closeTap
                        : action == "stop"  ? Kind::stop
                        : action == "start" ? Kind::start
                                            : Kind::foreground;
      if (room(timeline_.marks)) timeline_.marks.push_back({t, mark, false, ""});
    }
  } else if (kind == "tapIgnored") {
    const std::string action = textAt(event, "action");
    const auto tap = action == "skip" ? Timeline::MarkKind::skipTap : Timeline::MarkKind::closeTap;
    if (action != "skip" && action != "close") return;
    // The tap the line before made, now known to be ignored; or one of its own.
    auto& marks = timeline_.marks;
    // If the last mark is the same kind of tap and not yet ignored, it is marked ignored rather
    // than adding a second: action skip at 30.0 then tapIgnored skip gives one skipTap mark,
    // ignored, with the reason.
    if (!marks.empty() && marks.back().kind == tap && !marks.back().ignored) {
      marks.back().ignored = true;
      marks.back().text = textAt(event, "reason");
    } else if (room(marks)) {
      marks.push_back({t, tap, true, textAt(event, "reason")});
    }
  } else if (kind == "closeCallback") {
    if (room(timeline_.marks))
      timeline_.marks.push_back({t, Timeline::MarkKind::closeCallback, false, ""});
  } else if (kind == "error") {
    if (room(timeline_.marks))
      timeline_.marks.push_back({t, Timeline::MarkKind::error, false, textAt(event, "message")});
  } else if (kind == "sessionEnded") {
    // Only sets the flag; events after it are still read.
    timeline_.sessionEnded = true;
  } else if (kind == "beacon") {
    using Status = Timeline::BeaconStatus;
    Timeline::Beacon beacon;
    beacon.t = t;
    beacon.kind = textAt(event, "kind");
    beacon.attempt = wholeAt(event, "attempt");
    const auto status = event.find("status");
    // A beacon with no status is left out entirely.
    if (status == event.end()) return;
    if (status->is_number()) {
      beacon.httpStatus = wholeAt(event, "status");
      if (!beacon.httpStatus) return;
      // Statuses from 100 to 399 count as sent and all others as failed: 204 is sent, 503 and 99
      // are failed.
      beacon.status =
          *beacon.httpStatus >= 100 && *beacon.httpStatus < 400 ? Status::sent : Status::failed;
    } else {
      const std::string said = textAt(event, "status");
      if (said == "sent") {
        beacon.status = Status::sent;
      } else if (said == "retrying") {
        beacon.status = Status::retrying;
      } else if (said == "failed") {
        beacon.status = Status::failed;
      } else if (said == "dropped") {
        beacon.status = Status::dropped;
      } else {
        return;
      }
    }
    if (room(timeline_.beacons)) timeline_.beacons.push_back(std::move(beacon));
  }
}

// The swinging door: the samples since the last one kept are left out while
// one straight line from it passes within kPositionSlack of them all.
void TimelineBuilder::addSample(double t, double position) {
  auto& kept = timeline_.positions;
  // Starts a new run from the last kept sample. With nothing kept, or no time gone since it, the
  // sample is kept directly unless it repeats the last one exactly, which also avoids dividing by
  // a zero span.
  const auto restart = [&](const Timeline::Sample& next) {
    if (kept.empty() || next.t <= kept.back().t) {
      if (!kept.empty() && next.t == kept.back().t && next.position == kept.back().position) return;
      if (room(kept)) kept.push_back(next);
      pending_.reset();
      return;
    }
    const Timeline::Sample& from = kept.back();
    const double span = next.t - from.t;
    // The slopes that stay within the slack of this sample: from (10, 5) to (12, 7), the span is
    // 2, low is (7 - 0.25 - 5) / 2 = 0.875 and high is 1.125.
    slopeLow_ = (next.position - kPositionSlack - from.position) / span;
    slopeHigh_ = (next.position + kPositionSlack - from.position) / span;
    pending_ = next;
  };
  const Timeline::Sample next{t, position};
  if (!pending_) return restart(next);
  const Timeline::Sample& from = kept.back();
  const double span = t - from.t;
  const double slope = (position - from.position) / span;
  // The window narrows to fit each sample taken in: adding (14, 9) to the run above gives slope 1,
  // and the window becomes [0.9375, 1.0625].
  if (span > 0 && slope >= slopeLow_ && slope <= slopeHigh_) {
    slopeLow_ = std::max(slopeLow_, (position - kPositionSlack - from.position) / span);
    slopeHigh_ = std::min(slopeHigh_, (position + kPositionSlack - from.position) / span);
    pending_ = next;
    return;
  }
  // A corner: the last sample of the straight run is kept.
  if (room(kept)) kept.push_back(*pending_);
  pending_.reset();
  restart(next);
}

void TimelineBuilder::closeAd(double t, Timeline::AdOutcome outcome) {
  if (!adOpen_) return;
  // Always the last ad of the last break, since adOpen_ is set only right after an ad is pushed
  // there.
  Timeline::Ad& ad = timeline_.breaks.back().ads.back();
  ad.end = t;
  ad.outcome = outcome;
  adOpen_ = false;
}

void TimelineBuilder::closeBreak(double t, bool ended) {
  if (!breakOpen_) return;
  // The open ad ends with its break, as unfinished.
  closeAd(t, Timeline::AdOutcome::unfinished);
  Timeline::Break& current = timeline_.breaks.back();
  current.end = t;
  current.ended = ended;
  breakOpen_ = false;
}

void TimelineBuilder::openPause(double t, bool byViewer) {
  std::optional<std::size_t>& open = openPauses_[byViewer ? 1 : 0];
  if (open || !room(timeline_.pauses)) return;
  open = timeline_.pauses.size();
  timeline_.pauses.push_back({t, t, false, byViewer});
}

void TimelineBuilder::closePause(double t, bool byViewer) {
  std::optional<std::size_t>& open = openPauses_[byViewer ? 1 : 0];
  if (!open) return;
  // Indexes stay valid because pauses only ever grows.
  timeline_.pauses[*open].end = t;
  timeline_.pauses[*open].ended = true;
  open.reset();
}

void TimelineBuilder::closeView(const std::string& name, double t) {
  const auto found = openViews_.find(name);
  if (found == openViews_.end()) return;
  timeline_.views[found->second].end = t;
  timeline_.views[found->second].removed = true;
  openViews_.erase(found);
}

Timeline TimelineBuilder::finish() && {
  const double end = timeline_.end;
  // The pending sample is kept so the line reaches the last position seen.
  if (pending_ && room(timeline_.positions)) timeline_.positions.push_back(*pending_);
  pending_.reset();
  // Anything still open ends at the last session time, with ended or removed left false.
  closeBreak(end, false);
  for (const auto& [name, index] : openViews_)
    timeline_.views[index].end = end;
  openViews_.clear();
  for (auto& open : openPauses_) {
    if (open) timeline_.pauses[*open].end = end;
    open.reset();
  }
  return std::move(timeline_);
}

Timeline readTimeline(std::istream& in, TimelineLimits limits) {
  TimelineBuilder builder(limits);
  std::string line;
  bool tooLong = false;
  std::size_t number = 1;
  // A line over the limit is reported as a problem instead of being parsed; line numbers start at
  // 1.
  const auto lineDone = [&] {
    if (tooLong) {
      builder.problem(number, "longer than " + std::to_string(limits.maxLineBytes) + " bytes");
    } else {
      builder.addLine(line, number);
    }
    line.clear();
    tooLong = false;
    ++number;
  };
  // Each read fills a fixed 64 KiB buffer; a line that spans reads is joined in `line`.
  std::vector<char> buffer(64 * 1024);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    const char* next = buffer.data();
    const char* const end = next + got;
    while (next < end) {
      const auto* newline =
          static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
      const char* const stop = newline ? newline : end;
      const auto size = static_cast<std::size_t>(stop - next);
      // Once a line passes maxLineBytes its text is dropped and the rest up to its newline is
      // skipped. With the 65,536 limit, a 100,000-byte line fills `line` with the first read, then
      // the second read goes over and clears it.
      if (!tooLong && line.size() + size > limits.maxLineBytes) {
        tooLong = true;
        line.clear();
      }
      if (!tooLong) line.append(next, size);
      if (!newline) break;
      lineDone();
      next = newline + 1;
    }
  }
  // An input ending in a newline leaves `line` empty, so no extra line is added.
  if (!line.empty() || tooLong) lineDone();  // the last line, without its newline
  return std::move(builder).finish();
}

std::string_view toString(Timeline::AdOutcome outcome) {
  switch (outcome) {
    case Timeline::AdOutcome::unfinished:
      return "unfinished";
    case Timeline::AdOutcome::completed:
      return "completed";
    case Timeline::AdOutcome::skipped:
      return "skipped";
    case Timeline::AdOutcome::closed:
      return "closed";
    case Timeline::AdOutcome::failed:
      return "failed";
    case Timeline::AdOutcome::stopped:
      return "stopped";
  }
  // Reached only for a value outside the enum's named cases.
  return "unfinished";
}

std::string_view toString(Timeline::BeaconStatus status) {
  switch (status) {
    case Timeline::BeaconStatus::sent:
      return "sent";
    case Timeline::BeaconStatus::retrying:
      return "retrying";
    case Timeline::BeaconStatus::failed:
      return "failed";
    case Timeline::BeaconStatus::dropped:
      return "dropped";
  }
  return "sent";
}

}  // namespace telvora::tool
