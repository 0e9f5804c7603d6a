#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace telvora {

// The URL that `reference` (a URI in a playlist) names when read against
// `base` (the URL the playlist came from): an absolute URL stands on its own,
// "//host/p" takes the base's scheme, "/p" the base's authority, and a
// relative path is merged with the base's directory. The "." and ".."
// segments of the resulting path are worked out in every case, and the
// scheme comes out in lower case. A reference without a query or fragment of
// its own keeps neither from the base, except that an empty reference keeps
// the base's query.
//
// Nothing when `base` is no URL or the result is none (a reference holding a
// space, a control character or another character a URL may not carry).
// Pure; any thread.
std::optional<std::string> resolveReference(std::string_view base, std::string_view reference);

}  // namespace telvora
