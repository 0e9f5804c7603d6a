#pragma once

#include <string>
#include <string_view>

namespace telvora {

// Whether `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated or overlong sequences, no surrogates, nothing above U+10FFFF.
bool isValidUTF8(std::string_view text);

// `text` with every byte that is not part of a well-formed UTF-8 sequence
// written as the four characters "\xNN" (two lower-case hex digits), so text
// from outside (a playlist line, a URL, a server's answer) can go into JSON
// or onto a terminal without being lost or breaking it. Well-formed text
// comes back as it is.
std::string escapeInvalidUTF8(std::string_view text);

}  // namespace telvora
