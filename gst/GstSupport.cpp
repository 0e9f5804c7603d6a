/*
 * Helpers the pipelines share: GStreamer is initialised once per process with its result and
 * failure text remembered, elements are made by factory name, a pipeline is torn down in a fixed
 * order, and error messages are turned into text.
 */
#include "GstSupport.hpp"

#include <mutex>

namespace telvora::gst {

bool initialiseGstreamer(std::string* why) {
  static std::once_flag once;
  static bool ready = false;
  static std::string failure;
  // Every caller after the first sees the first attempt's result, without trying again.
  std::call_once(once, [] {
    GError* error = nullptr;
    ready = gst_init_check(nullptr, nullptr, &error);
    if (!ready) failure = error ? error->message : "GStreamer could not be initialised";
    if (error) g_error_free(error);
  });
  // `why` is written only on failure.
  if (!ready && why) *why = failure;
  return ready;
}

GstElement* makeElement(const char* factory, const char* name) {
  return gst_element_factory_make(factory, name);
}

void releasePipeline(GstElement* pipeline) {
  // Stopped first, so no streaming thread is still posting when the handler goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Replacing the handler calls the old destroy notify, which frees the data given with it.
  gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
  gst_object_unref(bus);
  gst_object_unref(pipeline);
}

std::string describeError(GstMessage* message) {
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  // A message from element "src" becomes "<error text> (from src)"; the debug string is freed
  // unused.
  std::string text = error && error->message ? error->message : "an unknown playback error";
  if (GST_MESSAGE_SRC(message)) {
    text += " (from ";
    text += GST_OBJECT_NAME(GST_MESSAGE_SRC(message));
    text += ")";
  }
  if (error) g_error_free(error);
  g_free(debug);
  return text;
}

}  // namespace telvora::gst
