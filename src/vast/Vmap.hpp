#pragma once

#include <telvora/Result.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telvora::vmap {

// Where a VMAP break stands, as its timeOffset says: before the content
// ("start"), after it ("end"), at a time ("hh:mm:ss" or "hh:mm:ss.mmm"), at
// a share of the content ("n%", 0 to 100), or at the nth break opportunity
// the content marks ("#n", n from 1).
struct Offset {
  enum class Kind { start, end, time, percent, position };
  Kind kind = Kind::start;
  double value = 0;  // seconds, percent, or the opportunity's number
};

// The offset `text` writes, or nothing when it is none of those forms.
std::optional<Offset> readOffset(std::string_view text);
// hh:mm:ss or hh:mm:ss.mmm (minutes and seconds below 60), in seconds.
std::optional<double> readClockTime(std::string_view text);
// Seconds into content of `contentDuration` seconds (unknown: nothing)
// where a break at `offset` plays; nothing while it cannot be told (the end
// or a share of content of unknown length, an opportunity's number).
std::optional<double> positionOf(const Offset& offset, std::optional<double> contentDuration);

// One vmap:AdBreak of a VMAP document, as written.
struct Break {
  std::string id;          // breakId
  std::string offsetText;  // timeOffset, as written
  std::optional<Offset> offset;
  std::string type;                   // breakType, as written ("linear", "nonlinear,display", ...)
  std::optional<double> repeatAfter;  // seconds
  // Where its ads come from: an ad tag to fetch, a VAST document inside the
  // break, or data of the ad server's own (not read).
  enum class Source { none, adTagURI, vastAdData, customAdData };
  Source source = Source::none;
  std::string adTag;     // adTagURI: the URL
  std::string vastText;  // vastAdData: the VAST document, as XML text
  bool allowMultipleAds = true;
  bool followRedirects = true;
  // Its TrackingEvents: event ("breakStart", "breakEnd", "error") and URL.
  std::vector<std::pair<std::string, std::string>> tracking;
  // Why it cannot be scheduled (an offset that does not read, a break type
  // that is not linear, no ads of a kind the library reads); none when it
  // can.
  std::optional<std::string> error;

  bool schedulable() const { return !error.has_value(); }
};

enum class VmapError {
  tooLarge,  // over kLargestVmap bytes
  notXml,    // not well-formed XML
  notVmap,   // XML whose root is not a VMAP element
};
std::string_view toString(VmapError error);

inline constexpr std::size_t kLargestVmap = 16u << 20;
inline constexpr std::size_t kMostBreaks = 1000;

// Whether `text` is a VMAP document rather than a VAST one: its first
// element, after any XML declaration, comments, doctype and white space, is
// VMAP (with or without a namespace prefix). Reads only the start. Pure.
bool looksLikeVmap(std::string_view text);

// The breaks of a VMAP 1.0 document, in document order (at most
// kMostBreaks). Element names are compared without their namespace prefix
// ("vmap:AdBreak" and "AdBreak" alike). A break that cannot be scheduled is
// kept with its error: it loses only itself, never the document. The
// document's own failure names what is wrong (the parser's message, or the
// root element found). Pure; any thread.
Result<std::vector<Break>, VmapError> readVmap(std::string_view xml);

}  // namespace telvora::vmap
