#pragma once

#include <string_view>

namespace telvora {

// White space within a line: space, tab, CR, VT, FF.
inline bool isLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// `text` without the white space (spaces, tabs, CR, LF, VT, FF) at either end.
// Inline: the playlist reader trims every line with it.
inline std::string_view trimSpace(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && (isLineSpace(text[begin]) || text[begin] == '\n'))
    ++begin;
  while (end > begin && (isLineSpace(text[end - 1]) || text[end - 1] == '\n'))
    --end;
  return text.substr(begin, end - begin);
}

}  // namespace telvora
