/*
 * Converts between nlohmann JSON trees and the configuration records. Decoding walks a tree from
 * the top down, and each decoder builds the key path of the value it reads, such as
 * "data.live.slots[0]". On the first key that has the wrong type or is out of range, it throws
 * DecodeFailure carrying that path. Absent and null keys both become unset optionals. Encoding
 * writes only the fields that are set, in the order of the put calls, which ordered_json keeps.
 * Enum cases pass through the raw-value tables of ConfigCoding in both directions.
 */
#include "config/ConfigJson.hpp"

#include <telvora/ConfigCoding.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace telvora::json {
namespace {

// Describes what a value was for "expected X, got Y" messages. A number shows its own text, so a
// message reads "got the number 1.5" and not just "a number".
std::string kindOf(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "the number " + value.dump();
    default:
      return "an unsupported value";
  }
}

// An empty path stands for the root, so a failure on the root object reads "document: expected an
// object, got an array".
[[noreturn]] void fail(const std::string& path, const std::string& message) {
  throw DecodeFailure((path.empty() ? std::string("document") : path) + ": " + message);
}

[[noreturn]] void expected(const std::string& path, const char* what, const Json& got) {
  fail(path, std::string("expected ") + what + ", got " + kindOf(got));
}

// Joins with a dot only below the root: ("", "data") gives "data", and ("data", "live") gives
// "data.live".
std::string keyPath(const std::string& path, std::string_view key) {
  std::string out = path;
  if (!out.empty()) out += '.';
  out += key;
  return out;
}

const Json& requireObject(const Json& value, const std::string& path) {
  if (!value.is_object()) expected(path, "an object", value);
  return value;
}

// Reads an optional key: absent and null give nullopt, anything else goes
// through `read`, which checks its type.
template <class Read>
auto optionalField(const Json& object, std::string_view key, const std::string& path, Read read)
    -> std::optional<decltype(read(object, path))> {
  // Null counts as absent, so "skip": null leaves the field unset instead of failing the type
  // check in `read`.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return read(*it, keyPath(path, key));
}

template <class Read>
auto requiredField(const Json& object, std::string_view key, const std::string& path, Read read)
    -> decltype(read(object, path)) {
  // Missing and null get separate messages so the caller can tell a forgotten key from an explicit
  // null.
  auto it = object.find(key);
  const std::string at = keyPath(path, key);
  if (it == object.end()) fail(at, "required key is missing");
  if (it->is_null()) fail(at, "required key is null");
  return read(*it, at);
}

// Accepts any JSON number that holds an exact integer within int64, whether nlohmann stored it as
// a signed, unsigned or floating number.
std::int64_t readInteger(const Json& value, const std::string& path) {
  switch (value.type()) {
    case Json::value_t::number_integer:
      return value.get<std::int64_t>();
    case Json::value_t::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // An unsigned value above 2^63-1, such as 9223372036854775808, cannot be narrowed and is
      // refused with its own text.
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(path, "the number " + value.dump() + " does not fit a 64-bit integer");
      }
      return static_cast<std::int64_t>(u);
    }
    case Json::value_t::number_float: {
      const double d = value.get<double>();
      constexpr double kLimit = 9223372036854775808.0;  // 2^63
      // A fraction fails here: 1.5 truncates to 1, which differs, so the error is "expected an
      // integer". A whole float such as 1e3 passes and becomes 1000.
      if (std::trunc(d) != d) expected(path, "an integer", value);
      // -2^63 itself is refused as a float: an integer literal below the
      // range rounds to it, and the exact literal arrives as an integer.
      if (!(d > -kLimit && d < kLimit)) {
        fail(path, "the number " + value.dump() + " does not fit a 64-bit integer");
      }
      return static_cast<std::int64_t>(d);
    }
    default:
      expected(path, "an integer", value);
  }
}

