#include "playlist/AssetList.hpp"

#include "base/Caseless.hpp"
#include "base/Number.hpp"
#include "base/Trim.hpp"
#include "base/Url.hpp"
#include "base/UrlReference.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <utility>

namespace telvora::hls {
namespace {

using Json = nlohmann::json;

AssetListResult fail(AssetListError error, std::string detail) {
  return AssetListResult::failure(error, std::move(detail));
}

// Whether arrays and objects nest deeper than kDeepestAssetList, brackets
// within strings aside. Brackets that do not pair are the JSON reader's to
// refuse.
bool nestsTooDeep(std::string_view body) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // an escaped quote does not close the string
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kDeepestAssetList) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// The member of an object under `key`, or else under the first key that
// matches it in another case.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  if (const auto exact = object.find(key); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoringCase(it.key(), key)) return &it.value();
  }
  return nullptr;
}

// A finite number of seconds, zero or more, written as a number or as text.
std::optional<double> seconds(const Json* value) {
  std::optional<double> number;
  if (value && value->is_number()) {
    number = value->get<double>();  // the JSON reader refuses numbers that overflow
  } else if (value && value->is_string()) {
    number = readNumber(value->get_ref<const std::string&>());
  }
  if (!number || !(*number >= 0)) return std::nullopt;
  return *number;
}

// The URL an asset's URI names, when it is an http or https one with a host.
std::optional<std::string> assetUrl(const Json* value, std::string_view listUrl) {
  if (!value || !value->is_string()) return std::nullopt;
  const std::string_view text = trimSpace(value->get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  std::optional<std::string> resolved = resolveReference(listUrl, text);
  if (!resolved) {
    // The list's URL may be none; an absolute URI needs none.
    if (const std::optional<Url> absolute = Url::parse(text)) resolved = absolute->toString();
  }
  if (!resolved) return std::nullopt;
  const std::optional<Url> url = Url::parse(*resolved);
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
    return std::nullopt;
  }
  return resolved;
}

std::optional<InterstitialAsset> readAsset(const Json& entry, std::string_view listUrl) {
  std::optional<std::string> uri = assetUrl(member(entry, "URI"), listUrl);
  if (!uri) return std::nullopt;
  return InterstitialAsset{std::move(*uri), seconds(member(entry, "DURATION"))};
}

void readSkipControl(const Json* control, AssetList& list) {
  if (!control || !control->is_object()) return;
  list.skipOffset = seconds(member(*control, "OFFSET"));
  list.skipDuration = seconds(member(*control, "DURATION"));
  const Json* label = member(*control, "LABEL-ID");
  if (label && label->is_string() && !label->get_ref<const std::string&>().empty()) {
    list.skipLabelId = label->get<std::string>();
  }
}

}  // namespace

std::optional<double> AssetList::duration() const {
  double total = 0;
  for (const InterstitialAsset& asset : assets) {
    if (!asset.duration) return std::nullopt;
    total += *asset.duration;
  }
  if (!std::isfinite(total)) return std::nullopt;  // durations near the largest double
  return total;
}

std::string_view toString(AssetListError error) {
  switch (error) {
    case AssetListError::tooLarge:
      return "tooLarge";
    case AssetListError::notJson:
      return "notJson";
    case AssetListError::notAnObject:
      return "notAnObject";
    case AssetListError::noAssets:
      return "noAssets";
  }
  return "notJson";
}

AssetListResult readAssetList(std::string_view body, std::string_view listUrl) {
  if (body.size() > kLargestAssetList) {
    return fail(AssetListError::tooLarge, "asset list of " + std::to_string(body.size()) +
                                              " bytes; at most " +
                                              std::to_string(kLargestAssetList) + " are read");
  }
  if (nestsTooDeep(body)) {
    return fail(AssetListError::notJson,
                "asset list nested deeper than " + std::to_string(kDeepestAssetList) + " levels");
  }
  const Json document = Json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return fail(AssetListError::notJson,
                body.empty() ? "empty asset list" : "asset list that is not valid JSON");
  }
  if (!document.is_object()) {
    return fail(AssetListError::notAnObject, std::string("asset list that is a JSON ") +
                                                 document.type_name() + ", not an object");
  }
  const Json* assets = member(document, "ASSETS");
  if (!assets || !assets->is_array()) {
    return fail(AssetListError::noAssets,
                assets ? std::string("ASSETS is a JSON ") + assets->type_name() + ", not an array"
                       : "asset list without ASSETS");
  }
  AssetList list;
  for (const Json& entry : *assets) {
    if (list.assets.size() == kMostAssets) break;
    if (std::optional<InterstitialAsset> asset = readAsset(entry, listUrl)) {
      list.assets.push_back(std::move(*asset));
    }
  }
  readSkipControl(member(document, "SKIP-CONTROL"), list);
  return AssetListResult::success(std::move(list));
}

}  // namespace telvora::hls
