/*
 * Recognises UTF-8 white space at either end of a text by decoding one, two and then three bytes
 * until an attempt gives a white-space character. Trimming and splitting both rest on these two
 * probes. The views they return point into the caller's bytes, which must outlive them.
 */
#include "core/unicode_space.h"

#include <cstdint>

namespace tmbr {

namespace {

bool isSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // 0xFFFD, which decodeAt gives for malformed bytes, ends up here and answers false.
      return c >= 0x2000 && c <= 0x200A;
  }
}

uint8_t byteAt(std::string_view text, size_t i) {
  return static_cast<uint8_t>(text[i]);
}

// The white-space characters take one byte (ASCII), two (C2 85, C2 A0) or
// three (E1 9A 80, E2 80 xx, E2 81 9F, E3 80 80).
char32_t decodeAt(std::string_view text, size_t i, size_t length) {
  if (i + length > text.size()) return 0xFFFD;
  const uint8_t b0 = byteAt(text, i);
  if (length == 1) return b0 < 0x80 ? b0 : 0xFFFD;
  for (size_t k = 1; k < length; ++k) {
    if ((byteAt(text, i + k) & 0xC0) != 0x80) return 0xFFFD;
  }
  if (length == 2) {
    // Lead bytes C0 and C1 are overlong: without the lower bound, C0 A0 would decode to 0x20 and
    // count as a space.
    if ((b0 & 0xE0) != 0xC0 || b0 < 0xC2) return 0xFFFD;
    return (char32_t{b0 & 0x1Fu} << 6) | (byteAt(text, i + 1) & 0x3Fu);
  }
  if ((b0 & 0xF0) != 0xE0) return 0xFFFD;
  const char32_t c = (char32_t{b0 & 0x0Fu} << 12) | (char32_t{byteAt(text, i + 1) & 0x3Fu} << 6) |
                     (byteAt(text, i + 2) & 0x3Fu);
  return c < 0x800 ? 0xFFFD : c;  // overlong forms are not characters
}

}  // namespace

size_t leadingSpaceLength(std::string_view text) {
  for (size_t length = 1; length <= 3; ++length) {
    if (isSpace(decodeAt(text, 0, length))) return length;
  }
  return 0;
}

size_t trailingSpaceLength(std::string_view text) {
  // The bound on text.size() keeps the subtraction below from wrapping. For a text ending in C2
  // A0, length 1 sees the lone A0 and fails, and length 2 finds U+00A0.
  for (size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    if (isSpace(decodeAt(text, text.size() - length, length))) return length;
  }
  return 0;
}

std::string_view trimUnicodeSpace(std::string_view text) {
  for (size_t n = leadingSpaceLength(text); n != 0; n = leadingSpaceLength(text)) {
    text.remove_prefix(n);
  }
  for (size_t n = trailingSpaceLength(text); n != 0; n = trailingSpaceLength(text)) {
    text.remove_suffix(n);
  }
  return text;
}

std::vector<std::string_view> splitAtUnicodeSpace(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  size_t start = 0;
  while (i < text.size()) {
    const size_t n = leadingSpaceLength(text.substr(i));
    if (n == 0) {
      // Stepping by single bytes is enough, since no white-space character can begin at a
      // continuation byte.
      ++i;
      continue;
    }
    if (i > start) words.push_back(text.substr(start, i - start));
    i += n;
    start = i;
  }
  if (i > start) words.push_back(text.substr(start, i - start));
  return words;
}

}  // namespace tmbr
