#include "playlist/PlaylistUris.hpp"

#include "base/Caseless.hpp"
#include "base/Trim.hpp"
#include "base/Utf8.hpp"
#include "playlist/Playlist.hpp"

namespace telvora::hls {
namespace {

// Appends `tag` with the value of each quoted URI attribute replaced; true
// when one was.
bool rewriteTag(std::string_view tag, const UriMap& map, std::string& out) {
  bool replaced = false;
  std::size_t copied = 0;
  // Attributes follow the first ':'; a name starts after it or after a ','
  // outside quotes.
  std::size_t at = tag.find(':');
  if (at == std::string_view::npos) {
    out.append(tag);
    return false;
  }
  bool quoted = false;
  std::size_t nameStart = at + 1;
  for (std::size_t i = at + 1; i < tag.size(); ++i) {
    const char c = tag[i];
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      nameStart = i + 1;
    } else if (!quoted && c == '=') {
      const std::string_view name = trimSpace(tag.substr(nameStart, i - nameStart));
      if (i + 1 < tag.size() && tag[i + 1] == '"' && equalsIgnoringCase(name, "URI")) {
        const std::size_t open = i + 2;
        const std::size_t close = tag.find('"', open);
        if (close == std::string_view::npos) break;
        if (std::optional<std::string> value = map(tag.substr(open, close - open))) {
          out.append(tag.substr(copied, open - copied));
          out.append(*value);
          copied = close;
          replaced = true;
        }
        i = close;  // the closing quote
      }
    }
  }
  out.append(tag.substr(copied));
  return replaced;
}

}  // namespace

Bytes rewriteUris(const Bytes& playlist, const UriMap& map) {
  if (!playlist || Playlist::startsAsPlaylist(*playlist, true) != Playlist::Start::yes)
    return playlist;
  const std::string_view text = *playlist;
  if (!isValidUTF8(text)) return playlist;

  // The header line, and what comes before it (a byte order mark, blank
  // lines, comments), is kept as it is.
  const std::optional<std::string_view> body = Playlist::afterHeader(text);
  if (!body) return playlist;
  std::size_t start = text.find('\n', static_cast<std::size_t>(body->data() - text.data()));
  start = start == std::string_view::npos ? text.size() : start + 1;
  std::string rewritten(text.substr(0, start));
  rewritten.reserve(text.size() + text.size() / 8);
  bool replaced = false;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view line = text.substr(start, end - start);
    start = end;
    std::size_t contentEnd = line.size();
    while (contentEnd > 0 && (line[contentEnd - 1] == '\n' || line[contentEnd - 1] == '\r'))
      --contentEnd;
    const std::string_view content = line.substr(0, contentEnd);
    // Read as the playlist reader reads lines: without surrounding space.
    const std::string_view uri = trimSpace(content);
    if (uri.starts_with("#EXT")) {
      replaced |= rewriteTag(content, map, rewritten);
    } else if (!uri.empty() && !uri.starts_with('#')) {
      if (std::optional<std::string> value = map(uri)) {
        const std::size_t lead = static_cast<std::size_t>(uri.data() - content.data());
        rewritten.append(content.substr(0, lead));
        rewritten.append(*value);
        rewritten.append(content.substr(lead + uri.size()));
        replaced = true;
      } else {
        rewritten.append(content);
      }
    } else {
      rewritten.append(content);
    }
    rewritten.append(line.substr(contentEnd));
  }
  if (!replaced) return playlist;
  return std::make_shared<const std::string>(std::move(rewritten));
}

}  // namespace telvora::hls
