/*
 * Loads the skip button's view, binds its labels, areas and tap action, and keeps the ignoreSkip_
 * flag that decides whether a tap reaches skipCompletion. setupView() applies the display mode and
 * may set the flag; setCountdownTime() at zero or below, or unblockGreyStyle(), clears it again.
 */
#include "views/SkipView.hpp"

#include <string>

namespace telvora {

std::shared_ptr<SkipView> SkipView::loadViewFromNib() {
  return Nib::loadView<SkipView>(*Bundle::library(), nibClass());
}

const NibClass& SkipView::nibClass() {
  static const NibClass kClass = NibClass::of<SkipView>("SkipView")
                                     .outlet("textLabel", &SkipView::textLabel)
                                     .outlet("contentView", &SkipView::contentView)
                                     .outlet("timerLabel", &SkipView::timerLabel)
                                     .outlet("timerView", &SkipView::timerView)
                                     .action("skipAction", &SkipView::skipAction);
  return kClass;
}

void SkipView::awakeFromNib() {
  View::awakeFromNib();
  if (const auto content = contentView.lock()) content->layer.cornerRadius = 5;
}

void SkipView::setCountdownTime(std::int64_t countdownTime) {
  countdownTime_ = countdownTime;
  // Zero or below ends the wait in any mode: for example, 0 after 3, 2, 1 shows the skip area,
  // hides the timer and lets taps through.
  if (countdownTime_ <= 0) {
    if (const auto content = contentView.lock()) content->hidden = false;
    if (const auto timer = timerView.lock()) timer->hidden = true;
    ignoreSkip_ = false;
  } else if (const auto label = timerLabel.lock()) {
    label->text = std::to_string(countdownTime_);
  }
}

void SkipView::setupView() {
  switch (skipDisplay) {
    // This mode leaves taps allowed; only the timer goes.
    case AdConfig::SkipDisplay::hideBeforeShow:
      if (const auto timer = timerView.lock()) timer->hidden = true;
      break;
    case AdConfig::SkipDisplay::greyBeforeShow:
      // The grey text stays until unblockGreyStyle() turns it white.
      if (const auto label = textLabel.lock()) label->textColor = Color::grey();
      if (const auto timer = timerView.lock()) timer->hidden = true;
      ignoreSkip_ = true;
      break;
    case AdConfig::SkipDisplay::countDownBeforeShow:
      if (const auto content = contentView.lock()) content->hidden = true;
      ignoreSkip_ = true;
      // Shows the value set before setupView(), so setCountdownTime() has to come first, as the
      // views manager does it.
      if (const auto label = timerLabel.lock()) label->text = std::to_string(countdownTime_);
      break;
  }
}

void SkipView::unblockGreyStyle() {
  ignoreSkip_ = false;
  if (const auto label = textLabel.lock()) label->textColor = Color::white();
}

void SkipView::setUpText(const std::string& text) {
  if (const auto label = textLabel.lock()) label->text = text;
}

void SkipView::skipAction(Button& /*sender*/) {
  // Taps while blocked, or with no completion set, are dropped.
  if (ignoreSkip_ || !skipCompletion) return;
  // A copy: the callback may remove this view and end its life.
  const std::function<void()> completion = skipCompletion;
  completion();
}

}  // namespace telvora
