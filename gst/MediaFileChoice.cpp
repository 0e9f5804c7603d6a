#include "MediaFileChoice.hpp"

#include <glib.h>
#include <cmath>
#include <limits>
#include <string>

namespace telvora::gst {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool decodableType(std::string_view type) {
  // Parameters (codecs="...") do not change the container.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
    type.remove_prefix(1);
  for (const std::string_view known :
       {"video/mp4", "video/quicktime", "video/webm", "video/x-matroska", "video/mp2t",
        "video/3gpp", "video/ogg", "video/x-m4v"}) {
    if (sameIgnoringCase(type, known)) return true;
  }
  return false;
}

const AdMediaFile* chooseMediaFile(const LinearAd& ad, double viewWidth, double viewHeight) {
  const double viewArea = std::max(0.0, viewWidth) * std::max(0.0, viewHeight);
  // Kilobits per second a picture of the view's size wants.
  const double wantedBitrate = viewArea * 2.5 / 1000;
  const AdMediaFile* best = nullptr;
  double bestSize = 0;
  double bestRate = 0;
  for (const AdMediaFile& file : ad.mediaFiles) {
    if (!decodableType(file.type)) continue;
    // Streaming delivery needs a streaming protocol; only progressive files
    // are fetched here (an unsaid delivery counts as progressive).
    if (!file.delivery.empty() && !sameIgnoringCase(file.delivery, "progressive")) continue;
    const double size = file.width > 0 && file.height > 0
                            ? std::abs(double(file.width) * file.height - viewArea)
                            : std::numeric_limits<double>::infinity();
    const double rate = file.bitrate > 0 ? std::abs(file.bitrate - wantedBitrate)
                                         : std::numeric_limits<double>::infinity();
    if (!best || size < bestSize || (size == bestSize && rate < bestRate)) {
      best = &file;
      bestSize = size;
      bestRate = rate;
    }
  }
  return best;
}

}  // namespace telvora::gst
