/*
 * Places and removes the ad overlays on a host's video view: the pre-break notice, a black cover,
 * the skip button, the break countdown and the close button. Each add and remove call checks it is
 * on the main queue, then defers its work through enqueue() to a later main-loop turn that runs
 * only while the manager lives. Each overlay lives in one member, and its takeAway helper removes
 * it, telling eventHandler of a view removed only while that view still has a parent.
 */
#include "views/ViewsManager.hpp"

#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "base/WholeSeconds.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace telvora {
namespace {

// Above the ad and everything else in the video view.
constexpr double kTopmost = std::numeric_limits<float>::max();

// The buttons' sizes, and the room the countdown keeps from them.
constexpr double kCloseSide = 25;
constexpr double kSkipWidth = 100;
// Also the room the countdown keeps above the skip button in the bottom right corner.
constexpr double kSkipHeight = 24;
constexpr double kButtonGap = 8;

// `seconds` rounded down; 0 for a negative value or NaN.
std::int64_t wholeSecondsDown(double seconds) {
  // Example: 4.9 gives 4, and -1 gives 0.
  return std::max<std::int64_t>(0, clampedWholeSeconds(seconds, Rounding::down));
}

}  // namespace

std::shared_ptr<ViewsManager> ViewsManager::create() {
  // The manager has to be owned by a shared_ptr: weak_from_this() of an object that is not yields
  // an empty pointer, so enqueued work would never run.
  return std::make_shared<ViewsManager>(Token{});
}

// The cover is made once here and reused by each addCoverView().
ViewsManager::ViewsManager(Token) : coverView_(std::make_shared<View>()) {}

void ViewsManager::report(bool shown, const char* view) const {
  tell(shown ? SessionEvent::Kind::viewShown : SessionEvent::Kind::viewRemoved, view, {});
}

void ViewsManager::tell(SessionEvent::Kind kind, const char* view, std::string text) const {
  // Without a handler the event is dropped, not kept.
  if (!eventHandler) return;
  SessionEvent event(kind);
  event.view = view;
  event.text = std::move(text);
  eventHandler(event);
}

ViewsManager::~ViewsManager() {
  // Removal happens here directly, not through enqueue(): no weak pointer to the manager can be
  // locked any more. Each view still in a hierarchy is still reported.
  takeAwayPreAdNotificationView();
  takeAwayPodCountdownView();
  takeAwaySkipView();
  takeAwayCloseView();
  if (coverView_ && coverView_->superview()) {
    report(false, "cover");
    coverView_->removeFromSuperview();
  }
}

void ViewsManager::enqueue(std::function<void(ViewsManager&)> work) {
  // The weak capture keeps queued work from holding the manager alive.
  RunLoop::main().async([weak = weak_from_this(), work = std::move(work)] {
    if (const std::shared_ptr<ViewsManager> self = weak.lock()) work(*self);
  });
}

