#pragma once

#include <optional>
#include <string_view>

namespace telvora {

// An ISO 8601 date and time as playlists write them
// ("2026-12-12T19:00:00.250Z", "2026-12-12T20:00:00+01:00",
// "2026-12-12T20:00:00.5+0100"), as seconds since 1970-01-01T00:00:00Z.
// nullopt for anything else, out-of-range fields included. Without a zone
// the time counts as UTC.
std::optional<double> readIsoDate(std::string_view text);

}  // namespace telvora
