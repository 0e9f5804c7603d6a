#include "JsonText.hpp"

#include "base/Utf8.hpp"

namespace telvora::tool {
namespace {

using Json = nlohmann::ordered_json;

// A copy of `value` whose strings and keys are all UTF-8.
Json escaped(const Json& value) {
  if (value.is_string()) return escapeInvalidUTF8(value.get_ref<const std::string&>());
  if (value.is_array()) {
    Json copy = Json::array();
    for (const Json& item : value)
      copy.push_back(escaped(item));
    return copy;
  }
  if (value.is_object()) {
    Json copy = Json::object();
    for (const auto& [key, item] : value.items())
      copy[escapeInvalidUTF8(key)] = escaped(item);
    return copy;
  }
  return value;
}

}  // namespace

std::string jsonText(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::type_error&) {  // a string that is not UTF-8: rare, so copied only then
    return escaped(value).dump();
  }
}

}  // namespace telvora::tool
