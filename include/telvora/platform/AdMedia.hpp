#pragma once

#include <telvora/platform/AdDisplayContainer.hpp>
#include <telvora/platform/AdsManager.hpp>
#include <telvora/platform/Clock.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora {

// One media file of a linear ad, as its VAST document describes it.
struct AdMediaFile {
  std::string url;
  std::string type;      // MIME type as written, may be empty
  std::string delivery;  // "progressive" or "streaming" as written, may be empty
  // Pixels and kilobits per second; 0 where the document gives none or no
  // positive whole number.
  int width = 0;
  int height = 0;
  int bitrate = 0;
};

// The linear ad whose picture an AdMedia plays: what its document declares.
struct LinearAd {
  std::string adId;
  double duration = 0;                  // seconds, as declared
  std::vector<AdMediaFile> mediaFiles;  // in document order; may be empty
};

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

// Makes the media of one ad when its manager is initialised, on the main
// queue. `container` is the display container the ad is shown in.
using AdMediaFactory =
    std::function<std::unique_ptr<AdMedia>(const LinearAd& ad, const AdsRenderingSettings& settings,
                                           const std::shared_ptr<AdDisplayContainer>& container)>;

}  // namespace telvora
