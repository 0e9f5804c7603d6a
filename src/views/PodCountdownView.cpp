/*
 * Loads the break countdown's view and keeps it current. follow() stores a reader and a repeating
 * main-loop timer; each tick runs refresh(), which reads the figures, formats them with
 * podCountdownText(), writes them to the label and hides the view whenever the text is empty.
 * stop() ends the ticks.
 */
#include "views/PodCountdownView.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace telvora {

std::shared_ptr<PodCountdownView> PodCountdownView::loadViewFromNib() {
  return Nib::loadView<PodCountdownView>(*Bundle::library(), nibClass());
}

const NibClass& PodCountdownView::nibClass() {
  static const NibClass kClass = NibClass::of<PodCountdownView>("TLPodCountdownView")
                                     .outlet("textLabel", &PodCountdownView::textLabel)
                                     .outlet("contentView", &PodCountdownView::contentView);
  return kClass;
}

void PodCountdownView::awakeFromNib() {
  View::awakeFromNib();
  if (const auto content = contentView.lock()) content->layer.cornerRadius = 5;
  hidden = true;  // until there is something to show
}

void PodCountdownView::follow(Reader read, ClockDuration interval) {
  read_ = std::move(read);
  // The interval is raised to one millisecond at least, and the timer captures the view weakly, so
  // it keeps no view alive and a tick after the view is gone does nothing.
  timer_ =
      RunLoop::main().scheduleTimer(std::max<ClockDuration>(interval, std::chrono::milliseconds(1)),
                                    true, [weak = weak_from_this()] {
                                      // The weak pointer is to View, hence the cast back to this
                                      // class.
                                      if (const std::shared_ptr<View> view = weak.lock())
                                        static_cast<PodCountdownView&>(*view).refresh();
                                    });
  // Runs once at once, so text() is current as soon as follow() returns.
  refresh();
}

void PodCountdownView::stop() {
  timer_.invalidate();
}

std::string PodCountdownView::text() const {
  const auto label = textLabel.lock();
  return label && !hidden ? label->text : std::string();
}

void PodCountdownView::refresh() {
  // Without a reader every figure is unknown: position 0 and no time give empty text, which hides
  // the view.
  const PodCountdownFigures figures = read_ ? read_() : PodCountdownFigures{};
  const std::string text = podCountdownText(figures.position, figures.total, figures.secondsLeft);
  if (const auto label = textLabel.lock()) label->text = text;
  hidden = text.empty();
}

}  // namespace telvora
