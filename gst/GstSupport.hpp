#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

namespace telvora::gst {

// Initialises GStreamer once per process; false (with the reason) when it
// cannot be.
bool initialiseGstreamer(std::string* why = nullptr);

struct GstObjectUnref {
  void operator()(gpointer object) const {
    if (object) gst_object_unref(object);
  }
};
// An owned reference to a GstObject (element, bus, pad).
template <class T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

struct GstSampleUnref {
  void operator()(GstSample* sample) const {
    if (sample) gst_sample_unref(sample);
  }
};
using SampleRef = std::unique_ptr<GstSample, GstSampleUnref>;

// An element made from its factory name, or null when the plugin is missing.
GstElement* makeElement(const char* factory, const char* name = nullptr);

// Stops `pipeline`, takes its bus's sync handler away (so nothing of the
// pipeline's threads reaches its owner any more) and drops the reference.
void releasePipeline(GstElement* pipeline);

// "what went wrong (from which element)" out of an error message.
std::string describeError(GstMessage* message);

}  // namespace telvora::gst
