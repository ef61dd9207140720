// Looking at eight bytes of a text at once, for the scans that run over
// every path or every tree key.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tmbr::words {

// Words are read only where the first byte of a text is the lowest byte of
// the word; elsewhere the callers go byte by byte.
inline constexpr bool kReadable = std::endian::native == std::endian::little;

inline constexpr uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr uint64_t kHigh = 0x8080808080808080ULL;

// The eight bytes of `text` from `at` on (at least eight must be there).
inline uint64_t load(std::string_view text, size_t at) {
  uint64_t w = 0;
  std::memcpy(&w, text.data() + at, sizeof w);
  return w;
}

// The high bit of each byte of `w` below `n` (at most 0x80) set: exactly
// for the lowest such byte; a byte above it may be marked too (by the
// borrow), never one below it, and no such byte goes unmarked.
inline uint64_t bytesBelow(uint64_t w, uint64_t n) {
  return (w - n * kOnes) & ~w & kHigh;
}

// The same for the bytes equal to `c`.
inline uint64_t bytesEqual(uint64_t w, unsigned char c) {
  return bytesBelow(w ^ (c * kOnes), 1);
}

// How many bytes come before the lowest byte that `marks` (not 0) has a
// bit in.
inline size_t bytesBefore(uint64_t marks) {
  return static_cast<size_t>(std::countr_zero(marks) / 8);
}

}  // namespace tmbr::words
