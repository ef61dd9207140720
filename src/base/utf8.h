// Strict UTF-8 decoding shared by the JSON writer and message quoting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tmbr::utf8 {

// Length of the valid UTF-8 sequence at the start of `s` (its code point in
// `cp`), or 0 when the first byte begins none: a stray continuation byte, an
// overlong form, a surrogate, a value above U+10FFFF or a sequence cut short.
inline size_t decode(std::string_view s, uint32_t& cp) {
  if (s.empty()) return 0;
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c0 = b(0);
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  }
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  }
  uint32_t v = c0 & (n == 2 ? 0x1Fu : n == 3 ? 0x0Fu : 0x07u);
  for (size_t i = 1; i < n; ++i) v = (v << 6) | (b(i) & 0x3Fu);
  cp = v;
  return n;
}

// True when all of `s` is valid UTF-8.
inline bool isValid(std::string_view s) {
  uint32_t cp = 0;
  while (!s.empty()) {
    // Runs of ASCII, eight bytes at a time.
    uint64_t word = 0;
    if (s.size() >= sizeof word) {
      std::memcpy(&word, s.data(), sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        s.remove_prefix(sizeof word);
        continue;
      }
    }
    const size_t n = decode(s, cp);
    if (n == 0) return false;
    s.remove_prefix(n);
  }
  return true;
}

}  // namespace tmbr::utf8
