#include "VideoOutputImpl.hpp"

#include "OverlayPainter.hpp"

#include <telvora/platform/MainQueue.hpp>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <gst/video/videooverlay.h>

#include <cairo.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace telvora::gst {
namespace {

constexpr auto kViewPollInterval = std::chrono::milliseconds(40);

// The rows of an ARGB32 cairo surface as a buffer an overlay rectangle
// takes: the same premultiplied BGRA bytes, tightly packed.
GstBuffer* overlayPixels(cairo_surface_t* surface, int x, int y, int width, int height) {
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  GstBuffer* buffer =
      gst_buffer_new_allocate(nullptr, static_cast<gsize>(width) * height * 4, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  for (int row = 0; row < height; ++row) {
    std::memcpy(map.data + static_cast<std::size_t>(row) * width * 4,
                data + static_cast<std::size_t>(y + row) * stride + static_cast<std::size_t>(x) * 4,
                static_cast<std::size_t>(width) * 4);
  }
  gst_buffer_unmap(buffer, &map);
  gst_buffer_add_video_meta(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                            GST_VIDEO_OVERLAY_COMPOSITION_FORMAT_RGB, static_cast<guint>(width),
                            static_cast<guint>(height));
  return buffer;
}

// The smallest rectangle holding every pixel that is not fully transparent;
// false when there is none.
bool paintedBounds(cairo_surface_t* surface, int& left, int& top, int& right, int& bottom) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  left = width;
  top = height;
  right = -1;
  bottom = -1;
  for (int y = 0; y < height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      if ((row[x] >> 24) == 0) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right >= 0;
}

// `overlay` with each place of an ad's picture painted black instead.
OverlaySnapshot withoutAdPicture(const OverlaySnapshot& overlay) {
  OverlaySnapshot dark = overlay;
  for (OverlayItem& item : dark.items) {
    if (item.kind != OverlayItem::Kind::adPicture) continue;
    item.kind = OverlayItem::Kind::box;
    item.background = Color::black();
  }
  return dark;
}

}  // namespace

VideoOutputImpl::VideoOutputImpl(const VideoOutputOptions& options) : options_(options) {
  link_->output = this;
  initialiseGstreamer();
  if (options_.target == VideoOutputOptions::Target::headless) return;
  display_ = gst_pipeline_new("telvora-display");
  displaySource_ = makeElement("appsrc", "frames");
  GstElement* convert = makeElement("videoconvert");
  GstElement* scale = makeElement("videoscale");
  GstElement* sink = makeElement("autovideosink", "window");
  if (!display_ || !displaySource_ || !convert || !scale || !sink) {
    for (GstElement* element : {displaySource_, convert, scale, sink})
      if (element) gst_object_unref(gst_object_ref_sink(element));
    if (display_) gst_object_unref(display_);
    display_ = nullptr;
    displaySource_ = nullptr;
    return;
  }
  // Frames come already timed by the players' sinks: show each at once, and
  // drop the oldest rather than queue when the window is slow.
  g_object_set(displaySource_, "is-live", TRUE, "format", GST_FORMAT_TIME, "max-buffers",
               guint64{2}, "leaky-type", 2 /* downstream: drop the oldest */, nullptr);
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add_many(GST_BIN(display_), displaySource_, convert, scale, sink, nullptr);
  gst_element_link_many(displaySource_, convert, scale, sink, nullptr);
  if (options_.target == VideoOutputOptions::Target::hostWindow) {
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(display_));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus*, GstMessage* message, gpointer handle) -> GstBusSyncReply {
          if (!gst_is_video_overlay_prepare_window_handle_message(message)) return GST_BUS_PASS;
          gst_video_overlay_set_window_handle(GST_VIDEO_OVERLAY(GST_MESSAGE_SRC(message)),
                                              reinterpret_cast<guintptr>(handle));
          gst_message_unref(message);
          return GST_BUS_DROP;
        },
        reinterpret_cast<gpointer>(options_.windowHandle), nullptr);
    gst_object_unref(bus);
  }
  gst_element_set_state(display_, GST_STATE_PLAYING);
}

VideoOutputImpl::~VideoOutputImpl() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  viewTimer_.invalidate();
  // No callback reaches this output any more; one under way finishes first.
  {
    MutexLock lock(link_->mutex);
    link_->output = nullptr;
  }
  if (display_) {
    gst_element_set_state(display_, GST_STATE_NULL);
    gst_object_unref(display_);
  }
  MutexLock lock(mutex_);
  if (composition_) gst_video_overlay_composition_unref(composition_);
}

