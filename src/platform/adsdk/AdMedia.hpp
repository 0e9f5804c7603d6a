#pragma once

#include <telvora/platform/AdDisplayContainer.hpp>
#include <telvora/platform/AdsManager.hpp>
#include <telvora/platform/Clock.hpp>

#include "platform/adsdk/VastDocument.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

// What an ads manager plays an ad's picture with: the part of an ad SDK that
// differs between the reference SDK, which runs a clock, and a real player,
// which decodes the media file. The manager keeps everything else (events,
// tracking, the order of calls).
//
// Main queue only. Its callbacks come as main-queue tasks of their own,
// never from inside a call made on it, and none comes after stop().
class AdMedia {
 public:
  struct Callbacks {
    // The first frame can be shown at once; duration() is known from now on
    // where the media says it.
    std::function<void()> ready;
    // The media cannot be played: the VAST error code for the error URLs
    // (401 file not found, 402 time-out, 403 no supported media file, 405
    // cannot be shown) and a message for people.
    std::function<void(int vastErrorCode, std::string message)> failed;
    // The media played to its end.
    std::function<void()> ended;
  };

  virtual ~AdMedia() = default;

  // Gets the media ready to show its first frame.
  virtual void prepare(Callbacks callbacks) = 0;
  // Shows the picture and plays (from the start, or on from a pause).
  virtual void play() = 0;
  virtual void pause() = 0;
  // Takes the picture away for good.
  virtual void stop() = 0;
  // How far the media has played.
  virtual ClockDuration position() const = 0;
  // The media's own length, once it is known.
  virtual std::optional<ClockDuration> duration() const = 0;
  // The media file played ("" for none), for the ad's view.
  virtual const std::string& mediaFileURL() const = 0;
};

// Makes the media of one ad when its manager is initialised.
using AdMediaFactory = std::function<std::unique_ptr<AdMedia>(
    const VastDocument& ad, const AdsRenderingSettings& settings,
    const std::shared_ptr<AdDisplayContainer>& container)>;

// The first media file of the most preferred type; the ad's first media
// file when no type is preferred or none matches; null without media files.
const VastMediaFile* preferredMediaFile(const VastDocument& ad,
                                        const AdsRenderingSettings& settings);

// The reference SDK's media: no decoding, the ad "plays" on the main run
// loop's clock for its VAST Duration. It never fails and never ends by
// itself: the manager ends it at its duration.
std::unique_ptr<AdMedia> makeClockAdMedia(const VastDocument& ad,
                                          const AdsRenderingSettings& settings,
                                          const std::shared_ptr<AdDisplayContainer>& container);

}  // namespace telvora
