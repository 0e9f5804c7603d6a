#pragma once

#include "GstSupport.hpp"
#include "VideoOutputImpl.hpp"

#include <telvora/gst/VideoOutput.hpp>
#include <telvora/platform/AdMedia.hpp>
#include <telvora/platform/RunLoop.hpp>

#include <memory>
#include <optional>
#include <string>

namespace telvora::gst {

// An ad's media file played for real: a playbin of its own, drawing into
// an input of the video output that is put on screen while the ad plays.
// The file is a progressive one or an HLS on-demand playlist (an
// interstitial's asset), which the playbin reads through its HLS demuxer.
// prepare() prerolls it (the first frame decoded and held), so play() shows
// that frame at once. Positions and the duration are the pipeline's: an
// HLS asset's length is its playlist's, whatever the ad declared.
//
// The bus is read on GStreamer's threads by a sync handler that posts to
// the main queue and touches no field; everything else, the fields
// included, is main queue only (checked at each entry).
class GstAdMedia final : public AdMedia {
 public:
  // `file`: null when the ad has no media file this player decodes, which
  // fails at prepare().
  GstAdMedia(std::shared_ptr<VideoOutput> output, const AdMediaFile* file);
  ~GstAdMedia() override;

  void prepare(Callbacks callbacks) override;
  void play() override;
  void pause() override;
  void stop() override;
  ClockDuration position() const override;
  std::optional<ClockDuration> duration() const override { return duration_; }
  const std::string& mediaFileURL() const override { return url_; }

  // Longest a media file may take to preroll, and its picture may stand
  // still while playing.
  static constexpr ClockDuration kPrepareTimeout = std::chrono::seconds(10);
  static constexpr ClockDuration kStallTimeout = std::chrono::seconds(8);

 private:
  struct Shared;
  static GstBusSyncReply onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
  void prerolled();
  void fail(int vastErrorCode, std::string message);
  void finished();
  void checkProgress();
  void tearDown();

  std::shared_ptr<VideoOutput> output_;
  std::string url_;
  bool decodable_;
  Callbacks callbacks_;
  // What posted tasks find this media through; reset when it stops.
  std::shared_ptr<GstAdMedia*> self_;
  GstElement* playbin_ = nullptr;
  VideoOutputImpl::InputId input_ = 0;
  bool ready_ = false;
  bool over_ = false;
  std::optional<ClockDuration> duration_;
  mutable ClockDuration lastPosition_{};
  Timer prepareTimer_;
  Timer stallTimer_;
  ClockDuration progressAt_{};  // when the position last moved
  ClockDuration progressPosition_{};
  static constexpr ClockDuration kStallCheck = std::chrono::milliseconds(500);
};

// The factory GstAdSdk hands its loaders.
AdMediaFactory gstAdMediaFactory(std::shared_ptr<VideoOutput> output);

}  // namespace telvora::gst