namespace {

struct InputContext {
  std::shared_ptr<VideoOutputImpl::Link> link;
  VideoOutputImpl::InputId id;
};

}  // namespace

VideoOutputImpl::InputId VideoOutputImpl::addInput(GstElement** sink) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  InputId id = 0;
  {
    MutexLock lock(mutex_);
    id = nextInput_++;
  }
  GstElement* appsink = makeElement("appsink");
  // Frames at the moment they are due, never queued: a late one is dropped
  // by the sink as a display would.
  g_object_set(appsink, "sync", TRUE, "max-buffers", 1u, "drop", TRUE, "enable-last-sample", FALSE,
               nullptr);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
    return onSample(GST_ELEMENT(sink), data);
  };
  callbacks.new_preroll = [](GstAppSink* sink, gpointer data) {
    return onPreroll(GST_ELEMENT(sink), data);
  };
  gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, new InputContext{link_, id},
                             [](gpointer data) { delete static_cast<InputContext*>(data); });
  *sink = appsink;
  return id;
}

void VideoOutputImpl::removeInput(InputId input) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  hide(input);
  MutexLock lock(mutex_);
  lastFrames_.erase(input);
  if (main_ == input) main_ = 0;
}

void VideoOutputImpl::show(InputId input) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  MutexLock lock(mutex_);
  if (shown_ == input) return;
  // Where the ad's picture goes, the overlay shows it only while an ad's
  // picture is on screen: drawn again for the new input.
  const bool adPictureBefore = shown_ != main_;
  shown_ = input;
  firstPending_ = true;
  if ((shown_ != main_) != adPictureBefore && composition_) {
    gst_video_overlay_composition_unref(composition_);
    composition_ = nullptr;
  }
  const auto found = lastFrames_.find(input);
  if (found != lastFrames_.end() && found->second) {
    presentLocked(found->second.get());
    firstPending_ = false;
    if (frameListener_) frameListener_(input, true);
  }
}

void VideoOutputImpl::setMainInput(InputId input) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  {
    MutexLock lock(mutex_);
    main_ = input;
  }
  show(input);
}

void VideoOutputImpl::hide(InputId input) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  InputId main = 0;
  {
    MutexLock lock(mutex_);
    if (shown_ != input) return;
    main = main_;
  }
  show(main);
}

VideoOutputImpl::InputId VideoOutputImpl::shown() const {
  MutexLock lock(mutex_);
  return shown_;
}

GstElement* VideoOutputImpl::makeAudioSink() const {
  if (options_.audio) {
    if (GstElement* sink = makeElement("autoaudiosink")) return sink;
  }
  GstElement* sink = makeElement("fakesink");
  g_object_set(sink, "sync", TRUE, nullptr);
  return sink;
}

GstFlowReturn VideoOutputImpl::onSample(GstElement* sink, gpointer data) {
  return deliver(gst_app_sink_pull_sample(GST_APP_SINK(sink)), data);
}

// A prerolled frame is the picture a paused player shows: kept as its last.
GstFlowReturn VideoOutputImpl::onPreroll(GstElement* sink, gpointer data) {
  return deliver(gst_app_sink_pull_preroll(GST_APP_SINK(sink)), data);
}

