/*
 * Passes each VideoOutput call on to a VideoOutputImpl built from the same options, checking the
 * main queue where views are drawn; displayAvailable instead tests for an X display by opening a
 * window sink.
 */
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/MainQueue.hpp>

#include "VideoOutputImpl.hpp"

#include <cstdlib>

namespace telvora::gst {

std::shared_ptr<VideoOutput> VideoOutput::create(VideoOutputOptions options) {
  return std::shared_ptr<VideoOutput>(new VideoOutput(options));
}

VideoOutput::VideoOutput(VideoOutputOptions options)
    : options_(options), impl_(std::make_unique<VideoOutputImpl>(options)) {}

VideoOutput::~VideoOutput() = default;

void VideoOutput::drawViews(std::shared_ptr<View> root) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  impl_->drawViews(std::move(root));
}

bool VideoOutput::snapshot(const std::string& path) const {
  return impl_->snapshot(path);
}

// Opening a window sink's display is the test: READY opens it.
bool VideoOutput::displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  // An unset or empty DISPLAY fails here, before any element is made.
  if (!display || !*display || !initialiseGstreamer()) return false;
  GstElement* sink = makeElement("ximagesink");
  if (!sink) return false;
  // Sinks the floating reference so the unref below frees the element.
  gst_object_ref_sink(sink);
  const bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
  // Back to NULL before the unref, so the display opened above is closed again.
  gst_element_set_state(sink, GST_STATE_NULL);
  gst_object_unref(sink);
  return opened;
}

}  // namespace telvora::gst
