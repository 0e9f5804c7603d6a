#pragma once

#include <telvora/platform/AdMedia.hpp>

#include <string_view>

namespace telvora::gst {

// Whether a media file's MIME type names a container GStreamer decodes
// here: MP4, QuickTime, WebM/Matroska, MPEG-TS, 3GPP, Ogg. Types of
// interactive creatives and of adaptive manifests are not media files.
bool decodableType(std::string_view type);

// The media file an ad is played from, of those a pipeline can decode and
// that are delivered progressively: the one whose size is nearest the view
// (`viewWidth` x `viewHeight`, sizes compared by area; unknown sizes come
// last), then the one whose bitrate is nearest what a picture of that size
// wants (about 2.5 kbit/s per thousand pixels), then document order. Null
// when none can be played.
const AdMediaFile* chooseMediaFile(const LinearAd& ad, double viewWidth, double viewHeight);

}  // namespace telvora::gst
