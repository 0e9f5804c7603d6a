/*
 * Plays content through a playbin3 pipeline whose video and audio sinks come from the shared video
 * output, and reports position, rate, end and failure on the main queue. The bus sync handler and
 * a pad probe run on GStreamer threads, where they only post closures holding weak pointers, so a
 * closure that runs after the impl is gone does nothing. `load()` resets per-item state and
 * prerolls to PAUSED, the first ASYNC_DONE afterwards decides whether the stream is live, EOS
 * marks the end, and an error posts a failed-to-play notification for the current item. Every
 * change of state ends in `updateRate()`, the one place rate observers are told.
 */
#include "GstContentPlayerImpl.hpp"

#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/NotificationCenter.hpp>

#include <algorithm>
#include <any>
#include <cmath>
#include <limits>

namespace telvora::gst {
namespace {

// GStreamer times are nanoseconds: 1500000000 gives 1.5 seconds.
double secondsOf(gint64 time) {
  return static_cast<double>(time) / GST_SECOND;
}

}  // namespace

// The item the player plays: it answers from the pipeline while the player
// is there and this is still its item.
class GstPlayerItem final : public PlayerItem {
 public:
  explicit GstPlayerItem(std::weak_ptr<GstContentPlayerImpl> player) : player_(std::move(player)) {}

  std::vector<TimeRange> seekableTimeRanges() const override {
    const auto player = player_.lock();
    // An item replaced by a later `load()` answers an empty list here, even while the player still
    // lives.
    return player && player->currentItem().get() == this ? player->seekableTimeRanges()
                                                         : std::vector<TimeRange>{};
  }
  double currentTime() const override {
    const auto player = player_.lock();
    return player && player->currentItem().get() == this ? player->currentTime()
                                                         : std::numeric_limits<double>::quiet_NaN();
  }

 private:
  // Weak, so an item the host keeps does not keep the player and its pipeline alive.
  std::weak_ptr<GstContentPlayerImpl> player_;
};

// The result of `initialiseGstreamer()` is not checked; a null `playbin_` makes `load()` report a
// failure and the other methods do nothing.
GstContentPlayerImpl::GstContentPlayerImpl(std::shared_ptr<VideoOutput> output, GstElement* playbin)
    : output_(std::move(output)) {
  initialiseGstreamer();
  playbin_ = playbin ? playbin : makeElement("playbin3", "content");
  // Sinks a floating reference from `makeElement` or adds one to a host's playbin;
  // `releasePipeline()` drops it in the destructor.
  if (playbin_) gst_object_ref_sink(playbin_);
}

void GstContentPlayerImpl::attach() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_) return;
  GstElement* sink = nullptr;
  input_ = output_->impl().addInput(&sink);
  // The rate a player plays at is in the segments that reach its sink. The
  // probe runs on the streaming thread: it reads the event and posts.
  GstPad* pad = gst_element_get_static_pad(sink, "sink");
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
          const GstSegment* segment = nullptr;
          gst_event_parse_segment(event, &segment);
          // The effective rate, e.g. a segment of rate 2 with applied rate 1 gives 2.
          const double rate = segment->rate * segment->applied_rate;
          RunLoop::main().async(
              [weak = *static_cast<std::weak_ptr<GstContentPlayerImpl>*>(data), rate] {
                if (const auto self = weak.lock()) self->segmentRateSeen(rate);
              });
        }
        return GST_PAD_PROBE_OK;
      },
      new std::weak_ptr<GstContentPlayerImpl>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<GstContentPlayerImpl>*>(data); });
  // Drops only the reference `gst_element_get_static_pad` gave; the probe stays on the pad.
  gst_object_unref(pad);
  g_object_set(playbin_, "video-sink", sink, "audio-sink", output_->impl().makeAudioSink(),
               nullptr);
  output_->impl().setMainInput(input_);

  GstBus* bus = gst_element_get_bus(playbin_);
  // The handler runs on whichever thread posts; `releasePipeline()` removes it, and the notify
  // then frees this weak pointer.
  gst_bus_set_sync_handler(
      bus, &GstContentPlayerImpl::onBusMessage,
      new std::weak_ptr<GstContentPlayerImpl>(weak_from_this()),
      [](gpointer data) { delete static_cast<std::weak_ptr<GstContentPlayerImpl>*>(data); });
  gst_object_unref(bus);
}

// Timers are invalidated so no tick still queued can read a destroyed player.
GstContentPlayerImpl::~GstContentPlayerImpl() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  for (auto& [token, timer] : timeObservers_)
    timer.invalidate();
  if (!playbin_) return;
  releasePipeline(playbin_);
  output_->impl().removeInput(input_);
}

