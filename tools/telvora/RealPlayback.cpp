/*
 * Sets up real playback for the tool: it checks that GStreamer and the elements playback needs can
 * be found, builds one video output (a window or headless), hands it to the playback factory, and
 * turns session events into delayed screen snapshots. make checks the display and creates the
 * snapshot directory before the output is created, so a failed make opens nothing. onEvent runs on
 * the main queue and schedules each snapshot on the main run loop. A weak flag owned by Impl stops
 * a snapshot that fires after the object is gone.
 */
#include "RealPlayback.hpp"

#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "testkit/GstPlayback.hpp"

#include <gst/gst.h>

#include <cstdio>
#include <filesystem>
#include <iostream>

namespace telvora::tool {
namespace {

// When a view is shown the output sees it at its next look at the views
// (every 40 ms) and draws it on the next frame: the snapshot waits for both.
constexpr auto kViewSettles = std::chrono::milliseconds(250);
// The delay for adStarted and breakEnded snapshots, so each picture is taken a second into what
// follows the event.
constexpr auto kAfterEvent = std::chrono::seconds(1);

// Zero-padded to five characters with one decimal, e.g. 12.34 gives "012.3", so file names sort in
// session order up to 999.9 seconds.
std::string secondsName(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%05.1f", seconds);
  return text;
}

}  // namespace

struct RealPlayback::Impl {
  std::shared_ptr<gst::VideoOutput> output;
  std::optional<std::filesystem::path> dir;
  // Lives exactly as long as Impl; a scheduled snapshot holds only a weak_ptr to it, so once
  // RealPlayback is destroyed the lock fails and the callback returns without touching impl_.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

RealPlayback::RealPlayback(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RealPlayback::~RealPlayback() = default;

bool RealPlayback::available(std::string* why) {
  GError* error = nullptr;
  // gst_init_check reports failure through GError instead of aborting as gst_init would, so the
  // tool can say why and carry on without real playback.
  if (!gst_init_check(nullptr, nullptr, &error)) {
    if (why) *why = error ? error->message : "GStreamer cannot be initialised";
    if (error) g_error_free(error);
    return false;
  }
  // Looked up by factory name; the first one missing ends the check and is named in `why`, and
  // each factory found has its reference dropped at once.
  for (const char* element : {"playbin3", "appsink", "avdec_h264", "hlsdemux2", "qtdemux"}) {
    GstElementFactory* factory = gst_element_factory_find(element);
    if (!factory) {
      if (why) *why = std::string("the GStreamer element ") + element + " is missing";
      return false;
    }
    gst_object_unref(factory);
  }
  return true;
}

std::unique_ptr<RealPlayback> RealPlayback::make(const RealPlaybackOptions& options,
                                                 std::string& error) {
  auto impl = std::make_unique<Impl>();
  gst::VideoOutputOptions output;
  if (options.window) {
    if (!gst::VideoOutput::displayAvailable()) {
      error = "--window: no X display to open a window on ($DISPLAY)";
      return nullptr;
    }
    output.target = gst::VideoOutputOptions::Target::window;
  }
  if (options.snapshotsDir) {
    std::error_code failure;
    std::filesystem::create_directories(*options.snapshotsDir, failure);
    if (failure) {
      error = "--snapshots: cannot make " + *options.snapshotsDir + ": " + failure.message();
      return nullptr;
    }
    impl->dir = std::filesystem::path(*options.snapshotsDir);
  }
  impl->output = gst::VideoOutput::create(output);
  return std::unique_ptr<RealPlayback>(new RealPlayback(std::move(impl)));
}

testkit::PlaybackFactory RealPlayback::factory() const {
  return testkit::gstPlayback(impl_->output);
}

void RealPlayback::onEvent(const nlohmann::ordered_json& event) {
  if (!impl_->dir) return;
  const std::string kind = event["event"];
  std::chrono::milliseconds delay{};
  std::string name = secondsName(event["t"].get<double>()) + "-" + kind;
  if (kind == "viewShown") {
    delay = kViewSettles;
    name += "-" + event["view"].get<std::string>();
  } else if (kind == "adStarted" || kind == "breakEnded") {
    delay = kAfterEvent;
  } else {
    return;
  }
  const std::string path = (*impl_->dir / (name + ".png")).string();
  // Capturing `this` relies on the alive check below, since the callback can run after onEvent's
  // caller has moved on.
  RunLoop::main().asyncAfter(delay, [this, path, alive = std::weak_ptr<bool>(impl_->alive)] {
    if (!alive.lock()) return;
    if (impl_->output->snapshot(path)) {
      written_.push_back(path);
      std::cout << "  snapshot: " << path << std::endl;
    }
  });
}

}  // namespace telvora::tool
