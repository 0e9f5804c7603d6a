// telvora_make_media DIR: writes the test kit's real media into DIR, as
// testkit/RealMedia.hpp describes them, and checks their timing. Run by the
// build; exits non-zero, saying why, when anything is off.

#include "testkit/HlsStreams.hpp"
#include "testkit/RealMedia.hpp"

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace telvora::testkit;

namespace {

// One frame's and one content segment's length in nanoseconds, GStreamer's clock unit. kSegment /
// kFrame, in integer division, is the number of frames in a segment; it sizes both the content and
// the encoder's key-frame interval. kTolerance is how far a measured segment may be from its
// nominal length.
constexpr GstClockTime kFrame = GST_SECOND / kMediaFramesPerSecond;
constexpr GstClockTime kSegment = static_cast<GstClockTime>(kContentSegmentSeconds * GST_SECOND);
constexpr GstClockTime kTolerance = 5 * GST_MSECOND;
// No pipeline here needs more than a few seconds; a stuck one fails the build.
constexpr GstClockTime kPipelineTimeLimit = 120 * GST_SECOND;

// Deleter for the GStreamer references held here: elements from parse and gst_bin_get_by_name, and
// the bus from gst_element_get_bus. Each is dropped with gst_object_unref when its Ref goes out of
// scope, also when a Failure unwinds the stack.
struct ObjectUnref {
  void operator()(gpointer object) const { gst_object_unref(object); }
};
template <typename T>
using Ref = std::unique_ptr<T, ObjectUnref>;
using Element = Ref<GstElement>;

// The error type of this program: main catches it as a std::exception, prints its text and exits
// with 1.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// gst_parse_launch can hand back a pipeline together with an error it recovered from. Any error is
// treated as fatal here, so a pipeline returned with it is unreferenced before throwing, and the
// message names both the error and the description.
Element parse(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  if (error) {
    const std::string message = error->message;
    g_error_free(error);
    if (pipeline) gst_object_unref(pipeline);
    throw Failure("cannot build pipeline (" + message + "): " + description);
  }
  return Element(pipeline);
}

void setLocation(GstElement* pipeline, const char* element, const char* property,
                 const fs::path& path) {
  // gst_bin_get_by_name returns a new reference, which Element releases when this call returns.
  // The property gets the path's native string.
  Element found(gst_bin_get_by_name(GST_BIN(pipeline), element));
  if (!found) throw Failure(std::string("no element ") + element);
  g_object_set(found.get(), property, path.c_str(), nullptr);
}

// Plays `pipeline` to its end, handing every element message to `onMessage`.
template <typename OnMessage>
void runToEnd(GstElement* pipeline, OnMessage onMessage) {
  // Runs until end of stream, an error, or kPipelineTimeLimit passing with no watched message.
  // Element messages go to onMessage and the loop goes on; any other message ends it. The pipeline
  // is set back to NULL before a failure is thrown, so it stops whichever way the loop ended.
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw Failure("a pipeline does not start");
  const Ref<GstBus> bus(gst_element_get_bus(pipeline));
  const auto types =
      static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT);
  std::string failure;
  for (;;) {
    GstMessage* message = gst_bus_timed_pop_filtered(bus.get(), kPipelineTimeLimit, types);
    // Null means no watched message arrived within the limit.
    if (!message) {
      failure = "a pipeline did not end in time";
      break;
    }
    const GstMessageType type = GST_MESSAGE_TYPE(message);
    if (type == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(message, &error, &debug);
      // The message is copied before g_error_free; the debug text is appended in parentheses only
      // when there is one.
      failure = std::string(error->message) + (debug ? std::string(" (") + debug + ")" : "");
      g_error_free(error);
      g_free(debug);
    } else if (type == GST_MESSAGE_ELEMENT) {
      // The structure belongs to the message, which is unreferenced right after, so onMessage must
      // not keep it.
      onMessage(gst_message_get_structure(message));
    }
    gst_message_unref(message);
    if (type != GST_MESSAGE_ELEMENT) break;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!failure.empty()) throw Failure(failure);
}

// Raw video as every file has it.
std::string videoCaps() {
  // Every clip is encoded from this same raw format, with size and frame rate taken from
  // RealMedia's constants.
  return "video/x-raw,width=" + std::to_string(kMediaWidth) +
         ",height=" + std::to_string(kMediaHeight) +
         ",framerate=" + std::to_string(kMediaFramesPerSecond) + "/1";
}

