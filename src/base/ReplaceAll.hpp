#pragma once

#include <string>
#include <string_view>

namespace telvora {

// Replaces every occurrence of `from` in `text` by `to`, left to right, never
// looking inside what it put in. An empty `from` replaces nothing.
inline void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace telvora
