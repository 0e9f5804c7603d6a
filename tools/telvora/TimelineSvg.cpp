/*
 * Turns a Timeline into one SVG document. timelineSvg builds a Drawing whose render fills a list
 * of summary lines, fixes where each lane starts, and then appends the grid, header, lanes, axis
 * and legend to one growing string. Items appended later are painted over earlier ones. Lanes with
 * nothing to show get no place. PixelOnce and per-pixel grouping thin items that fall into the
 * same pixel, so the output stays small however long the log is. Every piece of text taken from
 * the events passes through xmlText before it enters the picture.
 */
#include "TimelineSvg.hpp"

#include "base/Utf8.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

namespace telvora::tool {
namespace {

using AdOutcome = Timeline::AdOutcome;
using MarkKind = Timeline::MarkKind;
using BeaconStatus = Timeline::BeaconStatus;

// The frame: lane names in the left margin, the plot to its right.
constexpr double kLeft = 132;
constexpr double kRight = 24;
// Heights in pixels. Each lane has its own height, and kLaneGap separates the lanes. A row of
// views is kViewRow high, and at most kMaxViewRows rows are shown. plotWidth_ is the width less
// kLeft and kRight: 1200 − 132 − 24 = 1044.
constexpr double kHeaderLine = 16;
constexpr double kLaneGap = 12;
constexpr double kContentHeight = 170;
constexpr double kBreaksHeight = 44;
constexpr double kViewRow = 14;
constexpr std::size_t kMaxViewRows = 8;
constexpr double kViewerHeight = 26;
constexpr double kBeaconsHeight = 30;

// Colours shared by the lanes and the legend, so each swatch uses the colour of the item it stands
// for.
constexpr const char* kInk = "#263238";
constexpr const char* kFaint = "#78909c";
constexpr const char* kGrid = "#e6e9ec";
constexpr const char* kBreakFill = "#dde6f2";
// An attribute string appended inside a rect tag, which is why it starts with a space.
constexpr const char* kBreakOutline = " stroke=\"#7f93b2\" stroke-width=\"0.8\"";
constexpr const char* kPositionLine = "#1565c0";
constexpr const char* kPauseViewer = "#ffb300";
constexpr const char* kPauseLibrary = "#9e9e9e";
constexpr const char* kSeekViewer = "#1565c0";
constexpr const char* kSeekLibrary = "#6d4c41";
constexpr const char* kError = "#c62828";

// The return after the switch covers a value that matches no case.
const char* outcomeColour(AdOutcome outcome) {
  switch (outcome) {
    case AdOutcome::completed:
      return "#2e7d32";
    case AdOutcome::skipped:
      return "#f9a825";
    case AdOutcome::closed:
      return "#8e24aa";
    case AdOutcome::failed:
      return kError;
    case AdOutcome::stopped:
      return "#546e7a";
    case AdOutcome::unfinished:
      return "#bdbdbd";
  }
  return "#bdbdbd";
}

// The five known view names have their own colours, and every other name shares the last one.
const char* viewColour(const std::string& name) {
  if (name == "cover") return "#78909c";
  if (name == "notice") return "#0288d1";
  if (name == "skip") return "#f9a825";
  if (name == "close") return "#8e24aa";
  if (name == "podCountdown") return "#00897b";
  return "#a1887f";
}

// The return after the switch covers a value that matches no case.
const char* beaconColour(BeaconStatus status) {
  switch (status) {
    case BeaconStatus::sent:
      return "#2e7d32";
    case BeaconStatus::retrying:
      return "#ef6c00";
    case BeaconStatus::failed:
      return kError;
    case BeaconStatus::dropped:
      return "#424242";
  }
  return kInk;
}

// A coordinate or length, to a tenth of a pixel.
std::string num(double value) {
  // Values within 0.05 of zero, and non-finite ones, are written as 0. So −0.04 prints "0.0"
  // rather than "-0.0", and NaN or infinity never reaches an attribute.
  if (!std::isfinite(value) || std::abs(value) < 0.05) value = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// One decimal and a unit: 12.34 gives "12.3 s".
std::string secondsText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", value);
  return text;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). A two-byte "é" counts as one.
std::size_t characters(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// About how wide `text` is in a sans-serif font of `size` pixels.
double textWidth(std::string_view text, double size) {
  // Takes 0.58 of the font size as an average glyph width: 10 characters at 12 px come to about
  // 69.6 px.
  return static_cast<double>(characters(text)) * size * 0.58;
}

// `text` cut to `most` characters, an ellipsis marking the cut.
std::string clip(std::string_view text, std::size_t most) {
  if (characters(text) <= most) return std::string(text);
  std::size_t kept = 0;
  std::size_t at = 0;
  // Stops at the lead byte of the most-th character, so most − 1 characters are kept and the
  // ellipsis makes up most. clip("abcdef", 3) gives "ab…". Cutting at a lead byte never splits a
  // multi-byte character.
  for (; at < text.size(); ++at) {
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80 && kept++ == most - 1) break;
  }
  return std::string(text.substr(0, at)) + "\u2026";
}

// A step between axis labels from a readable series, with at most
// `mostTicks` of them over `span`.
double tickStep(double span, double mostTicks) {
  // The first step whose count of intervals fits wins. For 700 s and 16 ticks, 30 gives 23.3
  // intervals, too many, and 60 gives 11.7, so 60 is chosen.
  static constexpr std::array<double, 22> kSteps = {
      1,    2,    5,    10,    15,    30,    60,    120,    300,    600,    900,
      1800, 3600, 7200, 10800, 21600, 43200, 86400, 172800, 432000, 864000, 1728000};
  for (const double step : kSteps) {
    if (span / step <= mostTicks) return step;
  }
  // Past the table, the step is a whole number of days. For 10,000,000 s and 5 ticks, 10,000,000 /
  // 5 / 86400 = 23.1, which rounds up to 24 days.
  return std::ceil(span / mostTicks / 86400) * 86400;
}

// The order outcomes are listed in: the usual first.
constexpr std::array<AdOutcome, 6> kOutcomes = {AdOutcome::completed, AdOutcome::skipped,
                                                AdOutcome::closed,    AdOutcome::stopped,
                                                AdOutcome::failed,    AdOutcome::unfinished};

// "1 ad", "3 ads".
std::string count(std::size_t number, const std::string& one, const std::string& many) {
  return std::to_string(number) + " " + (number == 1 ? one : many);
}

std::string outcomeName(AdOutcome outcome) {
  // An unfinished ad is named "did not end", and every other outcome uses its toString name.
  return outcome == AdOutcome::unfinished ? "did not end" : std::string(toString(outcome));
}

std::string markName(MarkKind kind, bool ignored) {
  std::string name;
  switch (kind) {
    case MarkKind::skipTap:
      name = "skip tap";
      break;
    case MarkKind::closeTap:
      name = "close tap";
      break;
    case MarkKind::stop:
      name = "session stopped";
      break;
    case MarkKind::start:
      name = "session started";
      break;
    case MarkKind::foreground:
      name = "app to the foreground";
      break;
    case MarkKind::closeCallback:
      name = "close callback";
      break;
    case MarkKind::adFailed:
      name = "ad failed";
      break;
    case MarkKind::error:
      name = "error";
      break;
  }
  return ignored ? name + " (ignored)" : name;
}

// Draws what falls within one pixel once: an item narrower than a pixel
// that starts in the pixel of the one before of its kind is left out.
class PixelOnce {
 public:
  // last_ holds the pixel where the last drawn item ended, and an item narrower than a pixel is
  // dropped when it starts in that pixel. After an item from x 10.2 to 10.4, last_ is 10: one from
  // 10.6 to 10.8 is dropped, but one from 10.6 to 12.0 is drawn. Only the item just before is
  // compared, so items are thinned only when they come in order of x.
  bool take(double x0, double x1) {
    const auto pixel = static_cast<long>(std::floor(x0));
    if (x1 - x0 < 1 && pixel == last_) return false;
    last_ = static_cast<long>(std::floor(x1));
    return true;
  }

