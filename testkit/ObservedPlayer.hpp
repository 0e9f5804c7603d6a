#pragma once

#include <telvora/platform/ContentPlayer.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace telvora::testkit {

// A content player that passes every call on to `inner` and tells what the
// library does to the content: "contentPaused", "contentResumed",
// "contentMuted", "contentUnmuted", each once per change (a pause of paused
// content is not told again), and "contentSought" for each seek. A resume
// and a seek come with the position: where the seek goes, and where the
// content resumed (the last seek's target since the pause, else the
// playhead; a real player may take a moment to get there). Main queue
// only, like the player.
class ObservedPlayer final : public ContentPlayer {
 public:
  using Listener = std::function<void(const std::string& event, std::optional<double> position)>;

  ObservedPlayer(std::shared_ptr<ContentPlayer> inner, Listener listener)
      : inner_(std::move(inner)), listener_(std::move(listener)) {}

  TimeObserverToken addPeriodicTimeObserver(MediaTime interval, RunLoop& queue,
                                            TimeObserverBlock block) override {
    return inner_->addPeriodicTimeObserver(interval, queue, std::move(block));
  }
  void removeTimeObserver(TimeObserverToken token) override { inner_->removeTimeObserver(token); }
  std::shared_ptr<PlayerItem> currentItem() const override { return inner_->currentItem(); }

  void pause() override {
    inner_->pause();
    tell(paused_, true, "contentPaused");
  }
  void play() override {
    inner_->play();
    if (!paused_) return;
    std::optional<double> position = std::exchange(soughtTo_, std::nullopt);
    if (!position) {
      if (const auto item = inner_->currentItem()) position = item->currentTime();
    }
    tell(paused_, false, "contentResumed", position);
  }
  void seek(double seconds) override {
    inner_->seek(seconds);
    soughtTo_ = seconds;
    if (listener_) listener_("contentSought", seconds);
  }
  float volume() const override { return inner_->volume(); }
  void setVolume(float volume) override {
    inner_->setVolume(volume);
    tell(muted_, volume == 0, volume == 0 ? "contentMuted" : "contentUnmuted");
  }
  float rate() const override { return inner_->rate(); }
  RateObserverToken addRateObserver(RateObserverBlock block) override {
    return inner_->addRateObserver(std::move(block));
  }
  void removeRateObserver(RateObserverToken token) override { inner_->removeRateObserver(token); }

 private:
  void tell(bool& state, bool now, const char* event,
            std::optional<double> position = std::nullopt) {
    if (state == now) return;
    state = now;
    if (listener_) listener_(event, position);
  }

  std::shared_ptr<ContentPlayer> inner_;
  Listener listener_;
  bool paused_ = false;
  bool muted_ = false;
  std::optional<double> soughtTo_;
};

}  // namespace telvora::testkit
