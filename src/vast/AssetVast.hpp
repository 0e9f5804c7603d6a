#pragma once

#include "vast/TelvoraVast.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The ad the video-ad SDK plays an HLS interstitial's asset as: an inline
// linear ad named `title` whose one media file is the asset's playlist
// (`uri`, streamed, "application/x-mpegURL"), with its `duration` in
// seconds when known (else 0: the SDK reads the playlist's own). No
// tracking: the asset's own measurement is not ours to make. Every text is
// escaped for XML.
std::shared_ptr<const TelvoraVast> assetAd(std::string_view uri, std::optional<double> duration,
                                           std::string_view title);

}  // namespace telvora
