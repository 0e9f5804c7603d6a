#pragma once

#include <telvora/platform/AdSdk.hpp>
#include <telvora/platform/ContentPlayer.hpp>
#include <telvora/platform/View.hpp>

#include <functional>
#include <memory>
#include <string>

namespace telvora::testkit {

// The host's side of the content player in a run: what a host app does with
// its player beyond what the library sees of it. Main queue only.
class HostPlayer {
 public:
  virtual ~HostPlayer() = default;

  // What the session is handed.
  virtual std::shared_ptr<ContentPlayer> contentPlayer() = 0;
  virtual void load(const std::string& url) = 0;
  virtual void seek(double seconds) = 0;
  virtual bool ended() const = 0;
  virtual double currentTime() const = 0;
};

// What a run plays through: the host's player and the ad SDK the session is
// given (null: the library's reference SDK).
struct RunPlayback {
  std::shared_ptr<HostPlayer> player;
  std::shared_ptr<AdSdk> adSdk;
};

// Makes a run's playback for the video view the library draws into.
using PlaybackFactory = std::function<RunPlayback(const std::shared_ptr<View>& videoView)>;

}  // namespace telvora::testkit