float readFloat(const Json& value, const std::string& path) {
  if (!value.is_number()) expected(path, "a number", value);
  const double d = value.get<double>();
  // Written as a negated <= so a NaN also fails. For example, 1e39 is above FLT_MAX (about 3.4e38)
  // and is refused rather than turning into infinity.
  if (!(std::fabs(d) <= static_cast<double>(std::numeric_limits<float>::max()))) {
    fail(path, "the number " + value.dump() + " does not fit a 32-bit float");
  }
  return static_cast<float>(d);
}

bool readBool(const Json& value, const std::string& path) {
  if (!value.is_boolean()) expected(path, "true or false", value);
  return value.get<bool>();
}

std::string readString(const Json& value, const std::string& path) {
  if (!value.is_string()) expected(path, "a string", value);
  return value.get<std::string>();
}

// The fail call is noreturn, so no value is returned after it. The message lists every accepted
// text.
StreamConfig::Mode readMode(const Json& value, const std::string& path) {
  const std::string raw = readString(value, path);
  if (auto mode = modeFromRawValue(raw)) return *mode;
  fail(path, "\"" + raw + "\" is not one of \"os\", \"default\", \"cue\", \"vmap\"");
}

StreamConfig::SeekPolicy readSeekPolicy(const Json& value, const std::string& path) {
  const std::string raw = readString(value, path);
  if (auto policy = seekPolicyFromRawValue(raw)) return *policy;
  fail(path, "\"" + raw + "\" is not one of \"last\", \"all\", \"none\"");
}

PreAdNotification::Position readPosition(const Json& value, const std::string& path) {
  const std::string raw = readString(value, path);
  if (auto position = positionFromRawValue(raw)) return *position;
  fail(path, "\"" + raw +
                 "\" is not one of \"top-left\", \"top-right\", \"bottom-right\", \"bottom-left\"");
}

// The value is read as an integer first, so 2.0 is accepted as 2, while 2.5 fails before the range
// check.
AdConfig::SkipDisplay readSkipDisplay(const Json& value, const std::string& path) {
  const std::int64_t raw = readInteger(value, path);
  if (auto display = skipDisplayFromRawValue(raw)) return *display;
  fail(path, std::to_string(raw) + " is not one of 1, 2, 3");
}

// Each element's path carries its index, such as "live.slots[3].timeout", so the message points at
// the failing slot.
std::vector<SlotConfig> readSlots(const Json& value, const std::string& path) {
  if (!value.is_array()) expected(path, "an array", value);
  std::vector<SlotConfig> slots;
  slots.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    slots.push_back(decodeSlotConfig(value[i], path + "[" + std::to_string(i) + "]"));
  }
  return slots;
}

// Writes a float by its shortest decimal form, so 0.1f is written as 0.1 and
// not as the double nearest to the float (0.10000000149011612).
double widenShortest(float f) {
  // 32 bytes hold the shortest form of any float. If to_chars still fails, d keeps the plain
  // widened value.
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
  double d = f;
  if (ec == std::errc()) std::from_chars(buffer, end, d);
  return d;
}

// put with a converter writes the converted value when the field is set. The form without one
// assigns the value as nlohmann converts it. An unset field writes no key at all.
template <class T, class Convert>
void put(Json& object, const char* key, const std::optional<T>& field, Convert convert) {
  if (field) object[key] = convert(*field);
}

template <class T>
void put(Json& object, const char* key, const std::optional<T>& field) {
  if (field) object[key] = *field;
}

}  // namespace

Json parse(std::string_view text) {
  // Called by nlohmann for each parse event. It refuses to open an object or array once the depth
  // passed in has reached kMaxJsonDepth, which bounds how deep the parser nests.
  const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJsonDepth) {
      throw DecodeFailure("document: nesting deeper than " + std::to_string(kMaxJsonDepth) +
                          " levels");
    }
    return true;
  };
  // The DecodeFailure thrown in the callback is not a Json::exception, so it passes through this
  // catch unchanged. Only nlohmann's own syntax errors are rewrapped.
  try {
    return Json::parse(text.begin(), text.end(), limitDepth);
  } catch (const Json::exception& e) {
    throw DecodeFailure(std::string("document: not valid JSON: ") + e.what());
  }
}