 private:
  // No pixel yet. x() never returns less than kLeft, so the first item is never dropped.
  long last_ = -1;
};

class Drawing {
 public:
  // The width is clamped to 600–4000, and a non-finite width is read as 1200. span_ is at least 1
  // s, so x() never divides by zero. hours_ switches the time labels to h:mm:ss once the session
  // reaches an hour.
  Drawing(const Timeline& timeline, const TimelineSvgOptions& options)
      : timeline_(timeline),
        width_(std::clamp(std::isfinite(options.width) ? options.width : 1200, 600.0, 4000.0)),
        plotWidth_(width_ - kLeft - kRight),
        span_(std::max(timeline.end, 1.0)),
        hours_(span_ >= 3600),
        title_(options.title) {}

  // The order matters. summarise must come before layOut, because the number of summary lines sets
  // top_. layOut must come before grid, because the grid runs from top_ to axisTop_. axis sets
  // height_ and legend grows it, so the svg tag, which uses height_, is written only after every
  // part.
  std::string render() {
    summarise();
    layOut();
    grid();
    header();
    content();
    breaks();
    views();
    viewer();
    beacons();
    axis();
    legend();
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width_) + "\" height=\"" +
           num(height_) + "\" viewBox=\"0 0 " + num(width_) + " " + num(height_) +
           "\" font-family=\"sans-serif\" font-size=\"11\" fill=\"" + kInk + "\">\n";
    svg += "<title>" + xmlText(title_) + "</title>\n";
    // The hatched pattern that fills the viewer's pauses in the content lane, used as
    // url(#paused).
    svg +=
        "<defs><pattern id=\"paused\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\" "
        "patternTransform=\"rotate(45)\"><rect width=\"6\" height=\"6\" fill=\"#fff3d6\"/>"
        "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"6\" stroke=\"#ffcc66\" stroke-width=\"3\"/>"
        "</pattern></defs>\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    svg += out_;
    svg += "</svg>\n";
    return svg;
  }

 private:
  // Maps session seconds to an x pixel, with times outside 0..span_ pinned to the plot's edges.
  // With width 1200 and a span of 600, t = 300 maps to 132 + 0.5 × 1044 = 654.
  double x(double t) const { return kLeft + std::clamp(t, 0.0, span_) / span_ * plotWidth_; }
  double right() const { return kLeft + plotWidth_; }
  std::string time(double t) const { return axisTime(t, hours_); }

  // The text is escaped through xmlText. extra is appended raw, as attributes.
  void text(double atX, double atY, std::string_view said, const char* extra = "") {
    out_ += "<text x=\"" + num(atX) + "\" y=\"" + num(atY) + "\"" + extra + ">" + xmlText(said) +
            "</text>\n";
  }
  // With a title, the rect gets a title child, which SVG viewers show as a tooltip. Without one,
  // the tag is closed at once.
  void rect(double x0, double y0, double w, double h, const std::string& fill,
            std::string_view title = {}, const char* extra = "") {
    out_ += "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(w) + "\" height=\"" +
            num(h) + "\" fill=\"" + fill + "\"" + extra;
    if (title.empty()) {
      out_ += "/>\n";
    } else {
      out_ += "><title>" + xmlText(title) + "</title></rect>\n";
    }
  }
  void laneName(double y0, std::string_view name, std::string_view detail = {}) {
    text(8, y0 + 12, name, " font-weight=\"bold\"");
    if (!detail.empty()) text(8, y0 + 25, detail, " font-size=\"10\" fill=\"#78909c\"");
  }

