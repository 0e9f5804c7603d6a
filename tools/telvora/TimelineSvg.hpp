#pragma once

#include "Timeline.hpp"

#include <string>
#include <string_view>

namespace telvora::tool {

struct TimelineSvgOptions {
  std::string title = "Telvora session";  // any text: it is escaped
  double width = 1200;                    // pixels, 600 to 4000
};

// The timeline as an SVG document, on one axis of session time (labels m:ss,
// or h:mm:ss from an hour): the content position as a line, with the breaks
// and the viewer's pauses shaded behind it and seeks as dashed arrows; each
// break as a band labelled with its source and its ads inside it, coloured
// by how they ended; the overlay views, a row each; the viewer's taps and
// the host's calls; beacons sent and failed when there are any; and a
// legend of what the picture holds. Whatever the length of the session the
// drawing stays about the same size: labels that would overlap are left
// out, and what falls within one pixel is drawn once.
std::string timelineSvg(const Timeline& timeline, const TimelineSvgOptions& options = {});

// `seconds` as m:ss, or as h:mm:ss when `hours`; whole seconds, rounded
// down (a time below zero counts as zero).
std::string axisTime(double seconds, bool hours);

// `text` made safe inside an XML element or attribute: & < > " ' escaped,
// bytes that are not UTF-8 written as the text \xNN, control characters as
// spaces, and the non-characters U+FFFE and U+FFFF as U+FFFD.
std::string xmlText(std::string_view text);

}  // namespace telvora::tool