void ViewsManager::addPreAdNotificationView(double duration, const std::shared_ptr<View>& view,
                                            PreAdNotification::Position position,
                                            std::optional<std::string> text) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  preAdNotificationViewIsActive_ = true;
  // The parent is held weakly, so a parent gone before the work runs cancels it. The duration is
  // cut to whole seconds now: 5.7 gives a 5 second countdown, a negative value 0.
  enqueue([parent = std::weak_ptr<View>(view), seconds = wholeSecondsDown(duration), position,
           text = std::move(text)](ViewsManager& self) {
    // Any earlier notice goes first, even when the new one then fails to load.
    self.takeAwayPreAdNotificationView();
    const std::shared_ptr<View> parentView = parent.lock();
    if (!parentView) return;
    const std::shared_ptr<PreAdNoticeView> notice = PreAdNoticeView::loadViewFromNib();
    self.preAdNotificationView_ = notice;
    // A failed load leaves no notice and reports nothing.
    if (!notice) return;
    parentView->addSubview(notice);
    self.report(true, "notice");
    notice->translatesAutoresizingMaskIntoConstraints = false;
    if (const auto countdown = notice->countdownTimer.lock()) {
      countdown->start(seconds, std::chrono::seconds(1));
    }
    if (text) {
      if (const auto label = notice->textLabel.lock()) label->text = *text;
    }

    using Position = PreAdNotification::Position;
    const LayoutGuide guide = parentView->layoutMarginsGuide();
    // Example: bottom_right makes both flags false, so the notice's bottom and right anchors are
    // pinned to the margin guide. Top or bottom pins take a constant of 10, left or right pins
    // none.
    const bool top = position == Position::top_left || position == Position::top_right;
    const bool left = position == Position::top_left || position == Position::bottom_left;
    // The width comes from the box's loaded frame, 0 without a box; the height is the notice's own
    // loaded height.
    const auto content = notice->contentView.lock();
    LayoutConstraint::activate({
        top ? notice->topAnchor().constraintEqualTo(guide.topAnchor(), 10)
            : notice->bottomAnchor().constraintEqualTo(guide.bottomAnchor(), 10),
        left ? notice->leftAnchor().constraintEqualTo(guide.leftAnchor(), 0)
             : notice->rightAnchor().constraintEqualTo(guide.rightAnchor(), 0),
        notice->widthAnchor().constraintEqualToConstant(content ? content->frame.width : 0),
        notice->heightAnchor().constraintEqualToConstant(notice->frame.height),
    });
    parentView->layoutIfNeeded();
  });
}

void ViewsManager::removePreAdNotificationView() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  preAdNotificationViewIsActive_ = false;
  // The flag drops at once; the view itself goes when the queued work runs.
  enqueue([](ViewsManager& self) { self.takeAwayPreAdNotificationView(); });
}

void ViewsManager::takeAwayPreAdNotificationView() {
  if (!preAdNotificationView_) return;
  if (const auto countdown = preAdNotificationView_->countdownTimer.lock()) countdown->pause();
  // A notice already taken out of its parent elsewhere is not reported again.
  if (preAdNotificationView_->superview()) report(false, "notice");
  preAdNotificationView_->removeFromSuperview();
  preAdNotificationView_.reset();
}

void ViewsManager::addCoverView(const std::shared_ptr<View>& view) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue([parent = std::weak_ptr<View>(view)](ViewsManager& self) {
    const std::shared_ptr<View> parentView = parent.lock();
    if (!parentView) return;
    // Example: a 1280 by 720 parent gets a 1280 by 1280 black square at the origin, which covers
    // it whichever side is longer.
    const double side = std::max(parentView->frame.height, parentView->frame.width);
    self.coverView_->frame = Rect{0, 0, side, side};
    self.coverView_->backgroundColor = Color::black();
    self.coverView_->layer.zPosition = 0;
    // Checked before adding, so a second addCoverView() while the cover is shown moves it without
    // a second viewShown.
    const bool shown = self.coverView_->superview() != nullptr;
    parentView->addSubview(self.coverView_);
    if (!shown) self.report(true, "cover");
  });
}

void ViewsManager::removeCoverView() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue([](ViewsManager& self) {
    if (self.coverView_->superview()) self.report(false, "cover");
    self.coverView_->removeFromSuperview();
  });
}

