// compat_gst_frames URI [--header "Name: Value"]... : plays URI with a
// GStreamer playbin3 (hlsdemux2 for HLS) as fast as it decodes and prints
// what it decoded, for the compatibility suite to compare:
//
//   video N PTS MD5     each video frame, I420, in order
//   audio SAMPLES MD5   once at the end: all decoded audio, S16LE
//                       interleaved (no line without audio)
//
// Exits 0 at end of stream, 1 with the error on stderr, 2 on bad usage, 3
// when it has not ended in 60 s. --header is sent with every request of the
// source element (souphttpsrc's extra-headers, set from source-setup);
// --bitrate picks the variant (playbin3's connection-speed, kbit/s;
// default 100000, the top one).

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr GstClockTime kTimeLimit = 60 * GST_SECOND;

struct Decoded {
  std::mutex mutex;
  std::vector<std::string> videoLines;
  GChecksum* audio = g_checksum_new(G_CHECKSUM_MD5);
  guint64 audioBytes = 0;
};

GstFlowReturn onVideo(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto* decoded = static_cast<Decoded*>(data);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    gchar* md5 = g_compute_checksum_for_data(G_CHECKSUM_MD5, map.data, map.size);
    const std::lock_guard<std::mutex> lock(decoded->mutex);
    char line[128];
    std::snprintf(line, sizeof line, "video %zu %" G_GUINT64_FORMAT " %s",
                  decoded->videoLines.size(), GST_BUFFER_PTS(buffer), md5);
    decoded->videoLines.emplace_back(line);
    g_free(md5);
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstFlowReturn onAudio(GstAppSink* sink, gpointer data) {
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_EOS;
  auto* decoded = static_cast<Decoded*>(data);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstMapInfo map;
  if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    const std::lock_guard<std::mutex> lock(decoded->mutex);
    g_checksum_update(decoded->audio, map.data, static_cast<gssize>(map.size));
    decoded->audioBytes += map.size;
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

GstElement* appsink(const char* caps, GstFlowReturn (*onSample)(GstAppSink*, gpointer),
                    Decoded* decoded) {
  GstElement* sink = gst_element_factory_make("appsink", nullptr);
  if (!sink) return nullptr;
  GstCaps* filter = gst_caps_from_string(caps);
  g_object_set(sink, "sync", FALSE, "caps", filter, nullptr);
  gst_caps_unref(filter);
  GstAppSinkCallbacks callbacks{};
  callbacks.new_sample = onSample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, decoded, nullptr);
  return sink;
}

// Asks for compressed answers (and decodes them), as a browser does, and
// sends the header fields asked for.
void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
  const auto* headers = static_cast<const std::vector<std::pair<std::string, std::string>>*>(data);
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(source), "compress"))
    g_object_set(source, "compress", TRUE, nullptr);
  if (headers->empty() ||
      !g_object_class_find_property(G_OBJECT_GET_CLASS(source), "extra-headers"))
    return;
  GstStructure* extra = gst_structure_new_empty("extra-headers");
  for (const auto& [name, value] : *headers)
    gst_structure_set(extra, name.c_str(), G_TYPE_STRING, value.c_str(), nullptr);
  g_object_set(source, "extra-headers", extra, nullptr);
  gst_structure_free(extra);
}

}  // namespace

int main(int argc, char** argv) {
  gst_init(&argc, &argv);
  std::string uri;
  std::vector<std::pair<std::string, std::string>> headers;
  guint64 bitrate = 100000;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--header" && i + 1 < argc) {
      const std::string field = argv[++i];
      const std::size_t colon = field.find(':');
      if (colon == std::string::npos) return 2;
      std::size_t value = colon + 1;
      while (value < field.size() && field[value] == ' ')
        ++value;
      headers.emplace_back(field.substr(0, colon), field.substr(value));
    } else if (arg == "--bitrate" && i + 1 < argc) {
      bitrate = std::stoull(argv[++i]);
    } else if (uri.empty()) {
      uri = arg;
    } else {
      std::fprintf(stderr, "usage: compat_gst_frames URI [--header F] [--bitrate KBPS]\n");
      return 2;
    }
  }
  if (uri.empty()) return 2;

  GstElement* playbin = gst_element_factory_make("playbin3", nullptr);
  Decoded decoded;
  GstElement* video = appsink("video/x-raw,format=I420", &onVideo, &decoded);
  GstElement* audio = appsink("audio/x-raw,format=S16LE,layout=interleaved", &onAudio, &decoded);
  if (!playbin || !video || !audio) {
    std::fprintf(stderr, "playbin3 or appsink is missing\n");
    return 1;
  }
  // Video and audio only: no subtitles drawn into the frames.
  constexpr guint kVideoAndAudio = 0x1 | 0x2;
  g_object_set(playbin, "uri", uri.c_str(), "video-sink", video, "audio-sink", audio, "flags",
               kVideoAndAudio, "connection-speed", bitrate, nullptr);
  g_signal_connect(playbin, "source-setup", G_CALLBACK(onSourceSetup), &headers);

  int status = 0;
  gst_element_set_state(playbin, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(playbin);
  GstMessage* message = gst_bus_timed_pop_filtered(
      bus, kTimeLimit, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (!message) {
    std::fprintf(stderr, "no end of stream in %d s\n", int(kTimeLimit / GST_SECOND));
    status = 3;
  } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    std::fprintf(stderr, "error: %s (%s)\n", error ? error->message : "?", debug ? debug : "");
    if (error) g_error_free(error);
    g_free(debug);
    status = 1;
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(playbin, GST_STATE_NULL);
  gst_object_unref(playbin);

  const std::lock_guard<std::mutex> lock(decoded.mutex);
  for (const std::string& line : decoded.videoLines)
    std::printf("%s\n", line.c_str());
  if (decoded.audioBytes > 0)
    std::printf("audio %" G_GUINT64_FORMAT " %s\n", decoded.audioBytes / 4,
                g_checksum_get_string(decoded.audio));
  g_checksum_free(decoded.audio);
  return status;
}
