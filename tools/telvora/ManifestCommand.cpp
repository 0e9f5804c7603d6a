/*
 * Implements the manifest command: it loads a playlist from a file or URL, classifies it, runs
 * ManifestParser over it, and prints one JSON object on a single line. The object holds the kind,
 * video type, cue points with total duration, any interstitials and parser warnings, and, with
 * --scte35, every decoded SCTE-35 message. The JSON is assembled by hand in ostringstreams.
 * Strings go through jsonText, so bytes that are not UTF-8 are escaped, and non-finite numbers are
 * written as null.
 */
#include "ManifestCommand.hpp"

#include "JsonText.hpp"
#include "Source.hpp"

#include "base/DoubleText.hpp"
#include "base/Utf8.hpp"
#include "playlist/CueTagValues.hpp"
#include "playlist/ManifestParser.hpp"
#include "playlist/Playlist.hpp"
#include "playlist/SpliceInfo.hpp"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <sstream>

namespace telvora::tool {
namespace {

std::string number(double value) {
  // NaN and infinity have no JSON form, so they are written as null.
  return std::isfinite(value) ? doubleText(value) : "null";
}

std::string optionalNumber(const std::optional<double>& value) {
  return value ? number(*value) : "null";
}

std::string quoted(std::string_view text) {
  // Dumping a JSON string value yields the quoted, escaped text.
  return jsonText(std::string(text));
}

std::string hexByte(unsigned value) {
  static const char* digits = "0123456789ABCDEF";
  // Only the low 8 bits are used, so 5 gives "0x05" and 0x34 gives "0x34".
  return std::string("0x") + digits[(value >> 4) & 15] + digits[value & 15];
}

// One SCTE-35 message of the playlist, decoded, as JSON.
std::string decoded(std::string_view tag, std::string_view attribute, std::string_view text) {
  std::ostringstream out;
  out << R"({"tag": )" << quoted(tag);
  if (!attribute.empty()) out << R"(, "attribute": )" << quoted(attribute);
  const scte35::ReadResult read = scte35::read(text);
  // A message that fails to read still yields an object carrying the error name and its reason, so
  // one bad message does not drop the others.
  if (!read) {
    out << R"(, "error": )" << quoted(scte35::toString(read.error())) << R"(, "reason": )"
        << quoted(read.detail()) << "}";
    return out.str();
  }
  const scte35::SpliceInfo& info = read.value();
  const scte35::BreakSignal signal = scte35::breakSignal(info);
  out << R"(, "commandType": ")" << hexByte(info.commandType) << R"(", "ptsAdjustment": )"
      << number(info.ptsAdjustment);
  if (info.insert) {
    const scte35::SpliceInsert& insert = *info.insert;
    out << R"(, "spliceInsert": {"eventId": )" << insert.eventId << R"(, "cancelled": )"
        << (insert.cancelled ? "true" : "false") << R"(, "outOfNetwork": )"
        << (insert.outOfNetwork ? "true" : "false") << R"(, "immediate": )"
        << (insert.immediate ? "true" : "false") << R"(, "spliceTime": )"
        << optionalNumber(insert.spliceTime) << R"(, "breakDuration": )"
        << optionalNumber(insert.breakDuration) << R"(, "autoReturn": )"
        << (insert.autoReturn ? "true" : "false") << "}";
  }
  // The signal time is written only for time_signal commands.
  if (info.commandType == static_cast<std::uint8_t>(scte35::CommandType::timeSignal))
    out << R"(, "timeSignal": )" << optionalNumber(info.signalTime);
  if (!info.segmentation.empty()) {
    out << R"(, "segmentation": [)";
    for (std::size_t i = 0; i < info.segmentation.size(); ++i) {
      const scte35::SegmentationDescriptor& d = info.segmentation[i];
      out << (i ? ", " : "") << R"({"eventId": )" << d.eventId << R"(, "type": ")"
          << hexByte(d.typeId) << R"(", "duration": )" << optionalNumber(d.duration) << "}";
    }
    out << "]";
  }
  // Kinds other than start and end are written as "none".
  const char* kind = signal.kind == scte35::BreakSignal::Kind::start ? "start"
                     : signal.kind == scte35::BreakSignal::Kind::end ? "end"
                                                                     : "none";
  out << R"(, "break": ")" << kind << R"(", "duration": )" << optionalNumber(signal.duration)
      << "}";
  return out.str();
}

// Every SCTE-35 message the playlist carries, in file order.
std::vector<std::string> messagesOf(std::string_view body) {
  std::vector<std::string> found;
  auto parsed = hls::Playlist::parse(body);
  // A playlist that does not parse gives no messages, so the output reads "scte35": [].
  if (!parsed) return found;
  for (const hls::Tag& tag : parsed.value().tags) {
    // Tags without a name are skipped.
    if (!tag.name) continue;
    const std::string_view name = *tag.name;
    if (name == "#EXT-OATCLS-SCTE35") {
      found.push_back(decoded(name, "", tag.value));
    } else if (name == "#EXT-X-DATERANGE") {
      // One DATERANGE tag may carry several of these attributes, and each present one yields its
      // own entry, in this order.
      for (std::string_view attribute : {"SCTE35-OUT", "SCTE35-IN", "SCTE35-CMD"}) {
        if (auto value = manifest::attributeValue(tag.value, attribute))
          found.push_back(decoded(name, attribute, *value));
      }
    } else if (name == "#EXT-X-SCTE35" || name == "#EXT-X-CUE-OUT") {
      if (auto value = manifest::attributeValue(tag.value, "CUE"))
        found.push_back(decoded(name, "CUE", *value));
    }
  }
  return found;
}