void ViewsManager::addSkipView(const std::shared_ptr<TelvoraAVPlayer>& telvoraAVPlayer,
                               AdConfig::SkipDisplay skipDisplay, std::int64_t countdownTime,
                               std::string text, std::function<void()> completion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue([player = std::weak_ptr<TelvoraAVPlayer>(telvoraAVPlayer), skipDisplay, countdownTime,
           text = std::move(text), completion = std::move(completion)](ViewsManager& self) {
    self.takeAwaySkipView();
    // The skip view goes on the player's videoView. A player that is gone, or one with no video
    // view, ends the work after the old skip view has been taken away.
    const std::shared_ptr<TelvoraAVPlayer> avPlayer = player.lock();
    const std::shared_ptr<View> parentView = avPlayer ? avPlayer->videoView : nullptr;
    if (!parentView) return;
    const std::shared_ptr<SkipView> skip = SkipView::loadViewFromNib();
    self.skipView_ = skip;
    if (!skip) return;
    skip->layer.zPosition = kTopmost;
    parentView->addSubview(skip);
    self.report(true, "skip");
    // Keeps SkipView's setup order: the display mode and the start value come before setupView(),
    // which shows that value in countDownBeforeShow mode.
    skip->skipDisplay = skipDisplay;
    skip->setCountdownTime(countdownTime);
    skip->skipCompletion = completion;
    skip->setUpText(text);
    skip->setupView();

    skip->translatesAutoresizingMaskIntoConstraints = false;
    const LayoutGuide guide = parentView->layoutMarginsGuide();
    LayoutConstraint::activate({
        skip->bottomAnchor().constraintEqualTo(guide.bottomAnchor(), 0),
        skip->rightAnchor().constraintEqualTo(guide.rightAnchor(), 0),
        skip->widthAnchor().constraintEqualToConstant(kSkipWidth),
        skip->heightAnchor().constraintEqualToConstant(kSkipHeight),
    });
    parentView->layoutIfNeeded();
  });
}

void ViewsManager::unblockSkipViewGreyStyle() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Unlike the add and remove calls, this and updateCountdownTime() act at once on the current
  // skip view. Before the queued addSkipView() work runs, that is the previous view or none.
  if (skipView_) skipView_->unblockGreyStyle();
}

void ViewsManager::updateCountdownTime(std::int64_t countdownTime) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (skipView_) skipView_->setCountdownTime(countdownTime);
}

void ViewsManager::removeSkipView() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue([](ViewsManager& self) { self.takeAwaySkipView(); });
}

void ViewsManager::takeAwaySkipView() {
  if (skipView_ && skipView_->superview()) report(false, "skip");
  if (skipView_) skipView_->removeFromSuperview();
  skipView_.reset();
}

void ViewsManager::showPodCountdownView(const std::shared_ptr<View>& view,
                                        PodCountdown::Position position,
                                        PodCountdownView::Reader read) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Set now and read when the work runs, so a removePodCountdownView() made in between wins even
  // though its own work runs later.
  podCountdownWanted_ = true;
  enqueue([parent = std::weak_ptr<View>(view), position,
           read = std::move(read)](ViewsManager& self) mutable {
    if (!self.podCountdownWanted_) return;  // removed meanwhile
    const std::shared_ptr<View> parentView = parent.lock();
    if (!parentView) return;
    // A countdown already under the same parent is kept and only given the new reader; a new
    // parent, or none loaded yet, means a fresh load and placement.
    if (!self.podCountdownView_ || self.podCountdownView_->superview() != parentView) {
      self.takeAwayPodCountdownView();
      self.podCountdownView_ = PodCountdownView::loadViewFromNib();
      if (!self.podCountdownView_) return;
      self.placePodCountdownView(*parentView, position);
    }
    // A copy: telling the host may lead to the view's removal.
    const std::shared_ptr<PodCountdownView> countdown = self.podCountdownView_;
    // follow() reads at once, so text() already holds the first figures. Empty text means the view
    // is hidden and nothing is told.
    countdown->follow(std::move(read), std::chrono::seconds(1));
    const std::string text = countdown->text();
    if (text.empty()) return;
    // viewShown goes out once for a shown view, the first time it has text; viewAnnounced goes out
    // on every show call that has text.
    if (!std::exchange(self.podCountdownReported_, true))
      self.tell(SessionEvent::Kind::viewShown, "podCountdown", text);
    self.tell(SessionEvent::Kind::viewAnnounced, "podCountdown", text);
  });
}