  // The lanes' tops, and the rows of views, before anything is drawn (the
  // grid goes under them all).
  void layOut() {
    // 30 px for the title, one kHeaderLine per summary line, then 8 px of space. Two summary lines
    // put the first lane at 30 + 32 + 8 = 70.
    top_ = 30 + kHeaderLine * static_cast<double>(summary_.size()) + 8;
    double y = top_;
    contentTop_ = y;
    y += kContentHeight + kLaneGap;
    breaksTop_ = y;
    y += kBreaksHeight + kLaneGap;
    // seen counts views by name. The known names are taken out first and get rows in kKnown's
    // order. Other names follow in the map's sorted order.
    std::map<std::string, std::size_t> seen;
    for (const Timeline::View& view : timeline_.views)
      ++seen[view.name];
    static const std::array<const char*, 5> kKnown = {"cover", "notice", "skip", "close",
                                                      "podCountdown"};
    for (const char* name : kKnown) {
      if (seen.erase(name)) viewRows_.emplace_back(name);
    }
    // When known and other names together exceed kMaxViewRows, the other names take rows up to the
    // last one, and that last row, named "", holds every remaining name. With 3 known and 7 other
    // names (10 > 8), 4 others get rows and the 8th row is shared.
    const bool crowded = viewRows_.size() + seen.size() > kMaxViewRows;
    for (const auto& [name, count] : seen) {
      if (crowded && viewRows_.size() + 1 == kMaxViewRows) {
        viewRows_.emplace_back("");  // the rest, in one row
        break;
      }
      viewRows_.push_back(name);
    }
    if (!viewRows_.empty()) {
      viewsTop_ = y;
      // A lane of one row is still 26 px high, while eight rows take 8 × 14 = 112.
      y += std::max(26.0, static_cast<double>(viewRows_.size()) * kViewRow) + kLaneGap;
    }
    // adFailed marks are drawn in the breaks lane. So the viewer lane is made only for a pause or
    // for some other mark.
    const bool viewerMarks =
        std::any_of(timeline_.marks.begin(), timeline_.marks.end(),
                    [](const auto& mark) { return mark.kind != MarkKind::adFailed; });
    if (viewerMarks || !timeline_.pauses.empty()) {
      viewerTop_ = y;
      y += kViewerHeight + kLaneGap;
    }
    if (!timeline_.beacons.empty()) {
      beaconsTop_ = y;
      y += kBeaconsHeight + kLaneGap;
    }
    // The last lane's gap is taken back, and the axis line sits 4 px below that lane.
    axisTop_ = y - kLaneGap + 4;
  }

  void grid() {
    // Each label gets about 80 px in h:mm:ss and 62 px in m:ss, so 1044 px allow 16.8 ticks in
    // m:ss. step_ is kept so that axis() puts its labels on these same lines.
    step_ = tickStep(span_, plotWidth_ / (hours_ ? 80 : 62));
    // The 1e-9 keeps a last tick at exactly span_ after the rounding of repeated additions.
    for (double t = 0; t <= span_ + 1e-9; t += step_) {
      out_ += "<line x1=\"" + num(x(t)) + "\" y1=\"" + num(top_) + "\" x2=\"" + num(x(t)) +
              "\" y2=\"" + num(axisTop_) + "\" stroke=\"" + kGrid + "\"/>\n";
    }
  }

  // The line under the title, in as many lines as it takes.
  void summarise() {
    std::size_t ads = 0;
    std::map<AdOutcome, std::size_t> outcomes;
    for (const Timeline::Break& each : timeline_.breaks) {
      ads += each.ads.size();
      for (const Timeline::Ad& ad : each.ads)
        ++outcomes[ad.outcome];
    }
    std::vector<std::string> parts;
    parts.push_back("session " + time(timeline_.end));
    std::string told =
        count(timeline_.breaks.size(), "break", "breaks") + ", " + count(ads, "ad", "ads");
    if (!outcomes.empty()) {
      std::string said;
      // Only the outcomes that occur are listed, in kOutcomes order, inside parentheses after the
      // counts of breaks and ads.
      for (const AdOutcome outcome : kOutcomes) {
        if (!outcomes.count(outcome)) continue;
        said += (said.empty() ? "" : ", ") + std::to_string(outcomes[outcome]) + " " +
                outcomeName(outcome);
      }
      told += " (" + said + ")";
    }
    parts.push_back(told);
    const auto viewerSeeks =
        static_cast<std::size_t>(std::count_if(timeline_.seeks.begin(), timeline_.seeks.end(),
                                               [](const auto& seek) { return seek.byViewer; }));
    if (viewerSeeks) parts.push_back(count(viewerSeeks, "seek", "seeks") + " by the viewer");
    const auto viewerPauses =
        static_cast<std::size_t>(std::count_if(timeline_.pauses.begin(), timeline_.pauses.end(),
                                               [](const auto& pause) { return pause.byViewer; }));
    if (viewerPauses) parts.push_back(count(viewerPauses, "pause", "pauses") + " by the viewer");
    if (!timeline_.beacons.empty()) {
      const auto sent = static_cast<std::size_t>(
          std::count_if(timeline_.beacons.begin(), timeline_.beacons.end(),
                        [](const auto& beacon) { return beacon.status == BeaconStatus::sent; }));
      parts.push_back(count(timeline_.beacons.size(), "beacon", "beacons") + " (" +
                      std::to_string(sent) + " sent)");
    }
    if (timeline_.problemCount)
      parts.push_back(count(timeline_.problemCount, "line", "lines") + " skipped");
    if (timeline_.itemsDropped)
      parts.push_back(count(timeline_.itemsDropped, "item", "items") + " over the limit left out");
    if (!timeline_.sessionEnded) parts.push_back("no sessionEnded line");
    std::string line;
    // Parts are joined with " · ". A new line starts when the joined text, at 12 px, would be
    // wider than the picture less 16 px. A part too wide on its own still gets a line to itself,
    // since an empty line never wraps.
    for (const std::string& part : parts) {
      const std::string longer = line.empty() ? part : line + " \u00b7 " + part;
      if (!line.empty() && textWidth(longer, 12) > width_ - 16) {
        summary_.push_back(line);
        line = part;
      } else {
        line = longer;
      }
    }
    summary_.push_back(line);
  }

