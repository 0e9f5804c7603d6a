#include "playlist/Renditions.hpp"

#include "base/Caseless.hpp"
#include "base/Url.hpp"
#include "base/UrlReference.hpp"
#include "playlist/CueTagValues.hpp"
#include "playlist/Playlist.hpp"

namespace telvora::hls {
namespace {

// Stands for the proxy's origin, which a request target leaves out.
constexpr std::string_view kOrigin = "http://telvora.invalid";

// The request target `target` stands for, as a URL; an absolute-form target
// is one already.
std::string baseURL(std::string_view target) {
  if (target.starts_with('/')) return std::string(kOrigin) + std::string(target);
  return std::string(target);
}

struct PathAndQuery {
  std::string path;
  std::string whole;  // path and query
};

// The path and query `reference` names against the target `target`, its "."
// and ".." segments worked out.
std::optional<PathAndQuery> resolve(std::string_view target, std::string_view reference) {
  const std::optional<std::string> resolved = resolveReference(baseURL(target), reference);
  if (!resolved) return std::nullopt;
  const std::optional<Url> url = Url::parse(*resolved);
  if (!url) return std::nullopt;
  PathAndQuery found{url->path.empty() ? "/" : url->path, {}};
  found.whole = found.path + (url->query ? "?" + *url->query : "");
  return found;
}

std::optional<Renditions::Role> mediaRole(std::string_view type) {
  if (equalsIgnoringCase(type, "AUDIO")) return Renditions::Role::audio;
  if (equalsIgnoringCase(type, "SUBTITLES")) return Renditions::Role::subtitles;
  if (equalsIgnoringCase(type, "VIDEO")) return Renditions::Role::video;
  return std::nullopt;  // CLOSED-CAPTIONS and the unknown: no playlist of their own
}

}  // namespace

void Renditions::readMaster(std::string_view target, std::string_view body) {
  auto playlist = Playlist::parse(body);
  if (!playlist || playlist.value().kind != Playlist::Kind::master) return;
  byTarget_.clear();
  byPath_.clear();
  bool afterStreamInf = false;
  for (const Tag& tag : playlist.value().tags) {
    if (tag.isURI()) {
      if (afterStreamInf) add(target, tag.value, Role::video);
      afterStreamInf = false;
    } else if (*tag.name == "#EXT-X-STREAM-INF") {
      afterStreamInf = true;
    } else if (*tag.name == "#EXT-X-MEDIA") {
      const auto uri = manifest::attributeValue(tag.value, "URI");
      const auto type = manifest::attributeValue(tag.value, "TYPE");
      const std::optional<Role> role = type ? mediaRole(*type) : std::nullopt;
      if (uri && role) add(target, *uri, *role);
    } else if (*tag.name == "#EXT-X-I-FRAME-STREAM-INF") {
      if (const auto uri = manifest::attributeValue(tag.value, "URI"))
        add(target, *uri, Role::iFrames);
    }
  }
}

void Renditions::add(std::string_view masterTarget, std::string_view uri, Role role) {
  const std::optional<PathAndQuery> named = resolve(masterTarget, uri);
  if (!named) return;
  // A variant wins over a rendition of the same URI.
  const auto [entry, added] = byTarget_.try_emplace(named->whole, role);
  if (!added && role == Role::video) entry->second = Role::video;
  const auto [byPath, first] = byPath_.try_emplace(named->path, entry->second);
  if (!first && byPath->second != entry->second) byPath->second.reset();
}

Renditions::Role Renditions::role(std::string_view target) const {
  const std::optional<PathAndQuery> fetched = resolve("/", target);
  if (!fetched) return Role::video;
  if (const auto found = byTarget_.find(fetched->whole); found != byTarget_.end())
    return found->second;
  if (const auto found = byPath_.find(fetched->path); found != byPath_.end() && found->second)
    return *found->second;
  return Role::video;
}

}  // namespace telvora::hls
