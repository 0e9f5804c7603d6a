#pragma once

#include <telvora/Result.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvora::hls {

// A reader of the asset lists an interstitial may name with X-ASSET-LIST:
// the JSON object its URL answers, {"ASSETS": [{"URI": ..., "DURATION": ...},
// ...], "SKIP-CONTROL": {...}}. The caller fetches the body; this only reads
// it. The body is untrusted: anything malformed is an error with a detail or
// is left out, never a crash or an exception. Pure; any thread.
//
// How it reads:
// - A body over kLargestAssetList bytes is tooLarge, unread. One nested more
//   than kDeepestAssetList levels (arrays and objects) is notJson, refused
//   before the JSON reader sees it. A body that is no JSON (an empty one, one
//   holding invalid UTF-8) is notJson; JSON other than an object is
//   notAnObject; an object without an ASSETS array is noAssets. Those are
//   the only failures.
// - Keys are upper-case; a key of another case ("assets", "Uri") is taken
//   when no key matches exactly. Other keys are ignored.
// - An entry that is not an object, has no URI string, or whose URI does not
//   come out as an http or https URL is left out; the others are kept, in
//   order, at most kMostAssets of them. A URI is trimmed of white space and
//   resolved against the list's URL (relative, "/root", "//host" or absolute
//   forms); a URI that is no URL (spaces, non-ASCII characters) is left out.
//   An absolute URI does not need the list's URL to be one.
// - A DURATION is a finite number of seconds, zero or more, written as a
//   number or as a string that reads as one ("15.5"). Any other value leaves
//   the duration unknown and keeps the asset: its own playlist tells it.
// - SKIP-CONTROL, when an object, gives OFFSET and DURATION (read as a
//   DURATION is) and LABEL-ID (a non-empty string). Each member that does not
//   read is left unknown on its own; a malformed SKIP-CONTROL never fails the
//   list.
// - An empty ASSETS array is a list without assets, not a failure.

struct InterstitialAsset {
  std::string uri;                 // absolute: resolved against the list's own URL
  std::optional<double> duration;  // seconds; absent when missing or unreadable
};

struct AssetList {
  std::vector<InterstitialAsset> assets;  // in the list's order
  // SKIP-CONTROL, for the whole list: when the skip button shows (seconds
  // into the list), for how long, and the label to show on it.
  std::optional<double> skipOffset;
  std::optional<double> skipDuration;
  std::optional<std::string> skipLabelId;

  // The sum of the assets' durations when every one is known and the sum
  // is finite (nothing otherwise; 0 for an empty list).
  std::optional<double> duration() const;
};

enum class AssetListError {
  tooLarge,     // over kLargestAssetList bytes
  notJson,      // not JSON, or nested too deep to read
  notAnObject,  // JSON, but an array, a string, a number...
  noAssets,     // an object without an ASSETS array
};

std::string_view toString(AssetListError error);

inline constexpr std::size_t kLargestAssetList = 1 << 20;  // bytes
inline constexpr std::size_t kDeepestAssetList = 64;       // nested arrays and objects
inline constexpr std::size_t kMostAssets = 100;

using AssetListResult = Result<AssetList, AssetListError>;

// Reads the body that `listUrl` answered.
AssetListResult readAssetList(std::string_view body, std::string_view listUrl);

}  // namespace telvora::hls