  void header() {
    // The title is cut to 120 characters. The summary lines follow 16 px apart, the first at y 38,
    // because y is raised before each line is drawn.
    text(8, 22, clip(title_, 120), " font-size=\"15\" font-weight=\"bold\"");
    double y = 22;
    for (const std::string& line : summary_)
      text(8, y += kHeaderLine, line, " font-size=\"12\" fill=\"#546e7a\"");
  }

  void content() {
    const double top = contentTop_;
    const double height = kContentHeight;
    laneName(top, "content", "position");
    // The range of positions: where the content was, and where seeks went.
    double low = INFINITY;
    double high = -INFINITY;
    for (const Timeline::Sample& sample : timeline_.positions) {
      low = std::min(low, sample.position);
      high = std::max(high, sample.position);
    }
    for (const Timeline::Seek& seek : timeline_.seeks) {
      low = std::min({low, seek.from, seek.to});
      high = std::max({high, seek.from, seek.to});
    }
    // With no samples and no seeks, low stays at infinity, and a scale of 0–60 s is used instead.
    if (!(low <= high)) {
      low = 0;
      high = 60;
    }
    // The position scale is rounded out to whole steps, with at most 5 intervals. Positions 12–130
    // s give step 30 (118 / 15 = 7.9 is too many, 118 / 30 = 3.9 fits), so the scale runs 0–150.
    // At least one step is kept, so high − low is never zero.
    const double step = tickStep(std::max(high - low, 1.0), 5);
    low = std::floor(low / step) * step;
    high = std::max(std::ceil(high / step) * step, low + step);
    // Whether position labels show hours is decided on the scale's top, apart from the session's
    // hours_.
    const bool hours = high >= 3600;
    // Larger positions are drawn higher, since SVG's y grows downward. Positions are clamped to
    // the scale.
    const auto y = [&](double position) {
      return top + height - (std::clamp(position, low, high) - low) / (high - low) * height;
    };
    rect(kLeft, top, plotWidth_, height, "none", {}, " stroke=\"#cfd8dc\"");
    // Breaks and the viewer's pauses behind the line.
    PixelOnce breakPixels;
    for (const Timeline::Break& each : timeline_.breaks) {
      if (breakPixels.take(x(each.start), x(each.end)))
        rect(x(each.start), top, std::max(1.0, x(each.end) - x(each.start)), height, kBreakFill);
    }
    PixelOnce pausePixels;
    for (const Timeline::Pause& pause : timeline_.pauses) {
      // Only the viewer's pauses are hatched here. Telvora's own pauses show only in the viewer
      // lane.
      if (!pause.byViewer || !pausePixels.take(x(pause.start), x(pause.end))) continue;
      rect(x(pause.start), top, std::max(1.0, x(pause.end) - x(pause.start)), height,
           "url(#paused)",
           "paused by the viewer " + time(pause.start) + "\u2013" + time(pause.end));
    }
    for (double p = low; p <= high + 1e-9; p += step) {
      out_ += "<line x1=\"" + num(kLeft - 4) + "\" y1=\"" + num(y(p)) + "\" x2=\"" + num(kLeft) +
              "\" y2=\"" + num(y(p)) + "\" stroke=\"" + kFaint + "\"/>\n";
      text(kLeft - 7, y(p) + 4, axisTime(p, hours), " text-anchor=\"end\" font-size=\"10\"");
    }
    if (timeline_.positions.empty()) {
      text(kLeft + 10, top + height / 2, "no content position in these events",
           " fill=\"#78909c\"");
    } else {
      out_ += "<polyline fill=\"none\" stroke=\"" + std::string(kPositionLine) +
              "\" stroke-width=\"1.6\" stroke-linejoin=\"round\" points=\"";
      polylinePoints(y);
      out_ += "\"/>\n";
    }
    // Seeks by the viewer and seeks by Telvora are thinned apart, indexed by byViewer, so one kind
    // never hides the other. A seek has no width, so only the first seek in each pixel of each
    // kind is drawn.
    PixelOnce seekPixels[2];
    for (const Timeline::Seek& seek : timeline_.seeks) {
      const double at = x(seek.t);
      if (!seekPixels[seek.byViewer ? 1 : 0].take(at, at)) continue;
      const char* colour = seek.byViewer ? kSeekViewer : kSeekLibrary;
      const double from = y(seek.from);
      const double to = y(seek.to);
      // A seek to a larger position has its target higher on screen (smaller y), so its head sits
      // below the target and points up. A seek the other way points down.
      const double head = to > from ? -5 : 5;  // the arrow's head points at the target
      out_ += "<g><title>" +
              xmlText((seek.byViewer ? "seek by the viewer at " : "seek by Telvora at ") +
                      time(seek.t) + ": " + secondsText(seek.from) + " \u2192 " +
                      secondsText(seek.to)) +
              "</title><line x1=\"" + num(at) + "\" y1=\"" + num(from) + "\" x2=\"" + num(at) +
              "\" y2=\"" + num(to) + "\" stroke=\"" + colour +
              "\" stroke-width=\"1.2\" stroke-dasharray=\"3 2\"/><polygon points=\"" +
              num(at - 3.5) + "," + num(to + head) + " " + num(at + 3.5) + "," + num(to + head) +
              " " + num(at) + "," + num(to) + "\" fill=\"" + colour + "\"/></g>\n";
    }
  }

