#include "GstAdMedia.hpp"

#include "MediaFileChoice.hpp"

#include <telvora/platform/MainQueue.hpp>

namespace telvora::gst {
namespace {

using Weak = std::weak_ptr<GstAdMedia*>;

// The VAST error code of a pipeline error: the file was not there (401), or
// it could not be shown (405). A file whose declared type the pipeline
// decodes is not one of an unsupported type (403) when it turns out not to
// read.
int vastErrorCode(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  const bool notFound =
      error && error->domain == GST_RESOURCE_ERROR &&
      (error->code == GST_RESOURCE_ERROR_NOT_FOUND || error->code == GST_RESOURCE_ERROR_OPEN_READ);
  if (error) g_error_free(error);
  return notFound ? 401 : 405;
}

}  // namespace

GstAdMedia::GstAdMedia(std::shared_ptr<VideoOutput> output, const AdMediaFile* file)
    : output_(std::move(output)),
      url_(file ? file->url : std::string()),
      decodable_(file != nullptr),
      self_(std::make_shared<GstAdMedia*>(this)) {}

GstAdMedia::~GstAdMedia() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  tearDown();
}

void GstAdMedia::prepare(Callbacks callbacks) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  callbacks_ = std::move(callbacks);
  if (!decodable_) {
    RunLoop::main().async([weak = Weak(self_)] {
      if (const auto self = weak.lock())
        (*self)->fail(403,
                      "the ad has no media file this player plays (progressive, of a type it "
                      "decodes, or an HLS playlist)");
    });
    return;
  }
  // playbin, not playbin3. With GStreamer 1.22, a playbin3 (decodebin3)
  // that has played a short progressive MP4 now and then crashes inside
  // GStreamer's playback plugin when it is set to NULL once the ad is over:
  // in 8 whole sessions of 30 and 3 runs of the ad SDK's suite in 40 (once
  // after its picture had stood still), where playbin failed in none of 30
  // of each. Earlier, playbin3 was also seen to lose a clip's end of stream
  // about once in fifteen.
  playbin_ = makeElement("playbin");
  if (!playbin_) {
    RunLoop::main().async([weak = Weak(self_)] {
      if (const auto self = weak.lock())
        (*self)->fail(405,
                      "no playbin: GStreamer is incomplete (gstreamer1.0-plugins-base is missing)");
    });
    return;
  }
  gst_object_ref_sink(playbin_);
  GstElement* sink = nullptr;
  input_ = output_->impl().addInput(&sink);
  g_object_set(playbin_, "uri", url_.c_str(), "video-sink", sink, "audio-sink",
               output_->impl().makeAudioSink(), nullptr);
  GstBus* bus = gst_element_get_bus(playbin_);
  gst_bus_set_sync_handler(bus, &GstAdMedia::onBusMessage, new Weak(self_),
                           [](gpointer data) { delete static_cast<Weak*>(data); });
  gst_object_unref(bus);
  prepareTimer_ = RunLoop::main().scheduleTimer(kPrepareTimeout, false, [weak = Weak(self_)] {
    if (const auto self = weak.lock())
      (*self)->fail(
          402, "the media file did not load within " +
                   std::to_string(
                       std::chrono::duration_cast<std::chrono::seconds>(kPrepareTimeout).count()) +
                   " s");
  });
  // Prerolled: the first frame decoded and held until play(). An HLS
  // playlist goes the same way: the playbin's HLS demuxer fetches it and
  // its first segment, and its duration (the playlist's) is known then.
  if (gst_element_set_state(playbin_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    RunLoop::main().async([weak = Weak(self_)] {
      if (const auto self = weak.lock()) (*self)->fail(405, "the media pipeline would not start");
    });
  }
}

