/*
 * Decides which media file of a linear ad is played. `wayOf` classifies each file as progressive,
 * HLS or unplayable from its MIME type, URL and delivery, using `decodableType` and
 * `hlsMediaFile`. `chooseMediaFile` scans the files in order and keeps one only when it is
 * strictly better: progressive before HLS, then the area nearest the view, then the bitrate
 * nearest the one wanted for that area. Ties keep the earlier file.
 */
#include "MediaFileChoice.hpp"

#include <glib.h>
#include <cmath>
#include <limits>
#include <string>

namespace telvora::gst {
namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  // Lengths are checked first, so comparing that many bytes compares the whole strings, ignoring
  // ASCII case.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A MIME type without its parameters (codecs="...") and the blanks around.
std::string_view bareType(std::string_view type) {
  // ` video/mp4 ; codecs="avc1"` becomes `video/mp4`.
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
    type.remove_suffix(1);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t'))
    type.remove_prefix(1);
  return type;
}

// How a media file reaches the pipeline, if it can.
enum class Way { none, progressive, hls };

Way wayOf(const AdMediaFile& file) {
  const bool unsaid = file.delivery.empty();
  // HLS is judged first, so an `.m3u8` file with delivery "progressive" is unplayable rather than
  // progressive.
  if (hlsMediaFile(file))
    return unsaid || sameIgnoringCase(file.delivery, "streaming") ? Way::hls : Way::none;
  if (decodableType(file.type) && (unsaid || sameIgnoringCase(file.delivery, "progressive")))
    return Way::progressive;
  return Way::none;
}

}  // namespace

bool decodableType(std::string_view type) {
  // Parameters and case are ignored: `VIDEO/MP4; codecs="avc1"` is decodable.
  type = bareType(type);
  for (const std::string_view known :
       {"video/mp4", "video/quicktime", "video/webm", "video/x-matroska", "video/mp2t",
        "video/3gpp", "video/ogg", "video/x-m4v"}) {
    if (sameIgnoringCase(type, known)) return true;
  }
  return false;
}

bool hlsMediaFile(const AdMediaFile& file) {
  const std::string_view type = bareType(file.type);
  if (sameIgnoringCase(type, "application/x-mpegURL") ||
      sameIgnoringCase(type, "application/vnd.apple.mpegurl"))
    return true;
  std::string_view path = file.url;
  // The query and fragment are cut first, so a path like `/ad.M3U8?t=1` counts.
  path = path.substr(0, path.find_first_of("?#"));
  constexpr std::string_view kSuffix = ".m3u8";
  return path.size() >= kSuffix.size() &&
         sameIgnoringCase(path.substr(path.size() - kSuffix.size()), kSuffix);
}

const AdMediaFile* chooseMediaFile(const LinearAd& ad, double viewWidth, double viewHeight) {
  // Negative sizes count as zero.
  const double viewArea = std::max(0.0, viewWidth) * std::max(0.0, viewHeight);
  // Kilobits per second a picture of the view's size wants.
  const double wantedBitrate = viewArea * 2.5 / 1000;
  const AdMediaFile* best = nullptr;
  Way bestWay = Way::none;
  double bestSize = 0;
  double bestRate = 0;
  for (const AdMediaFile& file : ad.mediaFiles) {
    const Way way = wayOf(file);
    if (way == Way::none) continue;
    // Unknown sizes are infinitely far, so any known size beats them; two unknown sizes tie and
    // fall to bitrate.
    const double size = file.width > 0 && file.height > 0
                            ? std::abs(double(file.width) * file.height - viewArea)
                            : std::numeric_limits<double>::infinity();
    const double rate = file.bitrate > 0 ? std::abs(file.bitrate - wantedBitrate)
                                         : std::numeric_limits<double>::infinity();
    // A progressive file needs nothing but its own download: it goes first.
    const bool better =
        !best || (way == Way::progressive && bestWay == Way::hls) ||
        (way == bestWay && (size < bestSize || (size == bestSize && rate < bestRate)));
    if (better) {
      best = &file;
      bestWay = way;
      bestSize = size;
      bestRate = rate;
    }
  }
  return best;
}

}  // namespace telvora::gst
