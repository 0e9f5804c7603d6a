// Arbitrary bytes through the playlist reader and every step the proxy path
// runs on a body: the live/vod check, the cue-point analysis and the URI
// rewrite. Checks that the answers agree with each other.
#include "playlist/ManifestParser.hpp"
#include "playlist/Playlist.hpp"
#include "playlist/PlaylistUris.hpp"
#include "scheduling/InterstitialSchedule.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using telvora::ManifestParser;
  namespace hls = telvora::hls;
  const auto body = std::make_shared<const std::string>(reinterpret_cast<const char*>(data), size);

  auto parsed = hls::Playlist::parse(*body);
  auto kind = hls::Playlist::classify(*body);
  if (parsed.ok() != kind.ok() || (parsed && parsed.value().kind != kind.value())) std::abort();

  const auto videoType = ManifestParser::checkVideoType(*body);
  const bool media = parsed && parsed.value().kind == hls::Playlist::Kind::media;
  if (videoType.has_value() != media) std::abort();

  ManifestParser parser;
  int published = 0;
  parser.manifestParsed = [&](const std::vector<telvora::CuePoint>& cuePoints, double total) {
    ++published;
    if (!(total >= 0)) std::abort();
    for (const telvora::CuePoint& cue : cuePoints) {
      if (cue.type != telvora::CuePoint::CuePointType::breakStart) std::abort();
      if (std::isnan(cue.timeStart) || std::isnan(cue.timeEnd)) std::abort();
    }
  };
  parser.setPlayListData(body);
  if (published != (media ? 1 : 0)) std::abort();

  // Interstitials: whole, placed at finite times, and a schedule of them
  // answers every tick without harm.
  for (const hls::Interstitial& one : parser.interstitials()) {
    if (one.id.empty() || one.assetUri.has_value() == one.assetList.has_value()) std::abort();
    if (one.pre && one.post) std::abort();
    if (!std::isfinite(one.start) || (one.resume && !std::isfinite(*one.resume))) std::abort();
    if (one.playoutLimit && !(*one.playoutLimit > 0)) std::abort();
  }
  telvora::InterstitialSchedule schedule;
  schedule.update(parser.interstitials(), 0, !parser.interstitials().empty() && size % 2);
  (void)schedule.prerollDue();
  for (double position : {0.0, 0.5, 1.4, 30.0, 10.0, 1e9, -1.0}) {
    for (const auto& due : schedule.tick(position, 1, size % 2)) {
      if (due.group.empty()) std::abort();
      schedule.played(due);
    }
  }
  (void)schedule.postrollDue(parser.timeCounter(), parser.timeCounter(), 1);

  // The URI rewrite keeps what a playlist is, and leaves anything else alone.
  const auto rewritten = hls::rewriteUris(body, [](std::string_view uri) {
    return std::optional<std::string>("http://localhost:8080/" + std::string(uri));
  });
  const bool playlist = hls::Playlist::startsAsPlaylist(*body, true) == hls::Playlist::Start::yes;
  if (!playlist && rewritten != body) std::abort();
  if (kind && rewritten != body) {
    auto again = hls::Playlist::classify(*rewritten);
    if (!again || again.value() != kind.value()) std::abort();
  }
  return 0;
}