AdConfig decodeAdConfig(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  // Arguments are evaluated in an unspecified order, so with several bad keys it is not fixed
  // which one is reported.
  return AdConfig(optionalField(o, "skip", path, readBool),
                  optionalField(o, "skipTimer", path, readFloat),
                  optionalField(o, "soundButton", path, readBool),
                  optionalField(o, "pauseButton", path, readBool),
                  optionalField(o, "clickThrough", path, readBool),
                  optionalField(o, "errorLimit", path, readInteger),
                  optionalField(o, "vastUrl", path, readString),
                  optionalField(o, "skipDisplay", path, readSkipDisplay),
                  optionalField(o, "skipText", path, readString));
}

SlotConfig decodeSlotConfig(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  return SlotConfig(optionalField(o, "time", path, readInteger),
                    optionalField(o, "timeout", path, readInteger),
                    optionalField(o, "maxPods", path, readInteger),
                    optionalField(o, "maxDuration", path, readInteger),
                    optionalField(o, "adConfig", path, decodeAdConfig));
}

PreAdNotification decodePreAdNotification(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  PreAdNotification notice;
  notice.showTimer = optionalField(o, "showTimer", path, readBool);
  notice.position = optionalField(o, "position", path, readPosition);
  notice.text = optionalField(o, "text", path, readString);
  notice.timerCount = optionalField(o, "timerCount", path, readInteger);
  return notice;
}

PodCountdown decodePodCountdown(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  PodCountdown countdown;
  countdown.enabled = optionalField(o, "enabled", path, readBool);
  countdown.position = optionalField(o, "position", path, readPosition);
  return countdown;
}

StreamConfig decodeStreamConfig(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  StreamConfig config(optionalField(o, "prerollPods", path, readInteger),
                      optionalField(o, "maxPrerollTime", path, readInteger),
                      optionalField(o, "midrollPods", path, readInteger),
                      optionalField(o, "maxMidrollTime", path, readInteger),
                      optionalField(o, "midrollTime", path, readInteger),
                      optionalField(o, "breakingAdsMode", path, readMode),
                      optionalField(o, "prerollAdConfig", path, decodeAdConfig),
                      optionalField(o, "midrollAdConfig", path, decodeAdConfig),
                      optionalField(o, "fillerStream", path, readString),
                      optionalField(o, "slots", path, readSlots),
                      optionalField(o, "stopFetchingAdsBellowXRemainingSec", path, readInteger),
                      optionalField(o, "preAdNotification", path, decodePreAdNotification));
  // Fields set after construction are read in source order, after the constructor arguments above.
  config.podCountdown = optionalField(o, "podCountdown", path, decodePodCountdown);
  config.interstitials = optionalField(o, "interstitials", path, readBool);
  config.seekPolicy = optionalField(o, "seekPolicy", path, readSeekPolicy);
  config.replayAfterSeekBack = optionalField(o, "replayAfterSeekBack", path, readBool);
  config.postrollPods = optionalField(o, "postrollPods", path, readInteger);
  config.maxPostrollTime = optionalField(o, "maxPostrollTime", path, readInteger);
  config.postrollAdConfig = optionalField(o, "postrollAdConfig", path, decodeAdConfig);
  config.minBreakGap = optionalField(o, "minBreakGap", path, readInteger);
  config.maxBreaksPerHour = optionalField(o, "maxBreaksPerHour", path, readInteger);
  config.maxAdsPerHour = optionalField(o, "maxAdsPerHour", path, readInteger);
  config.vmapUrl = optionalField(o, "vmapUrl", path, readString);
  return config;
}

