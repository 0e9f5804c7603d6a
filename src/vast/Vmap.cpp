/*
 * Reads VMAP documents into break records with pugixml, and parses VMAP time values.
 * looksLikeVmap() is a cheap text test of the root element's name. readVmap() parses the whole
 * document; it rejects a document over kLargestVmap, text that is not XML, or a root that is not
 * VMAP. It turns each AdBreak child of the root, up to kMostBreaks of them, into a Break through
 * readBreak(). readBreak() uses readOffset() and readClockTime() and records in `error` the first
 * reason the break cannot be scheduled. Element names are compared without their namespace prefix.
 */
#include "vast/Vmap.hpp"

#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <pugixml.hpp>

#include <cmath>
#include <new>
#include <sstream>

namespace telvora::vmap {
namespace {

// An element's name without its namespace prefix.
std::string_view localName(const pugi::xml_node& node) {
  // "vmap:AdBreak" gives "AdBreak"; a name without a colon is returned unchanged.
  std::string_view name = node.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first element child with that local name, or a null node. A null node tests false and has no
// children, so callers may chain through a missing element.
pugi::xml_node child(const pugi::xml_node& node, std::string_view name) {
  for (const pugi::xml_node& each : node.children())
    if (each.type() == pugi::node_element && localName(each) == name) return each;
  return {};
}

// Only direct text and CDATA children count, not the text of nested elements; the concatenation is
// trimmed.
std::string textOf(const pugi::xml_node& node) {
  std::string text;
  for (const pugi::xml_node& each : node.children()) {
    if (each.type() == pugi::node_pcdata || each.type() == pugi::node_cdata) text += each.value();
  }
  return std::string(trimSpace(text));
}

// Only an attribute that is present and equals "false" after trimming counts; callers treat a
// missing or other value as true.
bool isFalse(const pugi::xml_attribute& attribute) {
  return attribute && trimSpace(attribute.value()) == "false";
}

// An empty text is not all digits, so every caller also rejects empty fields.
bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

Break readBreak(const pugi::xml_node& node) {
  Break read;
  // A missing attribute gives an empty string.
  read.id = node.attribute("breakId").value();
  read.offsetText = node.attribute("timeOffset").value();
  read.offset = readOffset(read.offsetText);
  read.type = std::string(trimSpace(node.attribute("breakType").value()));
  // Parsed only when present; a present but unreadable value is caught by the last error check.
  if (const pugi::xml_attribute repeat = node.attribute("repeatAfter"))
    read.repeatAfter = readClockTime(repeat.value());

  const pugi::xml_node source = child(node, "AdSource");
  if (source) {
    read.allowMultipleAds = !isFalse(source.attribute("allowMultipleAds"));
    read.followRedirects = !isFalse(source.attribute("followRedirects"));
    // When several are present, AdTagURI wins over VASTAdData, which wins over CustomAdData.
    if (const pugi::xml_node tag = child(source, "AdTagURI")) {
      read.source = Break::Source::adTagURI;
      read.adTag = textOf(tag);
    } else if (const pugi::xml_node data = child(source, "VASTAdData")) {
      read.source = Break::Source::vastAdData;
      if (const pugi::xml_node vast = child(data, "VAST")) {
        std::ostringstream text;
        // The VAST subtree is printed raw, without added indentation, into vastText.
        vast.print(text, "", pugi::format_raw);
        read.vastText = text.str();
      }
    } else if (child(source, "CustomAdData")) {
      read.source = Break::Source::customAdData;
    }
  }
  // A Tracking element with empty text is skipped; its event name may be empty.
  for (const pugi::xml_node& tracking : child(node, "TrackingEvents").children()) {
    if (tracking.type() != pugi::node_element || localName(tracking) != "Tracking") continue;
    const std::string url = textOf(tracking);
    if (!url.empty()) read.tracking.emplace_back(tracking.attribute("event").value(), url);
  }

  // What keeps it from being scheduled, the first thing found.
  bool linear = false;
  // breakType is a comma-separated list; the break is linear when any trimmed item is "linear", so
  // "nonlinear, linear" qualifies.
  for (std::string_view types = read.type; !types.empty();) {
    const std::size_t comma = types.find(',');
    if (trimSpace(types.substr(0, comma)) == "linear") linear = true;
    if (comma == std::string_view::npos) break;
    types.remove_prefix(comma + 1);
  }
  // The checks run in this order and only the first failure is recorded; quoted values are cut to
  // 64 characters.
  if (!read.offset) {
    read.error = "timeOffset \"" + read.offsetText.substr(0, 64) +
                 "\" is not start, end, hh:mm:ss(.mmm), n% or #n";
  } else if (!linear) {
    read.error = "breakType \"" + read.type.substr(0, 64) + "\" is not linear";
  } else if (read.source == Break::Source::none) {
    read.error = "no AdSource with an AdTagURI or VASTAdData";
  } else if (read.source == Break::Source::customAdData) {
    read.error = "CustomAdData is not read";
  } else if (read.source == Break::Source::adTagURI && read.adTag.empty()) {
    read.error = "the AdTagURI is empty";
  } else if (read.source == Break::Source::vastAdData && read.vastText.empty()) {
    read.error = "the VASTAdData holds no VAST element";
  } else if (node.attribute("repeatAfter") && !read.repeatAfter) {
    read.error = "repeatAfter \"" +
                 std::string(node.attribute("repeatAfter").value()).substr(0, 64) +
                 "\" is not hh:mm:ss(.mmm)";
  }
  return read;
}

}  // namespace

// Accepts h:mm:ss with 1 to 6 hour digits and an optional fraction of 1 to 3 digits. "01:02:03.5"
// gives 3600 + 120 + 3 + 5/10 = 3723.5.
std::optional<double> readClockTime(std::string_view text) {
  text = trimSpace(text);
  const std::size_t first = text.find(':');
  if (first == std::string_view::npos || first == 0) return std::nullopt;
  const std::size_t second = text.find(':', first + 1);
  // The second colon must come exactly three characters after the first, which makes the minutes
  // exactly two characters.
  if (second == std::string_view::npos || second != first + 3) return std::nullopt;
  const std::string_view hours = text.substr(0, first);
  const std::string_view minutes = text.substr(first + 1, 2);
  std::string_view seconds = text.substr(second + 1);
  std::string_view millis;
  if (const std::size_t dot = seconds.find('.'); dot != std::string_view::npos) {
    millis = seconds.substr(dot + 1);
    seconds = seconds.substr(0, dot);
    if (millis.empty() || millis.size() > 3 || !allDigits(millis)) return std::nullopt;
  }
  if (!allDigits(hours) || hours.size() > 6 || !allDigits(minutes) || seconds.size() != 2 ||
      !allDigits(seconds))
    return std::nullopt;
  const double m = std::stod(std::string(minutes));
  const double s = std::stod(std::string(seconds));
  // Minutes or seconds of 60 or more are rejected; hours are bounded only by their six digits.
  if (m >= 60 || s >= 60) return std::nullopt;
  double total = std::stod(std::string(hours)) * 3600 + m * 60 + s;
  if (!millis.empty()) total += std::stod(std::string(millis)) / std::pow(10.0, millis.size());
  return total;
}

std::optional<Offset> readOffset(std::string_view text) {
  text = trimSpace(text);
  if (text == "start") return Offset{Offset::Kind::start, 0};
  if (text == "end") return Offset{Offset::Kind::end, 0};
  // "#n" is an ordinal break position; at most 9 digits, so stod reads it exactly, and "#0" is
  // rejected below.
  if (text.size() > 1 && text.front() == '#') {
    const std::string_view number = text.substr(1);
    if (!allDigits(number) || number.size() > 9) return std::nullopt;
    const double n = std::stod(std::string(number));
    if (n < 1) return std::nullopt;
    return Offset{Offset::Kind::position, n};
  }
  // A percentage from 0 to 100 inclusive, read with readNumber.
  if (text.size() > 1 && text.back() == '%') {
    const std::optional<double> share = readNumber(text.substr(0, text.size() - 1));
    if (!share || !std::isfinite(*share) || *share < 0 || *share > 100) return std::nullopt;
    return Offset{Offset::Kind::percent, *share};
  }
  if (const std::optional<double> seconds = readClockTime(text))
    return Offset{Offset::Kind::time, *seconds};
  return std::nullopt;
}

// Seconds into the content for an offset: start is 0, end is the content duration (nullopt when
// unknown), and 25% of 600 gives 150. An ordinal position has no time.
std::optional<double> positionOf(const Offset& offset, std::optional<double> contentDuration) {
  switch (offset.kind) {
    case Offset::Kind::start:
      return 0.0;
    case Offset::Kind::time:
      return offset.value;
    case Offset::Kind::end:
      return contentDuration;
    case Offset::Kind::percent:
      if (!contentDuration) return std::nullopt;
      return *contentDuration * offset.value / 100;
    case Offset::Kind::position:
      return std::nullopt;
  }
  return std::nullopt;
}

std::string_view toString(VmapError error) {
  switch (error) {
    case VmapError::tooLarge:
      return "tooLarge";
    case VmapError::notXml:
      return "notXml";
    case VmapError::notVmap:
      return "notVmap";
  }
  return "notXml";
}

Result<std::vector<Break>, VmapError> readVmap(std::string_view xml) {
  using Read = Result<std::vector<Break>, VmapError>;
  // The size is checked before any parsing.
  if (xml.size() > kLargestVmap) {
    return Read::failure(VmapError::tooLarge, std::to_string(xml.size()) + " bytes, more than " +
                                                  std::to_string(kLargestVmap));
  }
  try {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
      return Read::failure(VmapError::notXml, std::string(parsed.description()) + " at offset " +
                                                  std::to_string(parsed.offset));
    }
    const pugi::xml_node root = document.document_element();
    if (localName(root) != "VMAP") {
      return Read::failure(VmapError::notVmap,
                           "the root element is <" + std::string(root.name()) + ">, not <VMAP>");
    }
    std::vector<Break> breaks;
    for (const pugi::xml_node& node : root.children()) {
      if (node.type() != pugi::node_element || localName(node) != "AdBreak") continue;
      // AdBreaks beyond kMostBreaks are ignored, not reported.
      if (breaks.size() >= kMostBreaks) break;
      breaks.push_back(readBreak(node));
    }
    return Read::success(std::move(breaks));
  } catch (const std::bad_alloc&) {
    return Read::failure(VmapError::notXml, "out of memory reading the document");
  }
}

bool looksLikeVmap(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  // Declarations, comments and the doctype before the first element, a
  // bounded number of them.
  for (int skipped = 0; skipped < 64; ++skipped) {
    // Whitespace before each construct is skipped; text that is all whitespace is no VMAP.
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return false;
    text.remove_prefix(start);
    std::string_view close;
    if (text.starts_with("<?")) {
      close = "?>";
    } else if (text.starts_with("<!--")) {
      close = "-->";
    } else if (text.starts_with("<!")) {
      close = ">";
    } else {
      // Anything else is taken as the first element.
      break;
    }
    const std::size_t end = text.find(close);
    // An unterminated declaration, comment or doctype ends the test with false.
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + close.size());
  }
  if (!text.starts_with("<")) return false;
  text.remove_prefix(1);
  // The element name ends at whitespace, '/' or '>'; a tag with no such end is rejected.
  const std::size_t nameEnd = text.find_first_of(" \t\r\n/>");
  if (nameEnd == std::string_view::npos) return false;
  std::string_view name = text.substr(0, nameEnd);
  // The namespace prefix is dropped, as localName() does.
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return name == "VMAP";
}

}  // namespace telvora::vmap