// On GStreamer's threads (the bus is read synchronously by whichever thread
// posts to it): touches no field, only copies what the main queue needs out
// of the message, and posts.
GstBusSyncReply GstContentPlayerImpl::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  // Copied so each posted closure owns its own pointer, independent of the one the destroy notify
  // frees.
  const std::weak_ptr<GstContentPlayerImpl> weak =
      *static_cast<std::weak_ptr<GstContentPlayerImpl>*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      // The error text is taken out here, because the message is unreffed before the main queue
      // runs.
      RunLoop::main().async([weak, text = describeError(message)]() mutable {
        if (const auto self = weak.lock()) self->failed(std::move(text));
      });
      break;
    case GST_MESSAGE_EOS:
      RunLoop::main().async([weak] {
        if (const auto self = weak.lock()) self->reachedEnd();
      });
      break;
    // Also posted after a flushing seek; `prerolled()` acts only on the first after a load.
    case GST_MESSAGE_ASYNC_DONE:
      RunLoop::main().async([weak] {
        if (const auto self = weak.lock()) self->prerolled();
      });
      break;
    case GST_MESSAGE_STATE_CHANGED:
      // The pipeline's own changes, which a host may also make through playbin().
      if (!GST_IS_PIPELINE(GST_MESSAGE_SRC(message))) break;
      RunLoop::main().async([weak] {
        if (const auto self = weak.lock()) self->updateRate();
      });
      break;
    default:
      break;
  }
  // Returning GST_BUS_DROP leaves the message to this handler, so it is unreffed here and nothing
  // is queued on the bus.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void GstContentPlayerImpl::load(const std::string& uri) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_) {
    // Nothing can play it: the host hears so as it would of any failure.
    item_ = std::make_shared<GstPlayerItem>(weak_from_this());
    failed_ = false;
    RunLoop::main().async([weak = weak_from_this()] {
      if (const auto self = weak.lock())
        self->failed("GStreamer has no playbin3 here (gstreamer1.0-plugins-base is missing)");
    });
    return;
  }
  // playbin takes a new uri only at READY or below.
  gst_element_set_state(playbin_, GST_STATE_READY);
  g_object_set(playbin_, "uri", uri.c_str(), nullptr);
  item_ = std::make_shared<GstPlayerItem>(weak_from_this());
  // Cleared so the next ASYNC_DONE measures the new stream.
  live_.reset();
  ended_ = false;
  failed_ = false;
  // Back to normal speed until a segment of the new stream reports its rate.
  segmentRate_ = 1;
  // Prerolled and held until play().
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
  // The target is now PAUSED, so observers hear a rate of 0 if it was playing.
  updateRate();
}

void GstContentPlayerImpl::prerolled() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!item_ || live_) return;
  gint64 duration = -1;
  // A failed duration query or a duration of zero or less counts as live, e.g. a stream that
  // reports no duration.
  live_ = !gst_element_query_duration(playbin_, GST_FORMAT_TIME, &duration) || duration <= 0;
}

void GstContentPlayerImpl::seek(double seconds) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // With a range from 10 s lasting 30 s, seeking to 50 goes to 40 and seeking to 5 goes to 10;
  // with no range, negative times become 0.
  if (!playbin_ || !item_ || failed_ || std::isnan(seconds)) return;
  const std::vector<TimeRange> ranges = seekableTimeRanges();
  if (!ranges.empty()) {
    seconds =
        std::clamp(seconds, ranges.front().start, ranges.back().start + ranges.back().duration);
  }
  seconds = std::max(0.0, seconds);
  // Cleared so `play()` works again after a seek from the end.
  ended_ = false;
  gst_element_seek_simple(playbin_, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                          static_cast<gint64>(seconds * GST_SECOND));
  updateRate();
}

ContentPlayer::TimeObserverToken GstContentPlayerImpl::addPeriodicTimeObserver(
    MediaTime interval, RunLoop& queue, ContentPlayer::TimeObserverBlock block) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Time and rate tokens share one counter, so ids never collide between the two maps.
  const std::uint64_t id = ++lastToken_;
  // Intervals under a millisecond, including zero or negative ones, become 1 ms.
  const ClockDuration every =
      std::max<ClockDuration>(fromSeconds(interval.seconds()), std::chrono::milliseconds(1));
  timeObservers_[id] =
      queue.scheduleTimer(every, true, [weak = weak_from_this(), block = std::move(block)] {
        // The block gets NaN while the position is unknown.
        if (const auto self = weak.lock()) block(self->currentTime());
      });
  return {id};
}

void GstContentPlayerImpl::removeTimeObserver(ContentPlayer::TimeObserverToken token) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const auto found = timeObservers_.find(token.id);
  // An unknown or already removed token is ignored.
  if (found == timeObservers_.end()) return;
  found->second.invalidate();
  timeObservers_.erase(found);
}

std::shared_ptr<PlayerItem> GstContentPlayerImpl::currentItem() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  return item_;
}

void GstContentPlayerImpl::pause() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_ || !item_) return;
  gst_element_set_state(playbin_, GST_STATE_PAUSED);
  updateRate();
}