// H.264 at a modest rate with a key frame at least every segment's length.
std::string encoder() {
  // key-int-max is the number of frames in one segment, so a key frame falls at least at each
  // segment boundary. scenecut=0 keeps x264 from adding key frames of its own at scene changes.
  return "x264enc speed-preset=ultrafast tune=zerolatency bitrate=600 key-int-max=" +
         std::to_string(kSegment / kFrame) + " option-string=scenecut=0";
}

std::string seconds(GstClockTime time) {
  // Formats nanoseconds as seconds with three decimals for messages: 2500000000 becomes "2.500 s".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(time) / GST_SECOND);
  return text;
}

// Colour bars with the running time on them, cut into segments by the HLS
// sink, which asks the encoder for a key frame at each cut.
void makeContent(const fs::path& dir) {
  const fs::path content = dir / "content";
  // The folder is emptied first so segments of an earlier run cannot pass the existence check
  // below.
  fs::remove_all(content);
  fs::create_directories(content);
  // Both sources produce exactly this many buffers, kContentSegmentCount segments' worth of
  // frames, and then end the stream.
  const std::int64_t frames = kContentSegmentCount * static_cast<std::int64_t>(kSegment / kFrame);
  const std::string count = std::to_string(frames);
  // Buffers of 1600 samples at 48 kHz last a frame each: both sources end
  // together.
  Element pipeline =
      parse("videotestsrc pattern=smpte num-buffers=" + count + " ! " + videoCaps() +
            " ! timeoverlay font-desc=\"Sans Bold 36\" halignment=center valignment=bottom"
            " shaded-background=true"
            " ! videoconvert ! video/x-raw,format=I420"
            " ! " +
            encoder() +
            " ! h264parse config-interval=-1 ! queue ! hls.video"
            " audiotestsrc wave=sine freq=440 volume=0.2 samplesperbuffer=1600 num-buffers=" +
            count +
            " ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! voaacenc bitrate=96000"
            " ! aacparse ! queue ! hls.audio"
            " hlssink2 name=hls max-files=0 playlist-length=0 target-duration=" +
            std::to_string(kSegment / GST_SECOND));
  // hlssink2 fills the %05d pattern with each segment's index, zero-padded to five digits.
  setLocation(pipeline.get(), "hls", "location", content / "seg%05d.ts");
  // The sink's own playlist is of no use (the origins write theirs), and it
  // gives the last segment one frame less than it lasts.
  const fs::path sinkPlaylist = content / "sink.m3u8";
  setLocation(pipeline.get(), "hls", "playlist-location", sinkPlaylist);

  // Where each segment starts and where the last one's last frame starts,
  // in running time.
  std::vector<GstClockTime> starts;
  GstClockTime lastFrame = 0;
  // The sink reports its fragments as element messages with a running time. Each opened message
  // appends a segment's start. Each closed message overwrites lastFrame, so after the run it holds
  // the last segment's value.
  runToEnd(pipeline.get(), [&](const GstStructure* structure) {
    guint64 time = 0;
    if (!gst_structure_get_uint64(structure, "running-time", &time)) return;
    if (gst_structure_has_name(structure, "splitmuxsink-fragment-opened"))
      starts.push_back(time);
    else if (gst_structure_has_name(structure, "splitmuxsink-fragment-closed"))
      lastFrame = time;
  });

  // Removed once the pipeline has ended, before the checks, so only the origins' playlists remain
  // beside the segments.
  fs::remove(sinkPlaylist);
  if (static_cast<std::int64_t>(starts.size()) != kContentSegmentCount)
    throw Failure("content: " + std::to_string(starts.size()) + " segments instead of " +
                  std::to_string(kContentSegmentCount));
  for (std::size_t index = 0; index < starts.size(); ++index) {
    // A segment ends where the next one starts; the last one ends one frame after its last frame
    // starts.
    const GstClockTime end = index + 1 < starts.size() ? starts[index + 1] : lastFrame + kFrame;
    const GstClockTime length = end - starts[index];
    // Passes when the length is within kTolerance of kSegment either way. The lower bound is
    // written as length + kTolerance so no clock time is subtracted below zero.
    if (length + kTolerance < kSegment || length > kSegment + kTolerance)
      throw Failure("content: segment " + std::to_string(index) + " lasts " + seconds(length));
  }
  // Runs one index past the count. Indices 0 to count − 1 must exist and index count must not, so
  // an extra segment is caught as well as a missing one.
  for (std::int64_t index = 0; index <= kContentSegmentCount; ++index) {
    const bool exists = fs::exists(dir / contentSegmentName(index));
    if (exists != (index < kContentSegmentCount))
      throw Failure("content: " + contentSegmentName(index) +
                    (exists ? " should not exist" : " is missing"));
  }
}