  // The line's points: in each pixel column at most its first, lowest,
  // highest and last, so a line of any number of samples stays small.
  template <class Y>
  void polylinePoints(const Y& y) {
    struct Point {
      double x;
      double y;
    };
    std::vector<Point> column;
    // Keeps the column's first point, then its least and greatest y in the order they came, then
    // its last. Points with y 50, 40, 60, 45 in one column keep all four in that order. A column
    // of two keeps both points, and a column of one keeps its only point.
    const auto flush = [&] {
      if (column.empty()) return;
      std::vector<Point> kept = {column.front()};
      if (column.size() > 2) {
        const auto [lowest, highest] = std::minmax_element(
            column.begin(), column.end(), [](const Point& a, const Point& b) { return a.y < b.y; });
        if (lowest < highest) {
          kept.push_back(*lowest);
          kept.push_back(*highest);
        } else {
          kept.push_back(*highest);
          kept.push_back(*lowest);
        }
      }
      if (column.size() > 1) kept.push_back(column.back());
      for (const Point& point : kept)
        out_ += num(point.x) + "," + num(point.y) + " ";
      column.clear();
    };
    for (const Timeline::Sample& sample : timeline_.positions) {
      const Point point{x(sample.t), y(sample.position)};
      // Only leaving the pixel of the column's first point flushes it. Samples out of time order
      // can therefore split one pixel into several columns.
      if (!column.empty() && std::floor(point.x) != std::floor(column.front().x)) flush();
      column.push_back(point);
    }
    flush();
  }

  void breaks() {
    const double top = breaksTop_;
    laneName(top, "breaks", "and their ads");
    // The band sits 14 px below the lane's top, leaving room for the labels drawn at top + 10.
    const double bandTop = top + 14;
    const double bandHeight = kBreaksHeight - 16;
    if (timeline_.breaks.empty()) text(kLeft + 10, bandTop + 17, "no breaks", " fill=\"#78909c\"");
    // labelEnd is the right edge of the last label drawn, used to keep labels from overlapping.
    double labelEnd = -INFINITY;
    PixelOnce breakPixels;
    PixelOnce adPixels;
    for (const Timeline::Break& each : timeline_.breaks) {
      const double x0 = x(each.start);
      const double x1 = x(each.end);
      if (!breakPixels.take(x0, x1)) continue;
      std::string source = each.source.empty() ? "break" : each.source;
      // A source of "postroll" already says so, and only other sources get " post-roll" added.
      if (each.postroll && source != "postroll") source += " post-roll";
      std::string about = source + " break " + time(each.start) + "\u2013" + time(each.end) + " (" +
                          secondsText(each.end - each.start) + ")";
      if (!each.id.empty()) about += ", id " + each.id;
      if (each.targetDuration > 0) about += ", " + secondsText(each.targetDuration) + " to fill";
      about += ", " + std::to_string(each.ads.size()) + (each.ads.size() == 1 ? " ad" : " ads");
      if (!each.ended) about += "; did not end";
      rect(x0, bandTop, std::max(1.0, x1 - x0), bandHeight, kBreakFill, about, kBreakOutline);
      // Its label above it, when it leaves room for the one before.
      std::vector<std::string> labels;
      if (!each.id.empty()) labels.push_back(clip(source + " " + each.id, 28));
      labels.push_back(clip(source, 16));
      for (const std::string& label : labels) {
        const double width = textWidth(label, 10);
        const double at = std::max(kLeft, std::min(x0, right() - width));
        if (at < labelEnd + 6) continue;
        text(at, top + 10, label, " font-size=\"10\"");
        labelEnd = at + width;
        break;
      }
      // number counts every ad, including those thinned away below, so "ad 3 of the break" stays
      // true to the break's list.
      std::size_t number = 0;
      for (const Timeline::Ad& ad : each.ads) {
        ++number;
        const double a0 = x(ad.start);
        const double a1 = x(ad.end);
        if (!adPixels.take(a0, a1)) continue;
        std::string adAbout = "ad " + std::to_string(number) + " of the break, " + time(ad.start) +
                              ": " + outcomeName(ad.outcome);
        if (ad.started) adAbout += " after " + secondsText(ad.end - ad.start);
        if (ad.duration > 0) adAbout += " of " + secondsText(ad.duration);
        if (!ad.started) adAbout += " before it started";
        if (!ad.error.empty()) adAbout += ": " + ad.error;
        // An ad that never started has no span to show and is drawn as a red tick instead of a
        // bar.
        if (!ad.started) {
          failedTick(a0, bandTop, bandHeight, adAbout);
          continue;
        }
        rect(a0, bandTop + 3, std::max(1.0, a1 - a0), bandHeight - 6, outcomeColour(ad.outcome),
             adAbout, " stroke=\"#ffffff\" stroke-width=\"0.6\"");
      }
    }
    // adFailed marks belong to the breaks lane and are skipped in viewer().
    for (const Timeline::Mark& mark : timeline_.marks) {
      if (mark.kind == MarkKind::adFailed)
        failedTick(x(mark.t), bandTop, bandHeight,
                   "ad failed at " + time(mark.t) + ": " + mark.text);
    }
  }

  // A red line through the band, with a downward triangle at its top, grouped under a title so
  // that both share one tooltip.
  void failedTick(double at, double top, double height, const std::string& about) {
    out_ += "<g><title>" + xmlText(about) + "</title><line x1=\"" + num(at) + "\" y1=\"" +
            num(top) + "\" x2=\"" + num(at) + "\" y2=\"" + num(top + height) + "\" stroke=\"" +
            kError + "\" stroke-width=\"2\"/><polygon points=\"" + num(at - 4) + "," +
            num(top - 1) + " " + num(at + 4) + "," + num(top - 1) + " " + num(at) + "," +
            num(top + 5) + "\" fill=\"" + kError + "\"/></g>\n";
  }