std::shared_ptr<Config> decodeConfig(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  // Read in key order so the first failure reported is the first in the table.
  StreamConfig defaults = requiredField(o, "default", path, decodeStreamConfig);
  StreamConfig live = requiredField(o, "live", path, decodeStreamConfig);
  StreamConfig onDemand = requiredField(o, "onDemand", path, decodeStreamConfig);
  return std::make_shared<Config>(std::move(defaults), std::move(live), std::move(onDemand));
}

ConfigData decodeConfigData(const Json& value) {
  const Json& o = requireObject(value, "");
  // The path stays empty, so nested messages begin with "data.".
  return ConfigData(requiredField(o, "data", "", decodeConfig));
}

// Section IDs are small whole numbers; an array of anything else fails.
std::vector<int> readSectionIds(const Json& value, const std::string& path) {
  if (!value.is_array()) expected(path, "an array", value);
  std::vector<int> ids;
  ids.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string at = path + "[" + std::to_string(i) + "]";
    const std::int64_t id = readInteger(value[i], at);
    // A value of 70000 or -1 fails with its index, as in "privacy.gppSectionIds[2]: a section ID
    // from 0 to 65535, got 70000".
    if (id < 0 || id > 65535) fail(at, "a section ID from 0 to 65535, got " + std::to_string(id));
    ids.push_back(static_cast<int>(id));
  }
  return ids;
}

PrivacySettings readPrivacy(const Json& value, const std::string& path) {
  const Json& o = requireObject(value, path);
  PrivacySettings privacy;
  privacy.advertisingId = optionalField(o, "advertisingId", path, readString);
  privacy.advertisingIdType = optionalField(o, "advertisingIdType", path, readString);
  // An absent or null flag reads as false, and an absent ID list reads as empty. The other privacy
  // fields stay unset.
  privacy.limitAdTracking = optionalField(o, "limitAdTracking", path, readBool).value_or(false);
  privacy.gdprApplies = optionalField(o, "gdprApplies", path, readBool);
  privacy.gdprConsent = optionalField(o, "gdprConsent", path, readString);
  privacy.gppString = optionalField(o, "gppString", path, readString);
  privacy.gppSectionIds =
      optionalField(o, "gppSectionIds", path, readSectionIds).value_or(std::vector<int>{});
  privacy.usPrivacy = optionalField(o, "usPrivacy", path, readString);
  privacy.appBundle = optionalField(o, "appBundle", path, readString);
  privacy.contentId = optionalField(o, "contentId", path, readString);
  privacy.contentUri = optionalField(o, "contentUri", path, readString);
  return privacy;
}

SDKConfig decodeSDKConfig(const Json& value) {
  const Json& o = requireObject(value, "");
  std::string channelId = requiredField(o, "channelId", "", readString);
  std::string publisherId = requiredField(o, "publisherId", "", readString);
  std::string configId = requiredField(o, "configId", "", readString);
  std::optional<std::string> configURL = optionalField(o, "configURL", "", readString);
  // The optional wraps a shared_ptr. It is empty when the key is absent or null, and a nullptr is
  // then passed to SDKConfig.
  std::optional<std::shared_ptr<Config>> adsConfig =
      optionalField(o, "adsConfig", "", decodeConfig);
  std::optional<std::string> consentString = optionalField(o, "consentString", "", readString);
  std::optional<PrivacySettings> privacy = optionalField(o, "privacy", "", readPrivacy);
  SDKConfig config(std::move(channelId), std::move(publisherId), std::move(configId),
                   std::move(configURL), adsConfig ? std::move(*adsConfig) : nullptr,
                   std::move(consentString));
  // Without a "privacy" key, the field keeps whatever the SDKConfig constructor gave it.
  if (privacy) config.privacy = std::move(*privacy);
  return config;
}

