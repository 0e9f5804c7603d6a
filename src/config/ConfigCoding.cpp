/*
 * Public text entry points for the configuration records. Each decode function parses text and
 * runs one decoder from the json namespace, and each encode function builds a JSON tree and dumps
 * it. Exceptions from either side come back as a failed Result and do not escape to the caller.
 * The tables that map enum cases to their raw text and back also live here, and the JSON readers
 * and writers use them in both directions.
 */
#include <telvora/ConfigCoding.hpp>

#include "config/ConfigJson.hpp"

#include <array>
#include <utility>

namespace telvora {
namespace {

// Runs a decoder on parsed text, turning its failure into decodeFailed.
template <class T, class Decode>
Result<T, CodingError> decodeText(std::string_view text, Decode decode) {
  // json::parse turns bad syntax and too deep nesting into DecodeFailure, so every decode error
  // from parsing or reading reaches the first catch with a message that names a key path.
  try {
    return Result<T, CodingError>::success(decode(json::parse(text)));
  } catch (const json::DecodeFailure& e) {
    return Result<T, CodingError>::failure(CodingError::decodeFailed, e.what());
  } catch (const std::exception& e) {  // allocation failure and the like
    return Result<T, CodingError>::failure(CodingError::decodeFailed, e.what());
  }
}

// Shared last step of every encoder: nlohmann's dump throws on a string that is not valid UTF-8,
// and that becomes encodeFailed with the library's message.
Result<std::string, CodingError> dump(const json::Json& value) {
  try {
    return Result<std::string, CodingError>::success(value.dump());
  } catch (const std::exception& e) {  // a text that is not UTF-8
    return Result<std::string, CodingError>::failure(CodingError::encodeFailed, e.what());
  }
}

// Raw texts used for breakingAdsMode in the JSON: a case is read and written by its string, not by
// its enum name or number.
constexpr std::array<std::pair<StreamConfig::Mode, std::string_view>, 4> kModes{{
    {StreamConfig::Mode::interval, "os"},
    {StreamConfig::Mode::slots, "default"},
    {StreamConfig::Mode::cue, "cue"},
    {StreamConfig::Mode::vmap, "vmap"},
}};

constexpr std::array<std::pair<PreAdNotification::Position, std::string_view>, 4> kPositions{{
    {PreAdNotification::Position::top_left, "top-left"},
    {PreAdNotification::Position::top_right, "top-right"},
    {PreAdNotification::Position::bottom_right, "bottom-right"},
    {PreAdNotification::Position::bottom_left, "bottom-left"},
}};

constexpr std::array<std::pair<StreamConfig::SeekPolicy, std::string_view>, 3> kSeekPolicies{{
    {StreamConfig::SeekPolicy::last, "last"},
    {StreamConfig::SeekPolicy::all, "all"},
    {StreamConfig::SeekPolicy::none, "none"},
}};

// Linear search from a case to its raw text. A key missing from the table gives a
// value-initialised raw, an empty string_view for the text tables.
template <class Table, class Key>
auto rawOf(const Table& table, Key key) {
  for (const auto& [k, raw] : table) {
    if (k == key) return raw;
  }
  return decltype(table[0].second){};
}

// Reverse lookup from raw text to a case. The match is exact and case-sensitive, so "OS" or " os"
// gives nullopt.
template <class Table>
auto caseOf(const Table& table, std::string_view raw) -> std::optional<decltype(table[0].first)> {
  for (const auto& [k, r] : table) {
    if (r == raw) return k;
  }
  return std::nullopt;
}

}  // namespace

Result<ConfigData, CodingError> decodeConfigData(std::string_view text) {
  return decodeText<ConfigData>(text,
                                [](const json::Json& v) { return json::decodeConfigData(v); });
}

// An empty path makes error messages start at the top key, as in "live.midrollPods: ...", or
// "document" for the root itself.
Result<std::shared_ptr<Config>, CodingError> decodeConfig(std::string_view text) {
  return decodeText<std::shared_ptr<Config>>(
      text, [](const json::Json& v) { return json::decodeConfig(v, ""); });
}

Result<StreamConfig, CodingError> decodeStreamConfig(std::string_view text) {
  return decodeText<StreamConfig>(
      text, [](const json::Json& v) { return json::decodeStreamConfig(v, ""); });
}

Result<AdConfig, CodingError> decodeAdConfig(std::string_view text) {
  return decodeText<AdConfig>(text,
                              [](const json::Json& v) { return json::decodeAdConfig(v, ""); });
}

Result<SDKConfig, CodingError> decodeSDKConfig(std::string_view text) {
  return decodeText<SDKConfig>(text, [](const json::Json& v) { return json::decodeSDKConfig(v); });
}

// Writes {"data": {...}}, the same shape that decodeConfigData reads.
Result<std::string, CodingError> encode(const ConfigData& value) {
  // A null data pointer fails before any JSON is built, so a ConfigData without a configuration
  // never encodes to a partial document.
  if (!value.data) {
    return Result<std::string, CodingError>::failure(CodingError::encodeFailed,
                                                     "data: no configuration");
  }
  json::Json root = json::Json::object();
  root["data"] = json::encodeConfig(*value.data);
  return dump(root);
}

Result<std::string, CodingError> encode(const Config& value) {
  return dump(json::encodeConfig(value));
}
Result<std::string, CodingError> encode(const StreamConfig& value) {
  return dump(json::encodeStreamConfig(value));
}
Result<std::string, CodingError> encode(const AdConfig& value) {
  return dump(json::encodeAdConfig(value));
}
Result<std::string, CodingError> encode(const SlotConfig& value) {
  return dump(json::encodeSlotConfig(value));
}
Result<std::string, CodingError> encode(const PreAdNotification& value) {
  return dump(json::encodePreAdNotification(value));
}
Result<std::string, CodingError> encode(const PodCountdown& value) {
  return dump(json::encodePodCountdown(value));
}

std::string_view rawValue(StreamConfig::Mode mode) {
  return rawOf(kModes, mode);
}
std::string_view rawValue(StreamConfig::SeekPolicy policy) {
  return rawOf(kSeekPolicies, policy);
}
std::string_view rawValue(PreAdNotification::Position position) {
  return rawOf(kPositions, position);
}
// SkipDisplay travels as its underlying integer, with no table.
std::int64_t rawValue(AdConfig::SkipDisplay display) {
  return static_cast<std::int64_t>(display);
}

std::optional<StreamConfig::Mode> modeFromRawValue(std::string_view raw) {
  return caseOf(kModes, raw);
}
std::optional<StreamConfig::SeekPolicy> seekPolicyFromRawValue(std::string_view raw) {
  return caseOf(kSeekPolicies, raw);
}
std::optional<PreAdNotification::Position> positionFromRawValue(std::string_view raw) {
  return caseOf(kPositions, raw);
}
std::optional<AdConfig::SkipDisplay> skipDisplayFromRawValue(std::int64_t raw) {
  // Only 1, 2 and 3 are accepted. For example, 2 casts to the case with value 2, while 0 or 4
  // gives nullopt.
  if (raw < 1 || raw > 3) return std::nullopt;
  return static_cast<AdConfig::SkipDisplay>(raw);
}

}  // namespace telvora