  void views() {
    if (viewRows_.empty()) return;
    const double top = viewsTop_;
    laneName(top, "views");
    std::map<std::string, std::size_t> rowOf;
    for (std::size_t row = 0; row < viewRows_.size(); ++row) {
      // rowOf maps each shown name to its row, and "" maps to the shared row.
      rowOf[viewRows_[row]] = row;
      const std::string& name = viewRows_[row];
      text(kLeft - 7, top + static_cast<double>(row) * kViewRow + 10,
           name.empty() ? "others" : clip(name, 14), " text-anchor=\"end\" font-size=\"10\"");
    }
    // Each row is thinned on its own.
    std::vector<PixelOnce> pixels(viewRows_.size());
    for (const Timeline::View& view : timeline_.views) {
      const auto found = rowOf.find(view.name);
      // A name without a row goes to the last row. layOut gives every name a row unless the rows
      // ran out, and in that case the last row is the shared "" row.
      const std::size_t row = found != rowOf.end() ? found->second : viewRows_.size() - 1;
      const double x0 = x(view.start);
      const double x1 = x(view.end);
      if (!pixels[row].take(x0, x1)) continue;
      std::string about = view.name + " " + time(view.start) + "\u2013" + time(view.end);
      if (!view.removed) about += " (still on screen)";
      if (!view.text.empty()) about += ": " + view.text;
      rect(x0, top + static_cast<double>(row) * kViewRow + 3, std::max(1.0, x1 - x0), 8,
           viewColour(view.name), about, " rx=\"1.5\"");
    }
  }

  void viewer() {
    if (viewerTop_ < 0) return;
    const double top = viewerTop_;
    laneName(top, "viewer", "and host");
    // The viewer's pauses are a 7 px amber bar, and Telvora's are a 3 px grey bar below it. Each
    // kind is thinned on its own.
    PixelOnce pausePixels[2];
    for (const Timeline::Pause& pause : timeline_.pauses) {
      const double x0 = x(pause.start);
      const double x1 = x(pause.end);
      if (!pausePixels[pause.byViewer ? 1 : 0].take(x0, x1)) continue;
      std::string about =
          std::string(pause.byViewer ? "paused by the viewer " : "content paused by Telvora ") +
          time(pause.start) + "\u2013" + time(pause.end);
      if (pause.byViewer) {
        rect(x0, top + 15, std::max(1.0, x1 - x0), 7, kPauseViewer, about);
      } else {
        rect(x0, top + 22, std::max(1.0, x1 - x0), 3, kPauseLibrary, about);
      }
    }
    // Marks are thinned for each pair of kind and ignored, so an ignored tap never hides a heeded
    // one.
    std::map<std::pair<MarkKind, bool>, PixelOnce> pixels;
    for (const Timeline::Mark& mark : timeline_.marks) {
      if (mark.kind == MarkKind::adFailed) continue;
      const double at = x(mark.t);
      if (!pixels[{mark.kind, mark.ignored}].take(at, at)) continue;
      std::string about = markName(mark.kind, mark.ignored) + " at " + time(mark.t);
      if (!mark.text.empty()) about += ": " + mark.text;
      out_ += "<g><title>" + xmlText(about) + "</title>" +
              markShape(mark.kind, mark.ignored, at, top + 8) + "</g>\n";
    }
  }

  // The shape of a mark centred on (cx, cy).
  static std::string markShape(MarkKind kind, bool ignored, double cx, double cy) {
    // Ignored marks get a grey outline, and an ignored skip tap is also hollow. The offsets in
    // each shape are relative to the centre.
    const std::string stroke = ignored ? "#9e9e9e" : kInk;
    const auto polygon = [&](const std::vector<std::pair<double, double>>& points,
                             const std::string& fill) {
      std::string shape = "<polygon points=\"";
      for (const auto& [px, py] : points)
        shape += num(cx + px) + "," + num(cy + py) + " ";
      shape += "\" fill=\"" + fill + "\" stroke=\"" + stroke + "\" stroke-width=\"0.8\"/>";
      return shape;
    };
    switch (kind) {
      case MarkKind::skipTap:
        return polygon({{-5, -5}, {5, -5}, {0, 4}}, ignored ? "#ffffff" : "#f9a825");
      case MarkKind::closeTap: {
        const std::string colour = ignored ? "#9e9e9e" : "#8e24aa";
        return "<path d=\"M" + num(cx - 4) + " " + num(cy - 4) + "L" + num(cx + 4) + " " +
               num(cy + 4) + "M" + num(cx + 4) + " " + num(cy - 4) + "L" + num(cx - 4) + " " +
               num(cy + 4) + "\" stroke=\"" + colour + "\" stroke-width=\"2.2\"/>";
      }
      case MarkKind::stop:
        return polygon({{-4, -4}, {4, -4}, {4, 4}, {-4, 4}}, "#455a64");
      case MarkKind::start:
        return polygon({{-4, -5}, {5, 0}, {-4, 5}}, "#455a64");
      case MarkKind::foreground:
        return "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) +
               "\" r=\"4\" fill=\"#ffffff\" stroke=\"#455a64\" stroke-width=\"1.5\"/>";
      case MarkKind::closeCallback:
        return polygon({{0, -5}, {5, 0}, {0, 5}, {-5, 0}}, "#455a64");
      case MarkKind::adFailed:
      case MarkKind::error:
        return "<circle cx=\"" + num(cx) + "\" cy=\"" + num(cy) + "\" r=\"4.5\" fill=\"" + kError +
               "\"/>";
    }
    return "";
  }