// On GStreamer's threads (whichever posts to the bus): touches no field of
// the media, only copies what matters out of the message and posts it.
GstBusSyncReply GstAdMedia::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  const Weak weak = *static_cast<Weak*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      RunLoop::main().async(
          [weak, code = vastErrorCode(message), text = describeError(message)]() mutable {
            if (const auto self = weak.lock()) (*self)->fail(code, std::move(text));
          });
      break;
    case GST_MESSAGE_EOS:
      RunLoop::main().async([weak] {
        if (const auto self = weak.lock()) (*self)->finished();
      });
      break;
    case GST_MESSAGE_ASYNC_DONE:
      RunLoop::main().async([weak] {
        if (const auto self = weak.lock()) (*self)->prerolled();
      });
      break;
    default:
      break;
  }
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void GstAdMedia::prerolled() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (ready_ || over_) return;
  ready_ = true;
  prepareTimer_.invalidate();
  gint64 length = -1;
  if (gst_element_query_duration(playbin_, GST_FORMAT_TIME, &length) && length > 0) {
    duration_ = std::chrono::duration_cast<ClockDuration>(std::chrono::nanoseconds(length));
  }
  if (const auto ready = callbacks_.ready) ready();  // a copy: the call may drop this media
}

void GstAdMedia::play() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!ready_ || over_) return;
  output_->impl().show(input_);
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
  // A picture that stops moving (the media file's server went quiet) must not
  // hold the break, and the content under it, for ever.
  progressAt_ = RunLoop::main().now();
  progressPosition_ = position();
  stallTimer_ = RunLoop::main().scheduleTimer(kStallCheck, true, [weak = Weak(self_)] {
    if (const auto self = weak.lock()) (*self)->checkProgress();
  });
}

void GstAdMedia::pause() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!ready_ || over_) return;
  stallTimer_.invalidate();
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
}

void GstAdMedia::checkProgress() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const ClockDuration now = RunLoop::main().now();
  const ClockDuration at = position();
  if (at != progressPosition_) {
    progressPosition_ = at;
    progressAt_ = now;
    return;
  }
  if (now - progressAt_ >= kStallTimeout) {
    fail(402, "the media file stalled for " +
                  std::to_string(
                      std::chrono::duration_cast<std::chrono::seconds>(kStallTimeout).count()) +
                  " s");
  }
}

void GstAdMedia::stop() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (over_) return;
  over_ = true;
  position();  // keeps where it was
  tearDown();
}

ClockDuration GstAdMedia::position() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  gint64 at = -1;
  if (playbin_ && !over_ && gst_element_query_position(playbin_, GST_FORMAT_TIME, &at) && at >= 0) {
    lastPosition_ = std::chrono::duration_cast<ClockDuration>(std::chrono::nanoseconds(at));
  }
  return lastPosition_;
}

void GstAdMedia::fail(int vastErrorCode, std::string message) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (over_) return;
  over_ = true;
  tearDown();
  if (const auto failed = callbacks_.failed) failed(vastErrorCode, std::move(message));
}

void GstAdMedia::finished() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (over_ || !ready_) return;
  position();
  if (duration_ && lastPosition_ < *duration_) lastPosition_ = *duration_;
  if (const auto ended = callbacks_.ended) ended();
}

void GstAdMedia::tearDown() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  prepareTimer_.invalidate();
  stallTimer_.invalidate();
  self_.reset();  // no task posted before now finds this media
  if (!playbin_) return;
  releasePipeline(playbin_);
  playbin_ = nullptr;
  output_->impl().removeInput(input_);
}

AdMediaFactory gstAdMediaFactory(std::shared_ptr<VideoOutput> output) {
  return
      [output](const LinearAd& ad, const AdsRenderingSettings&,
               const std::shared_ptr<AdDisplayContainer>& container) -> std::unique_ptr<AdMedia> {
        const std::shared_ptr<View> view = container ? container->adContainer() : nullptr;
        const AdMediaFile* file =
            chooseMediaFile(ad, view ? view->frame.width : 0, view ? view->frame.height : 0);
        return std::make_unique<GstAdMedia>(output, file);
      };
}

}  // namespace telvora::gst
