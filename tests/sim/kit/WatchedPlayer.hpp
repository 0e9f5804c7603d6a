#pragma once

#include <telvora/platform/ContentPlayer.hpp>

#include <cstddef>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace telvora::sim {

// The content player as the library is given it: every call goes on to the
// host's player, and the wrapper keeps what the library has done to the
// content (paused it, muted it) and which observers it has registered. The
// host's own calls go to the inner player directly and are told with
// hostPlayed(). Main queue only.
class WatchedPlayer final : public ContentPlayer {
 public:
  explicit WatchedPlayer(std::shared_ptr<ContentPlayer> inner) : inner_(std::move(inner)) {}

  TimeObserverToken addPeriodicTimeObserver(MediaTime interval, RunLoop& queue,
                                            TimeObserverBlock block) override {
    const TimeObserverToken token =
        inner_->addPeriodicTimeObserver(interval, queue, std::move(block));
    timeObservers_.insert(token.id);
    return token;
  }
  void removeTimeObserver(TimeObserverToken token) override {
    timeObservers_.erase(token.id);
    inner_->removeTimeObserver(token);
  }
  std::shared_ptr<PlayerItem> currentItem() const override { return inner_->currentItem(); }

  void pause() override {
    inner_->pause();
    paused_ = true;
  }
  void play() override {
    inner_->play();
    paused_ = false;
  }
  void seek(double seconds) override {
    inner_->seek(seconds);
    seeks_.push_back(seconds);
  }
  float volume() const override { return inner_->volume(); }
  void setVolume(float volume) override {
    inner_->setVolume(volume);
    muted_ = volume == 0;
  }
  float rate() const override { return inner_->rate(); }
  RateObserverToken addRateObserver(RateObserverBlock block) override {
    const RateObserverToken token = inner_->addRateObserver(std::move(block));
    rateObservers_.insert(token.id);
    return token;
  }
  void removeRateObserver(RateObserverToken token) override {
    rateObservers_.erase(token.id);
    inner_->removeRateObserver(token);
  }

  // The host played the content itself: whatever pause the library made is
  // undone.
  void hostPlayed() { paused_ = false; }

  // The library paused the content and nobody has played it since.
  bool heldPaused() const { return paused_; }
  // The library's last volume was 0.
  bool heldMuted() const { return muted_; }
  std::size_t timeObservers() const { return timeObservers_.size(); }
  // Where the library moved the playhead, in order.
  const std::vector<double>& seeks() const { return seeks_; }
  std::size_t rateObservers() const { return rateObservers_.size(); }

 private:
  std::shared_ptr<ContentPlayer> inner_;
  bool paused_ = false;
  bool muted_ = false;
  std::set<std::uint64_t> timeObservers_;
  std::set<std::uint64_t> rateObservers_;
  std::vector<double> seeks_;
};

}  // namespace telvora::sim