  void beacons() {
    if (timeline_.beacons.empty()) return;
    const double top = beaconsTop_;
    laneName(top, "beacons");
    const double base = top + 15;
    out_ += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(base) + "\" x2=\"" + num(right()) +
            "\" y2=\"" + num(base) + "\" stroke=\"#cfd8dc\"/>\n";
    // One column per pixel: how many of each status fell in it, and of which kinds.
    struct Column {
      std::array<std::size_t, 4> counts{};
      double t = 0;
      std::string kinds;
    };
    // Beacons are grouped by the whole pixel of their x. The sorted map yields the columns from
    // left to right.
    std::map<long, Column> columns;
    for (const Timeline::Beacon& beacon : timeline_.beacons) {
      Column& column = columns[static_cast<long>(std::floor(x(beacon.t)))];
      // The column's time is that of the first beacon to land in it, and that time is shown in the
      // tooltip.
      if (!column.counts[0] && !column.counts[1] && !column.counts[2] && !column.counts[3])
        column.t = beacon.t;
      // counts is indexed by the status's underlying value, in four slots, as are the loop below
      // and the legend.
      ++column.counts[static_cast<std::size_t>(beacon.status)];
      // Each kind is listed once, and the list stops growing once it reaches 120 characters, which
      // keeps a busy column's tooltip short.
      if (column.kinds.size() < 120 && !beacon.kind.empty() &&
          column.kinds.find(beacon.kind) == std::string::npos)
        column.kinds += (column.kinds.empty() ? "" : ", ") + beacon.kind;
    }
    for (const auto& [pixel, column] : columns) {
      // Centres the tick in its pixel.
      const double at = static_cast<double>(pixel) + 0.5;
      std::string about = "beacons at " + time(column.t);
      if (!column.kinds.empty()) about += " (" + column.kinds + ")";
      about += ":";
      std::string ticks;
      for (std::size_t status = 0; status < 4; ++status) {
        if (!column.counts[status]) continue;
        const auto which = static_cast<BeaconStatus>(status);
        about += " " + std::to_string(column.counts[status]) + " " + std::string(toString(which));
        // Sent ticks rise from the baseline to near the lane's top, retrying ones hang 7 px below
        // it, and failed and dropped ones reach down to the lane's bottom. So several statuses in
        // one pixel stay apart.
        const double y0 = which == BeaconStatus::sent ? top + 3 : base;
        const double y1 = which == BeaconStatus::sent       ? base
                          : which == BeaconStatus::retrying ? base + 7
                                                            : top + kBeaconsHeight - 2;
        ticks += "<line x1=\"" + num(at) + "\" y1=\"" + num(y0) + "\" x2=\"" + num(at) +
                 "\" y2=\"" + num(y1) + "\" stroke=\"" + beaconColour(which) +
                 "\" stroke-width=\"1.5\"/>";
      }
      out_ += "<g><title>" + xmlText(about) + "</title>" + ticks + "</g>\n";
    }
  }

  void axis() {
    const double base = axisTop_;
    out_ += "<line x1=\"" + num(kLeft) + "\" y1=\"" + num(base) + "\" x2=\"" + num(right()) +
            "\" y2=\"" + num(base) + "\" stroke=\"" + kFaint + "\"/>\n";
    // Uses the grid's step_, so every label sits on a grid line.
    for (double t = 0; t <= span_ + 1e-9; t += step_) {
      out_ += "<line x1=\"" + num(x(t)) + "\" y1=\"" + num(base) + "\" x2=\"" + num(x(t)) +
              "\" y2=\"" + num(base + 4) + "\" stroke=\"" + kFaint + "\"/>\n";
      text(x(t), base + 16, time(t), " text-anchor=\"middle\" font-size=\"10\"");
    }
    text(right(), base + 30, "session time",
         " text-anchor=\"end\" font-size=\"10\" fill=\"#78909c\"");
    // The height so far. legend() adds its rows below this.
    height_ = base + 40;
  }