// Hands a sink's frame to the output, if the output is still there.
GstFlowReturn VideoOutputImpl::deliver(GstSample* sample, gpointer data) {
  if (!sample) return GST_FLOW_EOS;
  const auto* context = static_cast<InputContext*>(data);
  {
    MutexLock lock(context->link->mutex);
    if (context->link->output) context->link->output->frameArrived(context->id, sample);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

void VideoOutputImpl::frameArrived(InputId input, GstSample* sample) {
  MutexLock lock(mutex_);
  lastFrames_[input] = SampleRef(gst_sample_ref(sample));
  if (input != shown_) return;
  presentLocked(sample);
  const bool first = firstPending_;
  firstPending_ = false;
  if (frameListener_) frameListener_(input, first);
}

void VideoOutputImpl::presentLocked(GstSample* sample) {
  ++framesShown_;
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  GstVideoOverlayComposition* composition = nullptr;
  if (overlay_ && !overlay_->empty() && caps && buffer && gst_video_info_from_caps(&info, caps)) {
    composition = compositionLocked(GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info));
  }
  if (!composition) {
    onScreen_ = SampleRef(gst_sample_ref(sample));
  } else {
    // A buffer of our own: the decoder's frames may still be in use upstream.
    GstBuffer* drawn = gst_buffer_copy_deep(buffer);
    GstVideoFrame frame;
    if (gst_video_frame_map(&frame, &info, drawn, GST_MAP_READWRITE)) {
      gst_video_overlay_composition_blend(composition, &frame);
      gst_video_frame_unmap(&frame);
    }
    onScreen_ = SampleRef(gst_sample_new(drawn, caps, gst_sample_get_segment(sample), nullptr));
    gst_buffer_unref(drawn);
  }
  if (displaySource_) {
    gst_app_src_push_sample(GST_APP_SRC(displaySource_), onScreen_.get());
  }
}

// The overlay drawn once per change and frame size, cropped to what it
// paints, so each frame blends only that.
GstVideoOverlayComposition* VideoOutputImpl::compositionLocked(int width, int height) {
  if (composition_ && compositionWidth_ == width && compositionHeight_ == height) {
    return composition_;
  }
  if (composition_) gst_video_overlay_composition_unref(composition_);
  composition_ = nullptr;
  compositionWidth_ = width;
  compositionHeight_ = height;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  if (shown_ == main_) {
    // No ad picture on screen (before an ad's first frame, after its last):
    // its place stays dark, as the cover beneath it is, rather than show
    // the content through it.
    paintOverlay(cr, withoutAdPicture(*overlay_), width, height);
  } else {
    paintOverlay(cr, *overlay_, width, height);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  int left = 0, top = 0, right = 0, bottom = 0;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
      paintedBounds(surface, left, top, right, bottom)) {
    const int w = right - left + 1;
    const int h = bottom - top + 1;
    GstBuffer* pixels = overlayPixels(surface, left, top, w, h);
    GstVideoOverlayRectangle* rectangle = gst_video_overlay_rectangle_new_raw(
        pixels, left, top, static_cast<guint>(w), static_cast<guint>(h),
        GST_VIDEO_OVERLAY_FORMAT_FLAG_PREMULTIPLIED_ALPHA);
    gst_buffer_unref(pixels);
    composition_ = gst_video_overlay_composition_new(rectangle);
    gst_video_overlay_rectangle_unref(rectangle);
  }
  cairo_surface_destroy(surface);
  return composition_;
}

void VideoOutputImpl::setOverlay(std::shared_ptr<const OverlaySnapshot> overlay) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  MutexLock lock(mutex_);
  overlay_ = std::move(overlay);
  if (composition_) gst_video_overlay_composition_unref(composition_);
  composition_ = nullptr;
  // Drawn again over the last frame: a paused picture shows the views of now.
  const auto found = lastFrames_.find(shown_);
  if (found != lastFrames_.end() && found->second) presentLocked(found->second.get());
}

void VideoOutputImpl::drawViews(std::shared_ptr<View> root) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  root_ = std::move(root);
  viewTimer_.invalidate();
  if (!root_) {
    setOverlay(nullptr);
    return;
  }
  followViews();
  // The views are plain data with no change notice: a look every 40 ms
  // (a frame at 25 fps) finds each change, and costs a walk of a few views.
  viewTimer_ = RunLoop::main().scheduleTimer(kViewPollInterval, true, [this] { followViews(); });
}

void VideoOutputImpl::followViews() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!root_) return;
  OverlaySnapshot now = captureOverlay(*root_);
  {
    MutexLock lock(mutex_);
    if (overlay_ ? *overlay_ == now : now.empty()) return;
  }
  setOverlay(std::make_shared<const OverlaySnapshot>(std::move(now)));
}

bool VideoOutputImpl::snapshot(const std::string& path) const {
  SampleRef frame;
  {
    MutexLock lock(mutex_);
    if (!onScreen_) return false;
    frame = SampleRef(gst_sample_ref(onScreen_.get()));
  }
  GstCaps* png = gst_caps_new_empty_simple("image/png");
  GError* error = nullptr;
  GstSample* converted = gst_video_convert_sample(frame.get(), png, 5 * GST_SECOND, &error);
  gst_caps_unref(png);
  if (error) g_error_free(error);
  if (!converted) return false;
  SampleRef image(converted);
  GstBuffer* buffer = gst_sample_get_buffer(converted);
  GstMapInfo map;
  if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
  gst_buffer_unmap(buffer, &map);
  out.close();
  return static_cast<bool>(out);
}

void VideoOutputImpl::setFrameListener(FrameListener listener) {
  MutexLock lock(mutex_);
  frameListener_ = std::move(listener);
}

}  // namespace telvora::gst
