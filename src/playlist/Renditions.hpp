#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace telvora::hls {

// What the media playlists a master playlist names are: the variants
// (EXT-X-STREAM-INF, and EXT-X-MEDIA TYPE=VIDEO renditions) the player plays,
// and the renditions it loads beside them (EXT-X-MEDIA TYPE=AUDIO or
// SUBTITLES, EXT-X-I-FRAME-STREAM-INF).
//
// Playlists are known by the request target the player fetched them with
// (path and query, as the local proxy sees them): each URI of the master, as
// the player got it, is resolved against the master's own target, and only
// its path and query count (a URI the proxy made absolute names the proxy).
// The latest master decides; an earlier one is forgotten. Main queue only.
class Renditions {
 public:
  enum class Role { video, audio, subtitles, iFrames };

  // Learns the entries of the master playlist the player fetched with
  // `target`. A URI named both as a variant and as a rendition is a variant.
  void readMaster(std::string_view target, std::string_view body);

  // The role of the media playlist fetched with `target`: by its path and
  // query; else by its path alone, when the master names that path in one
  // role only (a player may add its own query); else video, as for a
  // playlist no master names (a media playlist loaded on its own).
  Role role(std::string_view target) const;

 private:
  void add(std::string_view masterTarget, std::string_view uri, Role role);

  std::unordered_map<std::string, Role> byTarget_;               // path and query
  std::unordered_map<std::string, std::optional<Role>> byPath_;  // none: more than one role
};

}  // namespace telvora::hls