// The duration of an MP4 file as its index gives it.
GstClockTime mp4Duration(const fs::path& file) {
  // Both demuxed streams go to fakesinks so the pipeline can preroll. qtdemux reads the file's
  // index on the way to PAUSED, and the duration is queried only once that state change has
  // succeeded within the time limit.
  Element pipeline = parse(
      "filesrc name=file ! qtdemux name=demux"
      " demux.video_0 ! queue ! fakesink demux.audio_0 ! queue ! fakesink");
  setLocation(pipeline.get(), "file", "location", file);
  gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
  const GstStateChangeReturn paused =
      gst_element_get_state(pipeline.get(), nullptr, nullptr, kPipelineTimeLimit);
  gint64 duration = -1;
  const bool known = paused == GST_STATE_CHANGE_SUCCESS &&
                     gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration);
  gst_element_set_state(pipeline.get(), GST_STATE_NULL);
  // A failed preroll, an unanswered query and a negative duration all throw.
  if (!known || duration < 0) throw Failure("cannot read the duration of " + file.string());
  return static_cast<GstClockTime>(duration);
}

void makeAd(const fs::path& dir, const AdClip& clip) {
  const fs::path file = dir / adClipName(clip.seconds);
  char colour[16];
  // An ARGB value with full alpha: red 255, green 128 and blue 0 give 0xffff8000.
  std::snprintf(colour, sizeof colour, "0xff%02x%02x%02x", clip.red, clip.green, clip.blue);
  // Both sources make clip.seconds times the frame rate buffers, so video and audio end together
  // at the clip's nominal length.
  const std::string count = std::to_string(clip.seconds * kMediaFramesPerSecond);
  Element pipeline =
      parse("videotestsrc pattern=solid-color foreground-color=" + std::string(colour) +
            " num-buffers=" + count + " ! " + videoCaps() + " ! textoverlay text=\"AD " +
            std::to_string(clip.seconds) +
            " s\" font-desc=\"Sans Bold 28\" halignment=center valignment=top"
            " ! videoconvert ! video/x-raw,format=I420"
            " ! " +
            encoder() +
            " ! h264parse ! queue ! mux."
            " audiotestsrc wave=sine freq=660 volume=0.2 samplesperbuffer=1600 num-buffers=" +
            count +
            " ! audio/x-raw,rate=48000,channels=2 ! audioconvert ! voaacenc bitrate=96000"
            " ! aacparse ! queue ! mux."
            " mp4mux name=mux faststart=true ! filesink name=file");
  setLocation(pipeline.get(), "file", "location", file);
  runToEnd(pipeline.get(), [](const GstStructure*) {});

  const GstClockTime nominal = static_cast<GstClockTime>(clip.seconds) * GST_SECOND;
  const GstClockTime duration = mp4Duration(file);
  // The muxed duration may differ from the nominal by up to one frame either way. Were a frame
  // 1/30 s, a 30 s clip would pass between about 29.967 s and 30.033 s.
  if (duration + kFrame < nominal || duration > nominal + kFrame)
    throw Failure(file.string() + " lasts " + seconds(duration) + " instead of " +
                  seconds(nominal));
}

// The clip's MP4, packaged again as an HLS asset: its coded frames cut into
// MPEG-TS segments by the HLS sink, which can only cut at a key frame (the
// encoder put one every kSegment), and the asset's playlist beside them.
static_assert(kAdAssetSegmentSeconds * GST_SECOND % kSegment == 0,
              "an asset's segments start where the clips have key frames");
