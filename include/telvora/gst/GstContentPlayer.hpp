#pragma once

#include <telvora/platform/ContentPlayer.hpp>

#include <memory>
#include <string>

typedef struct _GstElement GstElement;

namespace telvora::gst {

class VideoOutput;
class GstContentPlayerImpl;

// The content player over a GStreamer playbin3: what a host that plays HLS
// through GStreamer hands the session (TelvoraAVPlayer::contentPlayer).
//
// Its pictures go to `output`; its sound to the output's audio choice. Time
// observers run on the queue they are given, from its timers; the item's
// current time and seekable ranges are read from the pipeline when asked.
// For a live stream both count from the start of the stream's window at
// join, the way the pipeline reports positions; a resume after a pause that
// outlasted the window starts again from the live edge rather than outside
// it. Bus messages (errors, end of stream, state changes) reach the player
// only by being posted to the main queue: an error there posts
// ContentPlayer::failedToPlayToEndTimeNotification. With GStreamer 1.22.0,
// a live origin that stops accepting connections mid-stream can crash the
// process inside hlsdemux2 before that error comes (docs/architecture.md).
//
// Made, used and dropped on the main queue.
class GstContentPlayer final : public ContentPlayer {
 public:
  // `playbin`: a playbin3 the host made and may have set up (it is taken
  // over: its video sink becomes the output's); null makes one.
  static std::shared_ptr<GstContentPlayer> create(std::shared_ptr<VideoOutput> output,
                                                  GstElement* playbin = nullptr);
  ~GstContentPlayer() override;

  // Makes `uri` the item and prerolls it; play() starts it.
  void load(const std::string& uri);
  // Moves the playhead to `seconds` of the item (within its seekable range).
  void seek(double seconds) override;
  // The item played to its end.
  bool ended() const;
  // The pipeline, for what the host does beyond this interface.
  GstElement* playbin() const;

  TimeObserverToken addPeriodicTimeObserver(MediaTime interval, RunLoop& queue,
                                            TimeObserverBlock block) override;
  void removeTimeObserver(TimeObserverToken token) override;
  std::shared_ptr<PlayerItem> currentItem() const override;
  void pause() override;
  void play() override;
  float volume() const override;
  void setVolume(float volume) override;
  float rate() const override;
  RateObserverToken addRateObserver(RateObserverBlock block) override;
  void removeRateObserver(RateObserverToken token) override;

 private:
  explicit GstContentPlayer(std::shared_ptr<GstContentPlayerImpl> impl);
  std::shared_ptr<GstContentPlayerImpl> impl_;
};

}  // namespace telvora::gst
