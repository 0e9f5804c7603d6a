#include "adsdk/ClockAdMedia.hpp"

#include <telvora/platform/RunLoop.hpp>

#include "base/Caseless.hpp"

#include <algorithm>

namespace telvora {
namespace {

class ClockAdMedia final : public AdMedia {
 public:
  ClockAdMedia(ClockDuration total, std::string url) : total_(total), url_(std::move(url)) {}

  void prepare(Callbacks callbacks) override {
    callbacks_ = std::move(callbacks);
    // A task of its own, and nothing once stopped or dropped.
    RunLoop::main().async([alive = std::weak_ptr<bool>(alive_), this] {
      if (!alive.lock()) return;
      // A copy: the call may drop this media.
      if (const auto ready = callbacks_.ready) ready();
    });
  }

  void play() override {
    if (playing_) return;
    stretchStart_ = RunLoop::main().now();
    playing_ = true;
  }

  void pause() override {
    if (!playing_) return;
    playedBefore_ = position();
    playing_ = false;
  }

  void stop() override {
    pause();
    alive_.reset();
  }

  ClockDuration position() const override {
    if (!playing_) return playedBefore_;
    return std::min(total_, playedBefore_ + (RunLoop::main().now() - stretchStart_));
  }

  std::optional<ClockDuration> duration() const override { return total_; }
  const std::string& mediaFileURL() const override { return url_; }

 private:
  ClockDuration total_;
  std::string url_;
  Callbacks callbacks_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool playing_ = false;
  ClockDuration playedBefore_{};  // playing time up to the current stretch
  ClockDuration stretchStart_{};  // clock time the current stretch of playing began
};

}  // namespace

const AdMediaFile* preferredMediaFile(const LinearAd& ad, const AdsRenderingSettings& settings) {
  for (const std::string& type : settings.mimeTypes) {
    for (const AdMediaFile& file : ad.mediaFiles) {
      if (equalsIgnoringCase(file.type, type)) return &file;
    }
  }
  return ad.mediaFiles.empty() ? nullptr : &ad.mediaFiles.front();
}

std::unique_ptr<AdMedia> makeClockAdMedia(const LinearAd& ad, const AdsRenderingSettings& settings,
                                          const std::shared_ptr<AdDisplayContainer>&) {
  const AdMediaFile* file = preferredMediaFile(ad, settings);
  return std::make_unique<ClockAdMedia>(fromSeconds(ad.duration), file ? file->url : "");
}

}  // namespace telvora
