/*
 * Wraps an ad's AdMedia so that its readiness comes late, never comes, or a failure arrives some
 * seconds into playing, all driven by main-queue timers. Every timer task checks a shared alive
 * flag that stop() and the destructor clear, so no queued task reaches the callbacks afterwards.
 */
#include "testkit/PlannedAdMedia.hpp"

#include <telvora/platform/RunLoop.hpp>

#include <utility>

namespace telvora::testkit {
namespace {

class PlannedAdMedia final : public AdMedia {
 public:
  PlannedAdMedia(std::unique_ptr<AdMedia> media, AdMediaPlan plan)
      : media_(std::move(media)), plan_(plan) {}
  ~PlannedAdMedia() override { *alive_ = false; }

  void prepare(Callbacks callbacks) override {
    callbacks_ = callbacks;
    if (plan_.failsToLoad) {
      delay_ = later(plan_.readyAfter,
                     [failed = callbacks.failed] { failed(405, "the media cannot be shown"); });
      return;
    }
    Callbacks inner = callbacks;
    if (plan_.readyAfter > 0) {
      // The inner media's ready is held back readyAfter seconds, and the alive check keeps `this`
      // from being used once stop() or the destructor has run.
      inner.ready = [this, alive = alive_, ready = callbacks.ready] {
        if (*alive) delay_ = later(plan_.readyAfter, ready);
      };
    }
    media_->prepare(std::move(inner));
  }
  void play() override {
    media_->play();
    // A valid failure_ means a failure is already pending, so a later play() does not schedule a
    // second one.
    if (!plan_.failsAfter || failure_.isValid()) return;
    failure_ = later(*plan_.failsAfter,
                     [failed = callbacks_.failed] { failed(402, "the picture stood still"); });
  }
  void pause() override { media_->pause(); }
  void stop() override {
    *alive_ = false;
    failure_.invalidate();
    delay_.invalidate();
    media_->stop();
  }
  ClockDuration position() const override { return media_->position(); }
  std::optional<ClockDuration> duration() const override { return media_->duration(); }
  const std::string& mediaFileURL() const override { return media_->mediaFileURL(); }

 private:
  // Runs `task` `seconds` from now on the main queue, unless stopped first.
  Timer later(double seconds, std::function<void()> task) {
    // The task holds its own copy of alive_, so it can still check the flag after this object is
    // destroyed.
    return RunLoop::main().scheduleTimer(fromSeconds(seconds), false,
                                         [alive = alive_, task = std::move(task)] {
                                           if (*alive) task();
                                         });
  }

  std::unique_ptr<AdMedia> media_;
  AdMediaPlan plan_;
  Callbacks callbacks_;
  Timer delay_;    // the late ready, or the failure at load
  Timer failure_;  // the failure while playing
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

std::unique_ptr<AdMedia> makePlannedAdMedia(std::unique_ptr<AdMedia> media, AdMediaPlan plan) {
  return std::make_unique<PlannedAdMedia>(std::move(media), plan);
}

}  // namespace telvora::testkit
