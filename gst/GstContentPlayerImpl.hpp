#pragma once

#include <telvora/gst/GstContentPlayer.hpp>
#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/MainQueue.hpp>
#include <telvora/platform/RunLoop.hpp>

#include "GstSupport.hpp"
#include "VideoOutputImpl.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvora::gst {

class GstPlayerItem;

// The works of GstContentPlayer; see there. Its pipeline's bus is read by a
// sync handler on GStreamer's threads, and the segments reaching its sink by
// a probe on the streaming thread: both only post what matters to the main
// queue and touch no field. Everything else runs on the main queue (checked
// at each entry).
class GstContentPlayerImpl : public std::enable_shared_from_this<GstContentPlayerImpl> {
 public:
  GstContentPlayerImpl(std::shared_ptr<VideoOutput> output, GstElement* playbin);
  ~GstContentPlayerImpl();
  // After the impl is owned by a shared_ptr: the bus and the sink's events.
  void attach();

  void load(const std::string& uri);
  void seek(double seconds);
  bool ended() const {
    TELVORA_DCHECK_ON_MAIN_QUEUE();
    return ended_;
  }
  // Set when made; the element itself is thread-safe.
  GstElement* playbin() const { return playbin_; }

  ContentPlayer::TimeObserverToken addPeriodicTimeObserver(MediaTime interval, RunLoop& queue,
                                                           ContentPlayer::TimeObserverBlock block);
  void removeTimeObserver(ContentPlayer::TimeObserverToken token);
  std::shared_ptr<PlayerItem> currentItem() const;
  void pause();
  void play();
  float volume() const;
  void setVolume(float volume);
  float rate() const {
    TELVORA_DCHECK_ON_MAIN_QUEUE();
    return rate_;
  }
  ContentPlayer::RateObserverToken addRateObserver(ContentPlayer::RateObserverBlock block);
  void removeRateObserver(ContentPlayer::RateObserverToken token);

  double currentTime() const;
  std::vector<TimeRange> seekableTimeRanges() const;

 private:
  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer self);
  void failed(std::string description);
  void reachedEnd();
  void prerolled();
  void segmentRateSeen(double rate);
  // The rate from what the pipeline is headed for: the segment's rate while
  // it goes to PLAYING, else 0; observers hear every change.
  void updateRate();
  bool live() const { return live_.value_or(false); }

  // Set when made and attached.
  std::shared_ptr<VideoOutput> output_;
  GstElement* playbin_ = nullptr;
  VideoOutputImpl::InputId input_ = 0;
  // Main queue.
  std::shared_ptr<GstPlayerItem> item_;
  std::optional<bool> live_;  // known once the item has prerolled
  bool ended_ = false;
  bool failed_ = false;
  float rate_ = 0;
  double segmentRate_ = 1;
  std::uint64_t lastToken_ = 0;
  std::map<std::uint64_t, Timer> timeObservers_;
  std::map<std::uint64_t, ContentPlayer::RateObserverBlock> rateObservers_;
};

}  // namespace telvora::gst
