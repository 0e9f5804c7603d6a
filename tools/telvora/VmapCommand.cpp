/*
 * Implements `telvora vmap`. It loads the single positional source, reads it with vmap::readVmap,
 * and prints one JSON object with an entry per break: id, offset as written, position in seconds
 * or null, type, source kind and any error. --duration must be a finite number of at least zero;
 * it is handed to positionOf so offsets given relative to content length can be resolved. Bad
 * arguments exit with 2, and a document that cannot be loaded or read exits with 1.
 */
#include "VmapCommand.hpp"

#include "JsonText.hpp"
#include "Source.hpp"

#include "base/Number.hpp"
#include "base/Utf8.hpp"
#include "vast/Vmap.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iostream>
#include <optional>

namespace telvora::tool {
namespace {

using Json = nlohmann::ordered_json;

int usage() {
  std::cerr << "usage: telvora vmap FILE|URL [--duration SECONDS]\n";
  return 2;
}

// The switch returns for each listed enumerator; the trailing return covers any other value the
// enum might hold.
std::string_view sourceName(vmap::Break::Source source) {
  switch (source) {
    case vmap::Break::Source::none:
      return "none";
    case vmap::Break::Source::adTagURI:
      return "adTagURI";
    case vmap::Break::Source::vastAdData:
      return "vastAdData";
    case vmap::Break::Source::customAdData:
      return "customAdData";
  }
  return "none";
}

}  // namespace

int runVmapCommand(const std::vector<std::string>& args) {
  std::optional<std::string> source;
  std::optional<double> duration;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--duration") {
      if (i + 1 == args.size()) return usage();
      duration = readNumber(args[++i]);
      // Rejects a missing number, infinities, NaN and negatives; for example `--duration -5`
      // prints usage.
      if (!duration || !std::isfinite(*duration) || *duration < 0) return usage();
    } else if (!source && !args[i].empty() && args[i][0] != '-') {
      source = args[i];
    } else {
      return usage();
    }
  }
  if (!source) return usage();
  // Unlike the vast command, both files and URLs go through loadSource here.
  const Source loaded = loadSource(*source);
  if (!loaded.body) {
    std::cerr << escapeInvalidUTF8(loaded.error) << "\n";
    return 1;
  }
  const auto read = vmap::readVmap(*loaded.body);
  if (!read) {
    std::cerr << toString(read.error()) << ": " << escapeInvalidUTF8(read.detail()) << "\n";
    return 1;
  }
  Json breaks = Json::array();
  for (const vmap::Break& each : read.value()) {
    Json entry = {{"id", each.id}, {"offset", each.offsetText}};
    // A break without a parsed offset gets no position, and positionOf can still give none, for
    // instance when no duration was passed.
    const std::optional<double> position =
        each.offset ? vmap::positionOf(*each.offset, duration) : std::nullopt;
    // null is written explicitly so that every entry carries the "position" key.
    entry["position"] = position ? Json(*position) : Json(nullptr);
    entry["type"] = each.type;
    entry["source"] = std::string(sourceName(each.source));
    // The "error" key appears only on breaks that cannot be scheduled.
    if (each.error) entry["error"] = *each.error;
    breaks.push_back(std::move(entry));
  }
  std::cout << jsonText(Json{{"breaks", std::move(breaks)}}) << "\n";
  return 0;
}

}  // namespace telvora::tool
