#pragma once

#include <telvora/platform/AdMedia.hpp>

#include <string_view>

namespace telvora::gst {

// Whether a media file's MIME type names a container GStreamer decodes
// here: MP4, QuickTime, WebM/Matroska, MPEG-TS, 3GPP, Ogg. Types of
// interactive creatives and of adaptive manifests are not media files.
bool decodableType(std::string_view type);

// Whether a media file is an HLS playlist: by its type
// ("application/x-mpegURL", "application/vnd.apple.mpegurl"), else by a URL
// path ending in ".m3u8". The playbin plays it through its HLS demuxer.
bool hlsMediaFile(const AdMediaFile& file);

// The media file an ad is played from. A file is playable when it is
// delivered progressively (or says nothing) and of a type the pipeline
// decodes, or when it is an HLS playlist delivered by streaming (or saying
// nothing). A progressive file comes before any HLS one; among files of the
// same kind, the one whose size is nearest the view (`viewWidth` x
// `viewHeight`, sizes compared by area; unknown sizes come last), then the
// one whose bitrate is nearest what a picture of that size wants (about
// 2.5 kbit/s per thousand pixels), then document order. Null when none can
// be played.
const AdMediaFile* chooseMediaFile(const LinearAd& ad, double viewWidth, double viewHeight);

}  // namespace telvora::gst
