#pragma once

#include <telvora/platform/AdMedia.hpp>

#include <memory>
#include <optional>

namespace telvora::testkit {

// What one ad's media does besides playing: it gets ready `readyAfter`
// seconds late, never gets ready and fails (`failsToLoad`, VAST error 405),
// or fails `failsAfter` seconds into playing (402), as a real player's media
// may on a slow or broken network.
struct AdMediaPlan {
  double readyAfter = 0;
  bool failsToLoad = false;
  std::optional<double> failsAfter;
};

// `media` (the reference SDK's clock, say) following `plan`. Main queue
// only, as every AdMedia; nothing of it comes after stop().
std::unique_ptr<AdMedia> makePlannedAdMedia(std::unique_ptr<AdMedia> media, AdMediaPlan plan);

}  // namespace telvora::testkit