// A list of the names whose flags are set, as a JSON array; null when none is.
std::string names(std::initializer_list<std::pair<bool, const char*>> flags) {
  std::string listed;
  for (const auto& [set, name] : flags)
    if (set) listed += std::string(listed.empty() ? "" : ", ") + "\"" + name + "\"";
  return listed.empty() ? "null" : "[" + listed + "]";
}

// The interstitials a media playlist schedules, as JSON, each with where it
// starts and where the content resumes (null while a duration is unknown),
// in seconds from the playlist's first segment.
std::string interstitialsOf(const std::vector<hls::Interstitial>& interstitials) {
  std::ostringstream out;
  out << "[";
  for (std::size_t i = 0; i < interstitials.size(); ++i) {
    const hls::Interstitial& one = interstitials[i];
    out << (i ? ", " : "") << R"({"id": )" << quoted(one.id) << R"(, "start": )"
        << number(one.start) << R"(, "resume": )" << optionalNumber(one.resume)
        << R"(, "duration": )" << optionalNumber(hls::declaredDuration(one)) << R"(, "cue": )"
        << names({{one.pre, "PRE"}, {one.post, "POST"}, {one.once, "ONCE"}}) << R"(, "restrict": )"
        << names({{one.restrictSkip, "SKIP"}, {one.restrictJump, "JUMP"}}) << R"(, "snap": )"
        << names({{one.snapOut, "OUT"}, {one.snapIn, "IN"}});
    if (one.assetUri) out << R"(, "assetUri": )" << quoted(*one.assetUri);
    if (one.assetList) out << R"(, "assetList": )" << quoted(*one.assetList);
    out << R"(, "resumeOffset": )" << optionalNumber(one.resumeOffset) << R"(, "playoutLimit": )"
        << optionalNumber(one.playoutLimit) << R"(, "skipControl": )";
    // skipControl is an object only when at least one of its three parts is set; the parts that
    // are absent inside it are written as null.
    if (one.skipControlOffset || one.skipControlDuration || one.skipControlLabelId) {
      out << R"({"offset": )" << optionalNumber(one.skipControlOffset) << R"(, "duration": )"
          << optionalNumber(one.skipControlDuration) << R"(, "labelId": )"
          << (one.skipControlLabelId ? jsonText(*one.skipControlLabelId) : std::string("null"))
          << "}";
    } else {
      out << "null";
    }
    out << "}";
  }
  out << "]";
  return out.str();
}

}  // namespace

int runManifestCommand(const std::vector<std::string>& args) {
  std::vector<std::string> rest = args;
  const auto flag = std::find(rest.begin(), rest.end(), "--scte35");
  const bool showMessages = flag != rest.end();
  // Only the first --scte35 is removed, so a repeated flag stays in rest and fails the
  // one-argument check below.
  if (showMessages) rest.erase(flag);
  // Exactly one positional argument must remain, and it must not begin with '-'.
  if (rest.size() != 1 || rest[0].empty() || rest[0][0] == '-') {
    std::cerr << "usage: telvora manifest FILE|URL [--scte35]\n";
    return 2;
  }
  const Source loaded = loadSource(rest[0]);
  if (!loaded.body) {
    std::cerr << escapeInvalidUTF8(loaded.error) << "\n";
    return 1;
  }

  auto kind = hls::Playlist::classify(*loaded.body);
  // A body that cannot be classified is still parsed; it is reported as kind "none".
  const char* kindName = !kind                                         ? "none"
                         : kind.value() == hls::Playlist::Kind::master ? "master"
                                                                       : "media";
  const std::optional<VideoType> videoType = ManifestParser::checkVideoType(*loaded.body);
  ManifestParser parser;
  // The parser reads the body here, and the cue points, duration, interstitials and warnings below
  // are all taken from it afterwards.
  parser.setPlayListData(loaded.body);

  std::ostringstream out;
  out << R"({"kind": ")" << kindName << R"(", "videoType": )"
      << (!videoType                      ? "null"
          : *videoType == VideoType::live ? R"("live")"
                                          : R"("vod")");
  // With no cue points, both totalDuration and cuePoints are written as null rather than left out.
  if (const auto& cuePoints = parser.cuePoints()) {
    out << R"(, "totalDuration": )" << number(parser.timeCounter()) << R"(, "cuePoints": [)";
    for (std::size_t i = 0; i < cuePoints->size(); ++i) {
      out << (i ? ", " : "") << R"({"timeStart": )" << number((*cuePoints)[i].timeStart)
          << R"(, "timeEnd": )" << number((*cuePoints)[i].timeEnd) << R"(, "source": ")"
          << toString((*cuePoints)[i].source) << R"("})";
    }
    out << "]";
  } else {
    out << R"(, "totalDuration": null, "cuePoints": null)";
  }
  // The interstitials key is left out entirely when there are none.
  if (!parser.interstitials().empty())
    out << R"(, "interstitials": )" << interstitialsOf(parser.interstitials());
  if (!parser.warnings().empty()) {
    std::string joined;
    for (const std::string& warning : parser.warnings())
      joined += (joined.empty() ? "" : "; ") + warning;
    out << R"(, "warning": )" << jsonText(joined);
  }
  if (showMessages) {
    const std::vector<std::string> messages = messagesOf(*loaded.body);
    out << R"(, "scte35": [)";
    for (std::size_t i = 0; i < messages.size(); ++i)
      out << (i ? ", " : "") << messages[i];
    out << "]";
  }
  out << "}";
  std::cout << out.str() << "\n";
  return 0;
}

}  // namespace telvora::tool
