#include "playlist/CueTagValues.hpp"

#include "base/Caseless.hpp"
#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <cmath>
#include <string>
#include <vector>

namespace telvora::manifest {
namespace {

// The parts of `text` between `separator`s, empty parts left out.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  while (!text.empty()) {
    const std::size_t at = text.find(separator);
    std::string_view part = text.substr(0, at);
    if (!part.empty()) parts.push_back(part);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return parts;
}

std::string without(std::string_view text, std::string_view removed) {
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    const std::size_t at = removed.empty() ? std::string_view::npos : text.find(removed);
    result.append(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + removed.size());
  }
  return result;
}

// Calls visit(part) for each comma-separated part of `list`, trimmed, empty
// ones left out; commas inside quoted values do not split.
template <class Visit>
void forEachPart(std::string_view list, Visit visit) {
  std::size_t start = 0;
  bool quoted = false;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] == '"') quoted = !quoted;
    if (i < list.size() && (quoted || list[i] != ',')) continue;
    const std::string_view part = trimSpace(list.substr(start, i - start));
    start = i + 1;
    if (!part.empty()) visit(part);
  }
}

struct Attribute {
  std::string_view name;
  std::string_view value;  // quotes removed
};

// A NAME=VALUE part as its name and value; nothing for a part without "=".
std::optional<Attribute> readAttribute(std::string_view part) {
  const std::size_t equals = part.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view value = trimSpace(part.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return Attribute{trimSpace(part.substr(0, equals)), value};
}

// The value of the first attribute `name` in a NAME=VALUE,... list.
std::optional<std::string_view> attribute(std::string_view list, std::string_view name) {
  std::optional<std::string_view> found;
  forEachPart(list, [&](std::string_view part) {
    const std::optional<Attribute> read = readAttribute(part);
    if (!found && read && equalsIgnoringCase(read->name, name)) found = read->value;
  });
  return found;
}

}  // namespace

double extinfDuration(std::string_view value) {
  const double duration = readNumber(value.substr(0, value.find(','))).value_or(0);
  return duration > 0 ? duration : 0;  // a segment cannot last less than nothing
}

double cueOutDuration(std::string_view value) {
  if (std::optional<double> plain = readNumber(without(value, ","))) return *plain;
  if (std::optional<std::string_view> attributeValue = attribute(value, "DURATION")) {
    if (std::optional<double> duration = readNumber(*attributeValue)) return *duration;
  }
  return readNumber(value.substr(0, value.find(','))).value_or(0);
}

std::optional<std::string_view> attributeValue(std::string_view list, std::string_view name) {
  return attribute(list, name);
}

void forEachAttribute(std::string_view list,
                      const std::function<void(std::string_view, std::string_view)>& visit) {
  forEachPart(list, [&](std::string_view part) {
    if (const std::optional<Attribute> read = readAttribute(part)) visit(read->name, read->value);
  });
}

CueOutCont readCueOutCont(std::string_view value) {
  CueOutCont result;
  bool first = true;
  forEachPart(value, [&](std::string_view part) {
    if (std::optional<Attribute> read = readAttribute(part)) {
      if (equalsIgnoringCase(read->name, "ElapsedTime")) result.elapsed = readNumber(read->value);
      if (equalsIgnoringCase(read->name, "Duration")) result.duration = readNumber(read->value);
    } else if (first) {
      // "10/30", which may come before attributes
      const std::vector<std::string_view> fraction = split(part, '/');
      if (fraction.size() > 1) {
        result.elapsed = readNumber(fraction[0]);
        result.duration = readNumber(fraction[1]);
      }
    }
    first = false;
  });
  return result;
}

}  // namespace telvora::manifest
