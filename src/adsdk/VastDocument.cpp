/*
 * Parses a VAST XML buffer with pugixml into one VastDocument. `readVastDocument` rejects
 * oversized input and turns any exception into a failure. `readParsed` checks the root element and
 * tries each Ad in order, and `readAd` picks the inline or wrapper reader for each one. Those
 * readers collect URLs through `addUrl`, which trims them, drops empty ones and caps each list.
 * `addWrapperTracking` merges a wrapper's URLs into the ad it leads to, and `readVastDuration`
 * parses Duration text with the `digits` and `number` helpers.
 */
#include "adsdk/VastDocument.hpp"

#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <pugixml.hpp>

#include <cmath>
#include <exception>
#include <new>

namespace telvora {
namespace {

using DocumentResult = Result<VastDocument, VastDocumentError>;

// The text of an element: its character data and CDATA sections joined,
// without the white space around them.
std::string textOf(const pugi::xml_node& node) {
  // Only direct text and CDATA children count. Text inside nested elements and comments is
  // skipped. Spaces between the joined pieces are kept; only the outer ones are trimmed.
  std::string text;
  for (const pugi::xml_node& child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return std::string(trimSpace(text));
}

// A size or bitrate attribute: a whole number from 1 to a billion, else 0.
int positiveWhole(std::string_view text) {
  const std::optional<double> value = readNumber(text);
  // The `!(>= 1)` form also rejects NaN. For example, 640 gives 640, while 0, 640.5 and 2e9 all
  // give 0.
  if (!value || !(*value >= 1) || *value > 1e9 || *value != std::floor(*value)) return 0;
  return static_cast<int>(*value);
}

void addUrl(std::vector<std::string>& list, const pugi::xml_node& node) {
  // The cap is checked before the node is read, so the 1001st URL and every later one are skipped.
  // An empty URL is not pushed and so does not count toward the cap.
  if (list.size() >= kMaxVastUrlsPerList) return;
  std::string url = textOf(node);
  if (!url.empty()) list.push_back(std::move(url));
}

std::optional<VastTrackingEvent> trackingEvent(std::string_view name) {
  // Both "close" and "closeLinear" map to close and fill the same list. An unknown name such as
  // "mute" gives nullopt.
  static constexpr std::pair<std::string_view, VastTrackingEvent> kNames[] = {
      {"start", VastTrackingEvent::start},
      {"firstQuartile", VastTrackingEvent::firstQuartile},
      {"midpoint", VastTrackingEvent::midpoint},
      {"thirdQuartile", VastTrackingEvent::thirdQuartile},
      {"complete", VastTrackingEvent::complete},
      {"pause", VastTrackingEvent::pause},
      {"resume", VastTrackingEvent::resume},
      {"close", VastTrackingEvent::close},
      {"closeLinear", VastTrackingEvent::close},
  };
  for (const auto& [text, event] : kNames) {
    if (text == name) return event;
  }
  return std::nullopt;
}

void readTracking(VastDocument& ad, const pugi::xml_node& linear) {
  // Only Tracking nodes under this Linear's TrackingEvents are read. The enum value indexes
  // `tracking`, whose kVastTrackingEventCount slots match the enum's eight members. Unknown events
  // are dropped.
  for (const pugi::xml_node& node : linear.child("TrackingEvents").children("Tracking")) {
    const std::optional<VastTrackingEvent> event = trackingEvent(node.attribute("event").value());
    if (event) addUrl(ad.tracking[static_cast<std::size_t>(*event)], node);
  }
}

// Impressions and errors sit on the InLine or Wrapper element itself.
void readAdLevelUrls(VastDocument& ad, const pugi::xml_node& body) {
  // Every Impression and Error child is read, not only the first of each.
  for (const pugi::xml_node& node : body.children("Impression"))
    addUrl(ad.impressions, node);
  for (const pugi::xml_node& node : body.children("Error"))
    addUrl(ad.errors, node);
}

std::string cutId(std::string text) {
  // The cut counts bytes, so a 300-byte id keeps its first 256 bytes.
  if (text.size() > kMaxVastIdLength) text.resize(kMaxVastIdLength);
  return text;
}

// The creative's universal IDs: VAST 4 writes the value as the element's
// text, VAST 3 as its idValue attribute.
void readUniversalAdIds(VastDocument& ad, const pugi::xml_node& creative) {
  for (const pugi::xml_node& node : creative.children("UniversalAdId")) {
    // The cap is checked before each node, so at most kMaxUniversalAdIds entries are kept.
    if (ad.universalAdIds.size() >= kMaxUniversalAdIds) return;
    std::string value = textOf(node);
    // Element text wins over the idValue attribute. Registry "R" with value "V" gives "R:V", and
    // only a registry gives "R:unknown". A node with neither is skipped, and the length cut
    // applies to the joined string.
    if (value.empty()) value = trimSpace(node.attribute("idValue").value());
    std::string registry(trimSpace(node.attribute("idRegistry").value()));
    if (value.empty() && registry.empty()) continue;
    ad.universalAdIds.push_back(cutId((registry.empty() ? "unknown" : registry) + ":" +
                                      (value.empty() ? "unknown" : value)));
  }
}

pugi::xml_node firstLinear(const pugi::xml_node& body) {
  // Creatives without a Linear child are passed over. Only the first Linear found is used.
  for (const pugi::xml_node& creative : body.child("Creatives").children("Creative")) {
    if (const pugi::xml_node linear = creative.child("Linear")) return linear;
  }
  return {};
}

DocumentResult readInLine(const pugi::xml_node& adNode, const pugi::xml_node& inLine) {
  VastDocument ad;
  ad.kind = VastDocument::Kind::inLine;
  // A missing id attribute leaves `adId` empty, which shows in error details as `Ad ""`.
  ad.adId = adNode.attribute("id").value();
  const pugi::xml_node linear = firstLinear(inLine);
  if (!linear) {
    return DocumentResult::failure(VastDocumentError::noLinearCreative,
                                   "Ad \"" + ad.adId + "\": InLine has no Linear creative");
  }
  // A missing Duration and a malformed one both fail as invalidDuration. The detail quotes at most
  // 64 characters of the bad text.
  const pugi::xml_node durationNode = linear.child("Duration");
  const std::optional<double> duration =
      durationNode ? readVastDuration(textOf(durationNode)) : std::nullopt;
  if (!duration) {
    return DocumentResult::failure(
        VastDocumentError::invalidDuration,
        "Ad \"" + ad.adId + "\": " +
            (durationNode ? "Duration \"" + textOf(durationNode).substr(0, 64) +
                                "\" is not HH:MM:SS or HH:MM:SS.mmm"
                          : std::string("Linear has no Duration")));
  }
  ad.duration = *duration;
  for (const pugi::xml_node& node : linear.child("MediaFiles").children("MediaFile")) {
    // Once the cap is reached the loop stops; entries with empty URLs are skipped and do not
    // count. `type` is stored as written, while `delivery` is trimmed.
    if (ad.mediaFiles.size() >= kMaxVastMediaFiles) break;
    std::string url = textOf(node);
    if (url.empty()) continue;
    ad.mediaFiles.push_back({std::move(url), node.attribute("type").value(),
                             std::string(trimSpace(node.attribute("delivery").value())),
                             positiveWhole(node.attribute("width").value()),
                             positiveWhole(node.attribute("height").value()),
                             positiveWhole(node.attribute("bitrate").value())});
  }
  readAdLevelUrls(ad, inLine);
  readTracking(ad, linear);
  // The serving id is set only when its text is non-empty, so an absent or blank AdServingId
  // leaves it nullopt.
  if (std::string servingId = textOf(inLine.child("AdServingId")); !servingId.empty())
    ad.adServingId = cutId(std::move(servingId));
  // The Linear's parent is the Creative that holds it, so universal IDs come from that same
  // creative.
  readUniversalAdIds(ad, linear.parent());
  return DocumentResult::success(std::move(ad));
}

DocumentResult readWrapper(const pugi::xml_node& adNode, const pugi::xml_node& wrapper) {
  VastDocument ad;
  ad.kind = VastDocument::Kind::wrapper;
  ad.adId = adNode.attribute("id").value();
  // When VASTAdTagURI is absent, pugixml returns a null node, whose text reads as empty and leads
  // to noAdTagUri.
  ad.adTagUri = textOf(wrapper.child("VASTAdTagURI"));
  if (ad.adTagUri.empty()) {
    return DocumentResult::failure(VastDocumentError::noAdTagUri,
                                   "Ad \"" + ad.adId + "\": Wrapper has no VASTAdTagURI");
  }
  readAdLevelUrls(ad, wrapper);
  // Unlike the inline reader, this takes tracking from every Linear creative, not only the first.
  // All of it shares the same capped lists.
  for (const pugi::xml_node& creative : wrapper.child("Creatives").children("Creative")) {
    if (const pugi::xml_node linear = creative.child("Linear")) readTracking(ad, linear);
  }
  return DocumentResult::success(std::move(ad));
}

DocumentResult readAd(const pugi::xml_node& adNode) {
  // InLine is tested first, so an Ad holding both InLine and Wrapper is read as inline.
  if (const pugi::xml_node inLine = adNode.child("InLine")) return readInLine(adNode, inLine);
  if (const pugi::xml_node wrapper = adNode.child("Wrapper")) return readWrapper(adNode, wrapper);
  return DocumentResult::failure(
      VastDocumentError::noAd,
      "Ad \"" + std::string(adNode.attribute("id").value()) + "\" has neither InLine nor Wrapper");
}

DocumentResult readParsed(std::string_view xml) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
  if (!parsed) {
    return DocumentResult::failure(
        VastDocumentError::notXml,
        std::string(parsed.description()) + " at offset " + std::to_string(parsed.offset));
  }
  const pugi::xml_node root = document.document_element();
  if (std::string_view(root.name()) != "VAST") {
    return DocumentResult::failure(
        VastDocumentError::notVast,
        "the root element is <" + std::string(root.name()) + ">, not <VAST>");
  }
  std::optional<DocumentResult> firstFailure;
  // The first Ad that reads successfully is returned at once, and later Ads are never read. Of the
  // failures, only the first is kept.
  for (const pugi::xml_node& adNode : root.children("Ad")) {
    DocumentResult ad = readAd(adNode);
    if (ad.ok()) return ad;
    if (!firstFailure) firstFailure.emplace(std::move(ad));
  }
  if (firstFailure) return std::move(*firstFailure);
  return DocumentResult::failure(VastDocumentError::noAd, "the VAST document has no Ad");
}

bool digits(std::string_view text, std::size_t from, std::size_t count) {
  // The bounds are checked before scanning. A count of 0 inside the text is true.
  if (from + count > text.size()) return false;
  for (std::size_t i = from; i < from + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Callers check with `digits` first, so every character here is 0-9. The input is at most three
// digits, so it cannot overflow.
int number(std::string_view text) {
  int value = 0;
  for (char c : text)
    value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::string_view toString(VastDocumentError error) {
  switch (error) {
    case VastDocumentError::tooLarge:
      return "tooLarge";
    case VastDocumentError::notXml:
      return "notXml";
    case VastDocumentError::notVast:
      return "notVast";
    case VastDocumentError::noAd:
      return "noAd";
    case VastDocumentError::noLinearCreative:
      return "noLinearCreative";
    case VastDocumentError::invalidDuration:
      return "invalidDuration";
    case VastDocumentError::noAdTagUri:
      return "noAdTagUri";
  }
  // Reached only for a value outside the named enumerators.
  return "notXml";
}

Result<VastDocument, VastDocumentError> readVastDocument(std::string_view xml) {
  // The size check comes before parsing, so oversized input never reaches pugixml.
  if (xml.size() > kMaxVastDocumentSize) {
    return DocumentResult::failure(
        VastDocumentError::tooLarge,
        std::to_string(xml.size()) + " bytes, more than " + std::to_string(kMaxVastDocumentSize));
  }
  // Every exception is turned into a notXml failure, which keeps the promise not to throw.
  try {
    return readParsed(xml);
  } catch (const std::bad_alloc&) {
    return DocumentResult::failure(VastDocumentError::notXml, "out of memory reading the document");
  } catch (const std::exception& e) {
    return DocumentResult::failure(VastDocumentError::notXml, e.what());
  } catch (...) {
    return DocumentResult::failure(VastDocumentError::notXml, "the XML reader failed");
  }
}

void addWrapperTracking(VastDocument& ad, const VastDocument& wrapper) {
  // The wrapper's URLs go after the ad's own, and no per-list cap applies here.
  const auto append = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  append(ad.impressions, wrapper.impressions);
  append(ad.errors, wrapper.errors);
  for (std::size_t i = 0; i < kVastTrackingEventCount; ++i) {
    append(ad.tracking[i], wrapper.tracking[i]);
  }
}

std::optional<double> readVastDuration(std::string_view text) {
  text = trimSpace(text);
  // The first colon must be at index 1 or 2. "1:02:03" and "01:02:03" pass, while "001:02:03" and
  // text with no colon fail.
  const std::size_t firstColon = text.find(':');
  if (firstColon != 1 && firstColon != 2) return std::nullopt;
  if (!digits(text, 0, firstColon)) return std::nullopt;
  const std::size_t minutesAt = firstColon + 1;
  const std::size_t secondsAt = minutesAt + 3;
  // For "01:02:03", firstColon is 2, minutesAt is 3 and secondsAt is 6, and text[5] must be ':'.
  if (!digits(text, minutesAt, 2) || secondsAt > text.size() || text[secondsAt - 1] != ':' ||
      !digits(text, secondsAt, 2)) {
    return std::nullopt;
  }
  const int hours = number(text.substr(0, firstColon));
  const int minutes = number(text.substr(minutesAt, 2));
  const int seconds = number(text.substr(secondsAt, 2));
  // Hours have no upper limit beyond two digits; minutes and seconds must be 0-59.
  if (minutes > 59 || seconds > 59) return std::nullopt;
  double fraction = 0;
  const std::string_view rest = text.substr(secondsAt + 2);
  if (!rest.empty()) {
    const std::string_view fractionDigits = rest.substr(1);
    // Anything after the seconds must be '.' followed by one to three digits. ".5" gives 5/10, and
    // ".123" gives 123/1000.
    if (rest[0] != '.' || fractionDigits.empty() || fractionDigits.size() > 3 ||
        !digits(fractionDigits, 0, fractionDigits.size())) {
      return std::nullopt;
    }
    int scale = 1;
    for (std::size_t i = 0; i < fractionDigits.size(); ++i)
      scale *= 10;
    fraction = static_cast<double>(number(fractionDigits)) / scale;
  }
  // For "01:02:03.5" this gives 3600 + 120 + 3 + 0.5 = 3723.5.
  return hours * 3600.0 + minutes * 60.0 + seconds + fraction;
}

}  // namespace telvora
