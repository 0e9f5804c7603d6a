#pragma once

#include <telvora/platform/Bytes.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace telvora::hls {

// Gives `map` every URI of a playlist, master or media: each URI line and
// each quoted URI attribute of a tag (EXT-X-MEDIA, EXT-X-KEY, EXT-X-MAP,
// EXT-X-I-FRAME-STREAM-INF, EXT-X-PART, ...), as written; where it answers a
// value, that value replaces the URI. The rest of the text is kept byte for
// byte.
//
// Anything that does not start as a playlist, or is not UTF-8, comes back
// unchanged, as do playlists in which nothing was replaced: the same bytes.
using UriMap = std::function<std::optional<std::string>(std::string_view uri)>;
Bytes rewriteUris(const Bytes& playlist, const UriMap& map);

}  // namespace telvora::hls
