#pragma once

#include <telvora/platform/Clock.hpp>
#include <telvora/platform/Label.hpp>
#include <telvora/platform/Nib.hpp>
#include <telvora/platform/RunLoop.hpp>
#include <telvora/platform/View.hpp>

#include "views/PodCountdownText.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace telvora {

// The countdown of a whole break, shown over its ads: one line of text
// ("Ad 2 of 3 · 0:25", podCountdownText()) in a box. It knows nothing of
// breaks: the views manager loads and places it and hands it a reader of the
// figures, which it reads at once and again every interval on the main
// queue's timers, so a test drives it with a manual clock. The timer holds
// the view weakly and goes with it. While there is nothing to show (no
// figure known) the view is hidden. Main queue only.
class PodCountdownView : public View {
 public:
  using Reader = std::function<PodCountdownFigures()>;

  PodCountdownView() = default;
  explicit PodCountdownView(Rect frame) : View(frame) {}

  // The first top-level object of "TLPodCountdownView" in the library
  // bundle, if it is a PodCountdownView with all its parts; else nullptr.
  static std::shared_ptr<PodCountdownView> loadViewFromNib();
  static const NibClass& nibClass();

  void awakeFromNib() override;

  // Shows what `read` gives now and every `interval` after (one millisecond
  // at least), until stop(); a second call starts over with its reader.
  void follow(Reader read, ClockDuration interval);
  void stop();
  bool isFollowing() const { return timer_.isValid(); }

  // What it shows; empty while hidden.
  std::string text() const;

  std::weak_ptr<Label> textLabel;
  std::weak_ptr<View> contentView;  // the visible box

 private:
  void refresh();

  Reader read_;
  Timer timer_;
};

}  // namespace telvora
