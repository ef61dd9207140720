#include "base/text.h"

#include <algorithm>

#include "base/utf8.h"

namespace tmbr::text {

bool isUnicodeSpace(char32_t c) {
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
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Decodes the code point starting at `i`; sets `len`. A byte that begins no
// valid sequence decodes as U+FFFD of length 1, and is no white space.
char32_t decodeAt(std::string_view s, size_t i, size_t& len) {
  uint32_t cp = 0;
  len = utf8::decode(s.substr(i), cp);
  if (len == 0) {
    len = 1;
    return 0xFFFD;
  }
  return cp;
}

// Length of the white-space code point that ends at `end`, or 0. The code
// point starts at the last byte before `end` that is not a continuation byte.
size_t spaceEndingAt(std::string_view s, size_t end) {
  for (size_t n = 1; n <= 4 && n <= end; ++n) {
    const auto lead = static_cast<unsigned char>(s[end - n]);
    if ((lead & 0xC0) == 0x80) continue;
    size_t len = 0;
    const char32_t cp = decodeAt(s, end - n, len);
    return len == n && isUnicodeSpace(cp) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t len = 0;
    if (!isUnicodeSpace(decodeAt(s, start, len))) break;
    start += len;
  }
  size_t end = s.size();
  while (end > start) {
    size_t n = spaceEndingAt(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  size_t wordStart = std::string_view::npos;
  while (i < s.size()) {
    size_t len = 0;
    const bool space = isUnicodeSpace(decodeAt(s, i, len));
    if (space && wordStart != std::string_view::npos) {
      words.push_back(s.substr(wordStart, i - wordStart));
      wordStart = std::string_view::npos;
    } else if (!space && wordStart == std::string_view::npos) {
      wordStart = i;
    }
    i += len;
  }
  if (wordStart != std::string_view::npos) words.push_back(s.substr(wordStart));
  return words;
}

std::string replaceAll(std::string_view s, std::string_view what, std::string_view with) {
  if (what.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  for (;;) {
    size_t hit = s.find(what, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos)).append(with);
    pos = hit + what.size();
  }
  out.append(s.substr(pos));
  return out;
}

void StreamReplacer::write(std::string_view piece) {
  if (what_.empty()) {
    if (!piece.empty()) out_(piece);
    return;
  }
  held_.append(piece);
  done_.clear();
  size_t pos = 0;
  for (;;) {
    const size_t hit = held_.find(what_, pos);
    if (hit == std::string::npos) break;
    done_.append(held_, pos, hit - pos).append(with_);
    pos = hit + what_.size();
  }
  // An occurrence that starts in the last what.size() - 1 bytes may end in
  // the next piece; one that starts before them would have been found.
  const size_t keep = std::min(held_.size() - pos, what_.size() - 1);
  done_.append(held_, pos, held_.size() - pos - keep);
  held_.erase(0, held_.size() - keep);
  if (!done_.empty()) out_(done_);
}

void StreamReplacer::finish() {
  if (!held_.empty()) out_(held_);
  held_.clear();
}

std::string removeAll(std::string_view s, std::string_view what) {
  return replaceAll(s, what, "");
}

void appendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kDigits[(v >> shift) & 0xF]);
}

}  // namespace tmbr::text
