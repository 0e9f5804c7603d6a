// Arbitrary bytes through the asset list reader, read as the answer of one
// fixed list URL. What it reads must be something a player can use: at most
// the capped number of http(s) URLs that resolve to themselves, and times
// that are finite and not negative.
#include "base/Url.hpp"
#include "base/UrlReference.hpp"
#include "playlist/AssetList.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

constexpr std::string_view kListUrl = "https://ads.example/lists/break.json?session=1";

void usable(const std::optional<double>& seconds) {
  if (seconds && (!std::isfinite(*seconds) || *seconds < 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace hls = telvora::hls;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const hls::AssetListResult read = hls::readAssetList(body, kListUrl);
  if (!read) {
    if (read.detail().empty()) std::abort();
    return 0;
  }
  const hls::AssetList& list = read.value();
  if (list.assets.size() > hls::kMostAssets) std::abort();
  double total = 0;
  for (const hls::InterstitialAsset& asset : list.assets) {
    const std::optional<telvora::Url> url = telvora::Url::parse(asset.uri);
    if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty()) {
      std::abort();
    }
    if (telvora::resolveReference(kListUrl, asset.uri) != asset.uri) std::abort();
    usable(asset.duration);
    total += asset.duration.value_or(0);
  }
  usable(list.skipOffset);
  usable(list.skipDuration);
  if (list.skipLabelId && list.skipLabelId->empty()) std::abort();
  const std::optional<double> duration = list.duration();
  usable(duration);
  if (duration && *duration != total) std::abort();
  return 0;
}
