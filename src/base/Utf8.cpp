/*
 * Checks and repairs UTF-8. sequenceLength() decodes one multi-byte sequence and refuses it if it
 * is incomplete, has a non-continuation byte, is overlong, is a surrogate or goes above U+10FFFF.
 * isValidUTF8() skips ASCII quickly and calls sequenceLength on every other lead byte.
 * escapeInvalidUTF8() reuses both to keep good sequences and escape every other byte.
 */
#include "base/Utf8.hpp"

#include <cstdint>
#include <cstring>

namespace telvora {
namespace {

// The length of the well-formed sequence at text[i], which is not ASCII;
// 0 when the byte there starts none.
std::size_t sequenceLength(std::string_view text, std::size_t i) {
  const auto byte = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  std::uint32_t point = 0;
  if ((byte & 0xE0) == 0xC0) {
    length = 2;
    point = byte & 0x1F;
  } else if ((byte & 0xF0) == 0xE0) {
    length = 3;
    point = byte & 0x0F;
  } else if ((byte & 0xF8) == 0xF0) {
    length = 4;
    point = byte & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    point = (point << 6) | (next & 0x3F);
  }
  // Indexed by length, this gives the smallest code point each length may encode: C0 80 decodes to
  // 0, which is below 0x80, so it is refused as overlong.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
    return 0;
  return length;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      // Any byte with its top bit set ends the fast path; memcpy reads the eight bytes without
      // needing them to be aligned.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i == text.size()) break;
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = sequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string escapeInvalidUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  static const char* digits = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size() + 16);
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::size_t length = byte < 0x80 ? 1 : sequenceLength(text, i);
    // A bad byte is escaped alone and decoding resumes at the very next byte, so one broken lead
    // byte does not swallow valid bytes after it.
    if (length == 0) {
      escaped += "\\x";
      escaped += digits[byte >> 4];
      escaped += digits[byte & 15];
      ++i;
    } else {
      escaped.append(text.substr(i, length));
      i += length;
    }
  }
  return escaped;
}

}  // namespace telvora
