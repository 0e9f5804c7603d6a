#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace telvora::tool {

// `value` as compact JSON text, the way every JSON line the tool writes is
// written. Strings (and keys) that are not UTF-8, as a playlist, a URL or a
// server's answer may carry, cannot be written as they are: each stray byte
// becomes the text "\xNN" (escapeInvalidUTF8), so "\x89" is written
// "\\x89", and nothing is lost or aborts the tool. Well-formed text is
// written as it is.
std::string jsonText(const nlohmann::ordered_json& value);

}  // namespace telvora::tool