// Remuxes the clip's coded frames without re-encoding, so there is no encoder to ask for key
// frames. send-keyframe-requests=false keeps the sink from asking; it cuts at the key frames the
// clip already has.
void makeAdAsset(const fs::path& dir, const AdClip& clip) {
  const fs::path asset = dir / adAssetPlaylistName(clip.seconds);
  fs::create_directories(asset.parent_path() / "seg");
  Element pipeline = parse(
      "filesrc name=file ! qtdemux name=demux"
      " demux.video_0 ! queue ! h264parse config-interval=-1 ! hls.video"
      " demux.audio_0 ! queue ! aacparse ! hls.audio"
      " hlssink2 name=hls max-files=0 playlist-length=0 send-keyframe-requests=false"
      " target-duration=" +
      std::to_string(kAdAssetSegmentSeconds));
  setLocation(pipeline.get(), "file", "location", dir / adClipName(clip.seconds));
  // Segments go into a seg folder beside the asset playlist; the sink fills %d with each segment's
  // index.
  setLocation(pipeline.get(), "hls", "location", asset.parent_path() / "seg" / "%d.ts");
  const fs::path sinkPlaylist = asset.parent_path() / "sink.m3u8";
  setLocation(pipeline.get(), "hls", "playlist-location", sinkPlaylist);
  std::vector<GstClockTime> starts;
  GstClockTime lastFrame = 0;
  runToEnd(pipeline.get(), [&](const GstStructure* structure) {
    guint64 time = 0;
    if (!gst_structure_get_uint64(structure, "running-time", &time)) return;
    if (gst_structure_has_name(structure, "splitmuxsink-fragment-opened"))
      starts.push_back(time);
    else if (gst_structure_has_name(structure, "splitmuxsink-fragment-closed"))
      lastFrame = time;
  });
  // The sink's playlist is dropped; the one written at the end takes its place.
  fs::remove(sinkPlaylist);

  const std::int64_t count = adAssetSegmentCount(clip.seconds);
  const std::string name = adAssetPlaylistName(clip.seconds);
  if (static_cast<std::int64_t>(starts.size()) != count)
    throw Failure(name + ": " + std::to_string(starts.size()) + " segments instead of " +
                  std::to_string(count));
  const GstClockTime segment = kAdAssetSegmentSeconds * GST_SECOND;
  for (std::size_t index = 0; index < starts.size(); ++index) {
    const GstClockTime end = index + 1 < starts.size() ? starts[index + 1] : lastFrame + kFrame;
    const GstClockTime length = end - starts[index];
    // Each segment's nominal length is a full asset segment, except the last, which holds what
    // remains of the clip. A 10 s clip with 4 s asset segments expects 4, 4 and 2 s; index < count
    // keeps the subtraction from going below zero.
    const GstClockTime nominal =
        std::min(segment, static_cast<GstClockTime>(clip.seconds) * GST_SECOND - index * segment);
    if (length + kTolerance < nominal || length > nominal + kTolerance)
      throw Failure(name + ": segment " + std::to_string(index) + " lasts " + seconds(length) +
                    " instead of " + seconds(nominal));
  }
  // The same one-past-the-end existence check as for the content.
  for (std::int64_t index = 0; index <= count; ++index) {
    const bool exists = fs::exists(dir / adAssetSegmentName(clip.seconds, index));
    if (exists != (index < count))
      throw Failure(adAssetSegmentName(clip.seconds, index) +
                    (exists ? " should not exist" : " is missing"));
  }
  // Binary mode writes the text byte for byte, without newline translation; a failed write shows
  // up in the flush below.
  std::ofstream playlist(asset, std::ios::binary);
  playlist << assetPlaylistText(static_cast<double>(clip.seconds));
  if (!playlist.flush()) throw Failure("cannot write " + asset.string());
}

}  // namespace

int main(int argc, char** argv) {
  // gst_init comes before the argument check because it removes its own options from argc and
  // argv. A usage error exits with 2, a Failure with 1.
  gst_init(&argc, &argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: telvora_make_media DIR\n");
    return 2;
  }
  const auto began = std::chrono::steady_clock::now();
  try {
    const fs::path dir = argv[1];
    fs::create_directories(dir);
    fs::remove(dir / "stamp");  // only a complete run leaves one
    makeContent(dir);
    // The ads folder is emptied so clips of earlier runs do not remain. Each clip is made before
    // its asset, since makeAdAsset reads the MP4 that makeAd wrote.
    fs::remove_all(dir / "ads");
    fs::create_directories(dir / "ads");
    for (const AdClip& clip : kAdClips) {
      makeAd(dir, clip);
      makeAdAsset(dir, clip);
    }
    std::ofstream stamp(dir / "stamp");
    stamp << "telvora test media\n";
    if (!stamp.flush()) throw Failure("cannot write " + (dir / "stamp").string());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "telvora_make_media: %s\n", failure.what());
    return 1;
  }
  // Wall time of the whole run, printed only on success.
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
  std::printf("telvora_make_media: media written in %.1f s\n", took.count());
  return 0;
}