void GstContentPlayerImpl::play() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_ || !item_ || ended_ || failed_) return;
  if (live()) {
    // After a pause longer than the window the position is gone from the
    // stream: the pipeline would play on from there without a word. Start
    // again from the live edge.
    const std::vector<TimeRange> ranges = seekableTimeRanges();
    const double now = currentTime();
    // A window starting at 100 s and lasting 30 s with the position at 80 seeks to 130.
    if (!ranges.empty() && std::isfinite(now) && now < ranges.back().start) {
      gst_element_seek_simple(
          playbin_, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH,
          static_cast<gint64>((ranges.back().start + ranges.back().duration) * GST_SECOND));
    }
  }
  gst_element_set_state(playbin_, GST_STATE_PLAYING);
  updateRate();
}

float GstContentPlayerImpl::volume() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Without a pipeline, full volume is reported.
  if (!playbin_) return 1;
  gdouble volume = 1;
  g_object_get(playbin_, "volume", &volume, nullptr);
  return static_cast<float>(volume);
}

void GstContentPlayerImpl::setVolume(float volume) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_ || std::isnan(volume)) return;
  // 1.5 becomes 1 and -0.2 becomes 0.
  g_object_set(playbin_, "volume", static_cast<gdouble>(std::clamp(volume, 0.0f, 1.0f)), nullptr);
}

ContentPlayer::RateObserverToken GstContentPlayerImpl::addRateObserver(
    ContentPlayer::RateObserverBlock block) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  const std::uint64_t id = ++lastToken_;
  // The block is not called with the current rate; it hears only later changes.
  rateObservers_[id] = std::move(block);
  return {id};
}

void GstContentPlayerImpl::removeRateObserver(ContentPlayer::RateObserverToken token) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  rateObservers_.erase(token.id);
}

double GstContentPlayerImpl::currentTime() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  gint64 position = 0;
  // NaN when there is no pipeline or item, the query fails, or the position is negative.
  if (!playbin_ || !item_ || !gst_element_query_position(playbin_, GST_FORMAT_TIME, &position) ||
      position < 0) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return secondsOf(position);
}

std::vector<TimeRange> GstContentPlayerImpl::seekableTimeRanges() const {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_ || !item_) return {};
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_TIME);
  std::vector<TimeRange> ranges;
  if (gst_element_query(playbin_, query)) {
    gboolean seekable = FALSE;
    gint64 start = -1;
    gint64 end = -1;
    gst_query_parse_seeking(query, nullptr, &seekable, &start, &end);
    // At most one range: start 0 and end 60 s give one range from 0 lasting 60 s; a non-seekable
    // or empty window gives none.
    if (seekable && start >= 0 && end > start) {
      ranges.push_back({secondsOf(start), secondsOf(end - start)});
    }
  }
  gst_query_unref(query);
  return ranges;
}

void GstContentPlayerImpl::failed(std::string description) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Reports once per item, and never without one.
  if (failed_ || !item_) return;
  // A notification observer may drop the last outside reference to this player during `post()`.
  const std::shared_ptr<GstContentPlayerImpl> keepAlive = shared_from_this();
  failed_ = true;
  if (playbin_) gst_element_set_state(playbin_, GST_STATE_PAUSED);
  // Kept so the notification's object stays valid and can be compared after `post()`.
  const std::shared_ptr<GstPlayerItem> item = item_;
  UserInfo info;
  info.emplace(std::string(ContentPlayer::failedToPlayToEndTimeErrorKey),
               std::any(std::move(description)));
  NotificationCenter::defaultCenter().post(ContentPlayer::failedToPlayToEndTimeNotification,
                                           static_cast<const PlayerItem*>(item.get()),
                                           std::move(info));
  // If an observer loaded a new item during `post()`, `load()` has already updated the rate.
  if (item_ == item) updateRate();
}

void GstContentPlayerImpl::reachedEnd() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // An end after a failure is not reported as an end.
  if (!item_ || failed_) return;
  ended_ = true;
  updateRate();
}

void GstContentPlayerImpl::segmentRateSeen(double rate) {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  // Rejects zero, negative (reverse play), NaN and infinite rates; `segmentRate_` keeps its last
  // value.
  if (!(rate > 0) || !std::isfinite(rate)) return;
  segmentRate_ = rate;
  updateRate();
}

void GstContentPlayerImpl::updateRate() {
  TELVORA_DCHECK_ON_MAIN_QUEUE();
  if (!playbin_) return;
  // GStreamer threads change the state, so it is read under the object lock; the target, not the
  // current state, counts, so a requested PLAYING reports a rate at once.
  GST_OBJECT_LOCK(playbin_);
  const GstState target = GST_STATE_TARGET(playbin_);
  GST_OBJECT_UNLOCK(playbin_);
  const float now = target == GST_STATE_PLAYING && item_ && !ended_ && !failed_
                        ? static_cast<float>(segmentRate_)
                        : 0.0f;
  // Observers hear only real changes.
  if (now == rate_) return;
  const float old = rate_;
  rate_ = now;
  // A copy: an observer may add or remove observers.
  const auto observers = rateObservers_;
  for (const auto& [token, block] : observers) {
    // An observer removed by an earlier one in this round is skipped; one added waits for the next
    // change.
    if (rateObservers_.contains(token)) block(old, now);
  }
}

}  // namespace telvora::gst
