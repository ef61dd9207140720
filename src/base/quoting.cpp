/*
 * Builds the quoted form one code point at a time: a printable one is copied, anything else
 * becomes an escape made of ASCII characters. Whatever bytes come in, the result holds no raw
 * control character and no invalid UTF-8; an empty text gives just the two quotes.
 */
#include "base/quoting.h"

#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace tmbr {
namespace {

using text::appendHex;

// Characters outside ASCII that are not printable: C1 controls, blanks other
// than the space, line and paragraph separators, format characters, private
// use and non-characters. Everything else is shown as it is.
bool isPrintableNonAscii(uint32_t cp) {
  // ASCII fails here as well, so the caller has to test that range first.
  if (cp < 0xA0) return false;
  if (cp == 0xA0 || cp == 0xAD || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200F) ||
      (cp >= 0x2028 && cp <= 0x202F) || (cp >= 0x205F && cp <= 0x206F) || cp == 0x3000 ||
      cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
    return false;
  }
  if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000) return false;
  // The mask catches the last two code points of each plane, such as U+1FFFE and U+1FFFF.
  if ((cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) return false;
  return true;
}

}  // namespace

std::string quoteForMessage(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t n = utf8::decode(text.substr(i), cp);
    if (n == 0) {
      // A byte that starts no valid sequence is shown by its own value, such as \xff, and decoding
      // resumes at the next byte.
      out += "\\x";
      appendHex(out, static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    // Has to come before the ASCII range below, which would let both through unescaped.
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x20 && cp < 0x7F) {
      out.push_back(static_cast<char>(cp));
    } else if (cp >= 0x80 && isPrintableNonAscii(cp)) {
      out.append(text.substr(i, n));
    } else {
      switch (cp) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (cp < 0x20 || cp == 0x7F) {
            out += "\\x";
            appendHex(out, cp, 2);
          } else if (cp < 0x10000) {
            out += "\\u";
            appendHex(out, cp, 4);
          } else {
            out += "\\U";
            appendHex(out, cp, 8);
          }
      }
    }
    i += n;
  }
  out.push_back('"');
  return out;
}

}  // namespace tmbr
