/*
 * Finds the build's generated test media and reads their files whole into strings, turning every
 * failure into std::runtime_error with the file's path. Each loader checks its clip length and
 * segment index against the header's tables before touching the disk, then reads through one
 * shared helper.
 */
#include "testkit/RealMedia.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace telvora::testkit {
namespace {

std::string readMediaFile(const std::string& name) {
  const std::optional<std::filesystem::path> dir = realMediaDir();
  if (!dir) throw std::runtime_error("real media: this build made none (built without GStreamer)");
  const std::filesystem::path path = *dir / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("real media: cannot open " + path.string());
  // Reading through istreambuf_iterator on a binary stream keeps every byte, including zeros and
  // newlines.
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad() || bytes.empty())
    throw std::runtime_error("real media: cannot read " + path.string());
  return bytes;
}

}  // namespace

std::optional<std::filesystem::path> realMediaDir() {
#ifdef TELVORA_HAVE_MEDIA
  // The directory's contents are not checked here; missingRealMedia does that.
  return std::filesystem::path(TELVORA_MEDIA_DIR);
#else
  return std::nullopt;
#endif
}

std::optional<std::string> missingRealMedia(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return "this build made no real media (built without GStreamer)";
  // The error_code overload reports an unreadable directory as a missing stamp instead of
  // throwing.
  std::error_code error;
  if (!std::filesystem::is_regular_file(*dir / "stamp", error))
    return "the real media are not in " + dir->string() + " (the build tree makes them)";
  return std::nullopt;
}

std::vector<std::string> loadContentSegments() {
  std::vector<std::string> segments;
  segments.reserve(kContentSegmentCount);
  // Segments are read in index order, so element i holds contentSegmentName(i); any missing one
  // throws and no partial list is returned.
  for (std::int64_t index = 0; index < kContentSegmentCount; ++index)
    segments.push_back(readMediaFile(contentSegmentName(index)));
  return segments;
}

std::string loadAdClip(std::int64_t seconds) {
  if (!findAdClip(seconds))
    throw std::runtime_error("real media: no ad clip of " + std::to_string(seconds) + " s");
  return readMediaFile(adClipName(seconds));
}

std::string loadAdAssetPlaylist(std::int64_t seconds) {
  if (!findAdClip(seconds))
    throw std::runtime_error("real media: no ad asset of " + std::to_string(seconds) + " s");
  return readMediaFile(adAssetPlaylistName(seconds));
}

std::string loadAdAssetSegment(std::int64_t seconds, std::int64_t index) {
  // For a 5 s clip adAssetSegmentCount gives (5 + 1) / 2 = 3, so indices 0 to 2 are accepted and 3
  // throws.
  if (!findAdClip(seconds) || index < 0 || index >= adAssetSegmentCount(seconds))
    throw std::runtime_error("real media: no segment " + std::to_string(index) +
                             " in the ad asset of " + std::to_string(seconds) + " s");
  return readMediaFile(adAssetSegmentName(seconds, index));
}

}  // namespace telvora::testkit
