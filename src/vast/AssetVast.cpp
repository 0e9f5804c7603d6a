#include "vast/AssetVast.hpp"

#include <cmath>
#include <cstdio>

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

// hh:mm:ss.mmm, as VAST writes a duration.
std::string vastDuration(double seconds) {
  const auto millis = static_cast<long long>(std::llround(std::max(0.0, seconds) * 1000));
  char text[40];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld.%03lld", millis / 3600000,
                millis / 60000 % 60, millis / 1000 % 60, millis % 1000);
  return text;
}

}  // namespace

std::shared_ptr<const TelvoraVast> assetAd(std::string_view uri, std::optional<double> duration,
                                           std::string_view title) {
  const double seconds =
      duration && std::isfinite(*duration) && *duration > 0 && *duration < 86400 ? *duration : 0;
  const std::string text =
      "<Ad id=\"" + escaped(title) + "\"><InLine><AdSystem>HLS interstitial</AdSystem><AdTitle>" +
      escaped(title) + "</AdTitle><Creatives><Creative><Linear><Duration>" + vastDuration(seconds) +
      "</Duration><MediaFiles><MediaFile delivery=\"streaming\" "
      "type=\"application/x-mpegURL\" width=\"1280\" height=\"720\">" +
      escaped(uri) + "</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad>";
  return std::make_shared<const TelvoraVast>(text, static_cast<std::int64_t>(std::ceil(seconds)));
}

}  // namespace telvora
