#include "playlist/CueTagValues.hpp"

#include "base/Caseless.hpp"
#include "base/Number.hpp"
#include "base/Trim.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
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

// Where `byte` first stands in [from, to); `to` when it is not there.
const char* find(const char* from, const char* to, char byte) {
  if (from == to) return to;
  const void* found = std::memchr(from, byte, static_cast<std::size_t>(to - from));
  return found ? static_cast<const char*>(found) : to;
}

// Takes the next non-empty comma-separated part, trimmed, off the front of
// an attribute list; false once none is left. A comma inside quotes does
// not split, and a quote left open runs to the end. Commas and quotes are
// found with memchr, not byte by byte.
bool nextPart(std::string_view& rest, std::string_view& part) {
  while (!rest.empty()) {
    const char* const begin = rest.data();
    const char* const end = begin + rest.size();
    const char* cut = begin;
    while (true) {
      const char* const comma = find(cut, end, ',');
      const char* const quote = find(cut, comma, '"');
      if (quote == comma) {
        cut = comma;
        break;
      }
      cut = find(quote + 1, end, '"');  // the closing quote
      if (cut == end) break;
      ++cut;
    }
    part = trimSpace(std::string_view(begin, static_cast<std::size_t>(cut - begin)));
    rest = cut == end ? std::string_view()
                      : std::string_view(cut + 1, static_cast<std::size_t>(end - cut - 1));
    if (!part.empty()) return true;
  }
  return false;
}

// A NAME=VALUE part as its name and value; nothing for a part without "=".
std::optional<Attribute> readAttribute(std::string_view part) {
  const std::size_t equals = part.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  std::string_view value = trimSpace(part.substr(equals + 1));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  return Attribute{trimSpace(part.substr(0, equals)), value};
}

// `text` read as a number once its commas are dropped ("30", or "1,000").
// A text with a byte no number is written with cannot read, so only a
// text of digits, signs, points, exponents, spaces and commas is copied.
std::optional<double> readWithoutCommas(std::string_view text) {
  if (text.find(',') == std::string_view::npos) return readNumber(text);
  const bool numberBytes = std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == ',' || c == '.' || c == '+' || c == '-' || c == 'e' ||
           c == 'E' || c == '\n' || isLineSpace(c);
  });
  if (!numberBytes) return std::nullopt;
  return readNumber(without(text, ","));
}

}  // namespace

double extinfDuration(std::string_view value) {
  const double duration = readNumber(value.substr(0, value.find(','))).value_or(0);
  return duration > 0 ? duration : 0;  // a segment cannot last less than nothing
}

double cueOutDuration(std::string_view value) {
  if (std::optional<double> plain = readWithoutCommas(value)) return *plain;
  if (std::optional<std::string_view> attribute = attributeValue(value, "DURATION")) {
    if (std::optional<double> duration = readNumber(*attribute)) return *duration;
  }
  return readNumber(value.substr(0, value.find(','))).value_or(0);
}

bool AttributeReader::next(Attribute& attribute) {
  std::string_view part;
  while (nextPart(rest_, part)) {
    if (const std::optional<Attribute> read = readAttribute(part)) {
      attribute = *read;
      return true;
    }
  }
  return false;
}

std::optional<std::string_view> attributeValue(std::string_view list, std::string_view name) {
  AttributeReader reader(list);
  Attribute attribute;
  while (reader.next(attribute)) {
    if (equalsIgnoringCase(attribute.name, name)) return attribute.value;
  }
  return std::nullopt;
}

CueOutCont readCueOutCont(std::string_view value) {
  CueOutCont result;
  bool first = true;
  std::string_view part;
  for (std::string_view rest = value; nextPart(rest, part); first = false) {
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
  }
  return result;
}

}  // namespace telvora::manifest