void ViewsManager::placePodCountdownView(View& parentView, PodCountdown::Position position) {
  // Needs podCountdownView_ loaded: the caller returns before this call when loading fails.
  const std::shared_ptr<PodCountdownView>& countdown = podCountdownView_;
  countdown->layer.zPosition = kTopmost;
  parentView.addSubview(countdown);
  countdown->translatesAutoresizingMaskIntoConstraints = false;

  using Position = PodCountdown::Position;
  const LayoutGuide guide = parentView.layoutMarginsGuide();
  const bool top = position == Position::top_left || position == Position::top_right;
  const bool left = position == Position::top_left || position == Position::bottom_left;
  // Example: top_left keeps 25 + 8 = 33 below the margin's top for the close button. bottom_right
  // keeps 24 + 8 = 32 above the bottom for the skip button, given as -32. The other two corners
  // use 0.
  const double belowClose = top && left ? kCloseSide + kButtonGap : 0;
  const double aboveSkip = !top && !left ? kSkipHeight + kButtonGap : 0;
  const auto content = countdown->contentView.lock();
  LayoutConstraint::activate({
      top ? countdown->topAnchor().constraintEqualTo(guide.topAnchor(), belowClose)
          : countdown->bottomAnchor().constraintEqualTo(guide.bottomAnchor(), -aboveSkip),
      left ? countdown->leftAnchor().constraintEqualTo(guide.leftAnchor(), 0)
           : countdown->rightAnchor().constraintEqualTo(guide.rightAnchor(), 0),
      countdown->widthAnchor().constraintEqualToConstant(content ? content->frame.width : 0),
      countdown->heightAnchor().constraintEqualToConstant(countdown->frame.height),
  });
  parentView.layoutIfNeeded();
}

void ViewsManager::removePodCountdownView() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  podCountdownWanted_ = false;
  enqueue([](ViewsManager& self) { self.takeAwayPodCountdownView(); });
}

void ViewsManager::takeAwayPodCountdownView() {
  if (!podCountdownView_) return;
  podCountdownView_->stop();
  // Removal is reported only when viewShown was told, so a countdown that never had text leaves
  // quietly; the flag is reset for the next view.
  const bool reported = std::exchange(podCountdownReported_, false);
  if (reported && podCountdownView_->superview()) report(false, "podCountdown");
  podCountdownView_->removeFromSuperview();
  podCountdownView_.reset();
}

void ViewsManager::addCloseView(const std::shared_ptr<View>& view,
                                std::function<void()> completion) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue(
      [parent = std::weak_ptr<View>(view), completion = std::move(completion)](ViewsManager& self) {
        self.takeAwayCloseView();
        const std::shared_ptr<View> parentView = parent.lock();
        if (!parentView) return;
        const std::shared_ptr<CloseView> close = CloseView::loadViewFromNib();
        self.closeView_ = close;
        if (!close) return;
        // Only the button is raised to kTopmost, not the close view around it.
        if (const auto button = close->closeButton.lock()) button->layer.zPosition = kTopmost;
        parentView->addSubview(close);
        self.report(true, "close");
        close->closeCompletion = completion;

        close->translatesAutoresizingMaskIntoConstraints = false;
        const LayoutGuide guide = parentView->layoutMarginsGuide();
        // Pinned to the margins' top left at 25 by 25, the corner the countdown leaves clear when
        // it is placed at top_left.
        LayoutConstraint::activate({
            close->topAnchor().constraintEqualTo(guide.topAnchor(), 0),
            close->leftAnchor().constraintEqualTo(guide.leftAnchor(), 0),
            close->widthAnchor().constraintEqualToConstant(kCloseSide),
            close->heightAnchor().constraintEqualToConstant(kCloseSide),
        });
        parentView->layoutIfNeeded();
      });
}

void ViewsManager::removeCloseView() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  enqueue([](ViewsManager& self) { self.takeAwayCloseView(); });
}

void ViewsManager::takeAwayCloseView() {
  // Reported only while the view still has a parent, as for the skip view.
  if (closeView_ && closeView_->superview()) report(false, "close");
  if (closeView_) closeView_->removeFromSuperview();
  closeView_.reset();
}

}  // namespace telvora