  // What the picture holds, and nothing it does not.
  void legend() {
    struct Entry {
      std::string swatch;
      std::string label;
    };
    std::vector<Entry> entries;
    const auto add = [&](std::string swatch, std::string label) {
      entries.push_back({std::move(swatch), std::move(label)});
    };
    const auto box = [](const std::string& fill, const char* extra = "") {
      return "<rect x=\"0\" y=\"-9\" width=\"14\" height=\"10\" fill=\"" + fill + "\"" + extra +
             "/>";
    };
    // The position line and the break swatch are always listed. Every other entry appears only
    // when the picture holds its item.
    add("<line x1=\"0\" y1=\"-4\" x2=\"14\" y2=\"-4\" stroke=\"" + std::string(kPositionLine) +
            "\" stroke-width=\"1.6\"/>",
        "content position");
    add(box(kBreakFill, kBreakOutline), "break (its source above it)");
    std::map<AdOutcome, bool> outcomes;
    bool failedBeforeStart = false;
    for (const Timeline::Break& each : timeline_.breaks) {
      for (const Timeline::Ad& ad : each.ads) {
        // Ads that never started are drawn as the failure tick, not as a coloured bar, so they add
        // that entry instead of their outcome's.
        if (ad.started) {
          outcomes[ad.outcome] = true;
        } else {
          failedBeforeStart = true;
        }
      }
    }
    for (const AdOutcome outcome : kOutcomes) {
      if (outcomes.count(outcome)) add(box(outcomeColour(outcome)), "ad " + outcomeName(outcome));
    }
    const bool adFailedMark =
        std::any_of(timeline_.marks.begin(), timeline_.marks.end(),
                    [](const auto& mark) { return mark.kind == MarkKind::adFailed; });
    if (failedBeforeStart || adFailedMark)
      add("<line x1=\"7\" y1=\"-10\" x2=\"7\" y2=\"2\" stroke=\"" + std::string(kError) +
              "\" stroke-width=\"2\"/>",
          "ad failed before it started");
    bool pauses[2] = {false, false};
    for (const Timeline::Pause& pause : timeline_.pauses)
      pauses[pause.byViewer ? 1 : 0] = true;
    if (pauses[1]) add(box(kPauseViewer), "paused by the viewer");
    if (pauses[0]) add(box(kPauseLibrary), "content paused by Telvora");
    bool seeks[2] = {false, false};
    for (const Timeline::Seek& seek : timeline_.seeks)
      seeks[seek.byViewer ? 1 : 0] = true;
    // Seeks by the viewer are listed before seeks by Telvora.
    for (int byViewer = 1; byViewer >= 0; --byViewer) {
      if (!seeks[byViewer]) continue;
      add("<line x1=\"7\" y1=\"-11\" x2=\"7\" y2=\"2\" stroke=\"" +
              std::string(byViewer ? kSeekViewer : kSeekLibrary) +
              "\" stroke-width=\"1.2\" stroke-dasharray=\"3 2\"/>",
          byViewer ? "seek by the viewer" : "seek by Telvora");
    }
    std::map<std::pair<MarkKind, bool>, bool> marks;
    for (const Timeline::Mark& mark : timeline_.marks) {
      if (mark.kind != MarkKind::adFailed) marks[{mark.kind, mark.ignored}] = true;
    }
    // Marks are listed in the map's key order, by kind and then with heeded marks before ignored
    // ones.
    for (const auto& [mark, present] : marks)
      add(markShape(mark.first, mark.second, 7, -4), markName(mark.first, mark.second));
    std::array<bool, 4> statuses{};
    for (const Timeline::Beacon& beacon : timeline_.beacons)
      statuses[static_cast<std::size_t>(beacon.status)] = true;
    for (std::size_t status = 0; status < statuses.size(); ++status) {
      if (!statuses[status]) continue;
      const auto which = static_cast<BeaconStatus>(status);
      add("<line x1=\"7\" y1=\"-10\" x2=\"7\" y2=\"2\" stroke=\"" +
              std::string(beaconColour(which)) + "\" stroke-width=\"1.5\"/>",
          "beacon " + std::string(toString(which)));
    }
    double atX = kLeft;
    double atY = height_ + 4;
    for (const Entry& entry : entries) {
      // An entry takes 20 px for the swatch and gap, the label's estimated width, and 18 px after
      // it. A 12-character label takes 20 + 12 × 11 × 0.58 + 18 ≈ 114.6 px. The row wraps when the
      // next entry would pass the plot's right edge, unless that entry is first in its row.
      const double width = 20 + textWidth(entry.label, 11) + 18;
      if (atX + width > right() && atX > kLeft) {
        atX = kLeft;
        atY += 18;
      }
      out_ += "<g transform=\"translate(" + num(atX) + "," + num(atY) + ")\">" + entry.swatch +
              "<text x=\"20\" y=\"0\">" + xmlText(entry.label) + "</text></g>\n";
      atX += width;
    }
    // 14 px below the last row of the legend.
    height_ = atY + 14;
  }

  // Held by reference, so the Timeline must outlive the Drawing. timelineSvg uses both within one
  // expression.
  const Timeline& timeline_;
  const double width_;
  const double plotWidth_;
  const double span_;
  const bool hours_;
  const std::string title_;
  std::string out_;
  // Replaced by grid() before axis() reads it.
  double step_ = 60;
  std::vector<std::string> summary_;
  double top_ = 0;
  double contentTop_ = 0;
  double breaksTop_ = 0;
  // −1 until layOut gives the lane a place. viewer() tests for it, while views() and beacons()
  // test the same conditions layOut used.
  double viewsTop_ = -1;
  double viewerTop_ = -1;
  double beaconsTop_ = -1;
  double axisTop_ = 0;
  double height_ = 0;
  std::vector<std::string> viewRows_;  // "" the row of the rest
};

}  // namespace

std::string timelineSvg(const Timeline& timeline, const TimelineSvgOptions& options) {
  // render fills the Drawing's members as it goes, so each call gets a new Drawing.
  return Drawing(timeline, options).render();
}

std::string axisTime(double seconds, bool hours) {
  // Negative, NaN and infinite seconds show as 0. The value is capped at 1e15 so the cast stays
  // within long long, and fractions are dropped. 3725.9 s gives "1:02:05" with hours and "62:05"
  // without.
  const auto whole = static_cast<long long>(
      std::isfinite(seconds) && seconds > 0 ? std::min(std::floor(seconds), 1e15) : 0);
  char text[48];
  if (hours) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string xmlText(std::string_view text) {
  // Invalid UTF-8 is escaped first, so that the byte tests below see only well-formed sequences.
  const std::string valid = escapeInvalidUTF8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const char c = valid[i];
    switch (c) {
      case '&':
        out += "&amp;";
        continue;
      case '<':
        out += "&lt;";
        continue;
      case '>':
        out += "&gt;";
        continue;
      case '"':
        out += "&quot;";
        continue;
      case '\'':
        out += "&apos;";
        continue;
      default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, tab and newline among them, become spaces. The sequences EF BF BE and EF BF
    // BF (U+FFFE and U+FFFF, which XML does not allow as characters) become U+FFFD.
    if (byte < 0x20 || byte == 0x7F) {
      out += ' ';
    } else if (byte == 0xEF && i + 2 < valid.size() && valid[i + 1] == '\xBF' &&
               (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
      out += "\uFFFD";
      // Skips the two continuation bytes just replaced.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace telvora::tool
