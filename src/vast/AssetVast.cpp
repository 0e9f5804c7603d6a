/*
 * Builds the one inline linear VAST Ad element that plays an HLS interstitial asset, wrapped in a
 * shared TelvoraVast record. escaped() replaces the five XML special characters so that the title
 * and uri cannot break the markup. assetAd() clamps the duration, writes it with clockText(), and
 * stores its rounded-up whole seconds as the record's duration.
 */
#include "vast/AssetVast.hpp"

#include "base/ClockText.hpp"

#include <cmath>

namespace telvora {
namespace {

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const TelvoraVast> assetAd(std::string_view uri, std::optional<double> duration,
                                           std::string_view title) {
  // Only a finite duration above 0 and under one day (86400 s) is kept; a missing, NaN, negative
  // or longer one becomes 0. For example, 14.2 is written as 14.2 and stored as ceil(14.2) = 15
  // seconds.
  const double seconds =
      duration && std::isfinite(*duration) && *duration > 0 && *duration < 86400 ? *duration : 0;
  const std::string text =
      "<Ad id=\"" + escaped(title) + "\"><InLine><AdSystem>HLS interstitial</AdSystem><AdTitle>" +
      escaped(title) + "</AdTitle><Creatives><Creative><Linear><Duration>" + clockText(seconds) +
      "</Duration><MediaFiles><MediaFile delivery=\"streaming\" "
      "type=\"application/x-mpegURL\" width=\"1280\" height=\"720\">" +
      escaped(uri) + "</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad>";
  return std::make_shared<const TelvoraVast>(text, static_cast<std::int64_t>(std::ceil(seconds)));
}

}  // namespace telvora