Json encodeAdConfig(const AdConfig& value) {
  Json o = Json::object();
  put(o, "skip", value.skip);
  // Uses the shortest decimal form so a skipTimer of 0.1f is written as 0.1.
  put(o, "skipTimer", value.skipTimer, widenShortest);
  put(o, "soundButton", value.soundButton);
  put(o, "pauseButton", value.pauseButton);
  put(o, "clickThrough", value.clickThrough);
  put(o, "errorLimit", value.errorLimit);
  put(o, "vastUrl", value.vastUrl);
  // SkipDisplay is written as its integer and the other enums as their raw text, which matches the
  // readers above.
  put(o, "skipDisplay", value.skipDisplay, [](auto d) { return rawValue(d); });
  put(o, "skipText", value.skipText);
  return o;
}

Json encodeSlotConfig(const SlotConfig& value) {
  Json o = Json::object();
  put(o, "time", value.time);
  put(o, "timeout", value.timeout);
  put(o, "maxPods", value.maxPods);
  put(o, "maxDuration", value.maxDuration);
  put(o, "adConfig", value.adConfig, encodeAdConfig);
  return o;
}

Json encodePreAdNotification(const PreAdNotification& value) {
  Json o = Json::object();
  put(o, "showTimer", value.showTimer);
  put(o, "position", value.position, [](auto p) { return std::string(rawValue(p)); });
  put(o, "text", value.text);
  put(o, "timerCount", value.timerCount);
  return o;
}

Json encodePodCountdown(const PodCountdown& value) {
  Json o = Json::object();
  put(o, "enabled", value.enabled);
  put(o, "position", value.position, [](auto p) { return std::string(rawValue(p)); });
  return o;
}

Json encodeStreamConfig(const StreamConfig& value) {
  Json o = Json::object();
  put(o, "prerollPods", value.prerollPods);
  put(o, "maxPrerollTime", value.maxPrerollTime);
  put(o, "midrollPods", value.midrollPods);
  put(o, "maxMidrollTime", value.maxMidrollTime);
  put(o, "midrollTime", value.midrollTime);
  put(o, "breakingAdsMode", value.breakingAdsMode, [](auto m) { return std::string(rawValue(m)); });
  put(o, "prerollAdConfig", value.prerollAdConfig, encodeAdConfig);
  put(o, "midrollAdConfig", value.midrollAdConfig, encodeAdConfig);
  put(o, "fillerStream", value.fillerStream);
  // An empty vector that is set is written as [], which is different from leaving the key out.
  put(o, "slots", value.slots, [](const std::vector<SlotConfig>& slots) {
    Json array = Json::array();
    for (const SlotConfig& slot : slots)
      array.push_back(encodeSlotConfig(slot));
    return array;
  });
  // The JSON key is spelled "Bellow" on both the read and write side, while the field is named
  // Below.
  put(o, "stopFetchingAdsBellowXRemainingSec", value.stopFetchingAdsBelowXRemainingSec);
  put(o, "preAdNotification", value.preAdNotification, encodePreAdNotification);
  put(o, "podCountdown", value.podCountdown, encodePodCountdown);
  put(o, "interstitials", value.interstitials);
  put(o, "seekPolicy", value.seekPolicy, [](auto p) { return std::string(rawValue(p)); });
  put(o, "replayAfterSeekBack", value.replayAfterSeekBack);
  put(o, "postrollPods", value.postrollPods);
  put(o, "maxPostrollTime", value.maxPostrollTime);
  put(o, "postrollAdConfig", value.postrollAdConfig, encodeAdConfig);
  put(o, "minBreakGap", value.minBreakGap);
  put(o, "maxBreaksPerHour", value.maxBreaksPerHour);
  put(o, "maxAdsPerHour", value.maxAdsPerHour);
  put(o, "vmapUrl", value.vmapUrl);
  return o;
}

// The three configurations are always written, since they are not optional and decodeConfig
// requires them.
Json encodeConfig(const Config& value) {
  Json o = Json::object();
  o["default"] = encodeStreamConfig(value.default_);
  o["live"] = encodeStreamConfig(value.live);
  o["onDemand"] = encodeStreamConfig(value.onDemand);
  return o;
}

}  // namespace telvora::json
