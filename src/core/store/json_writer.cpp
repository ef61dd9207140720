// The store's JSON form; see docs/store-format.md for the bytes it must give.
#include "core/store/json_writer.h"

#include <array>
#include <cstdint>

#include "base/text.h"
#include "base/utf8.h"

namespace tmbr::json {
namespace {

void appendUnicodeEscape(std::string& out, uint32_t cp) {
  out += "\\u";
  text::appendHex(out, cp, 4);
}

// The ASCII characters written as they are: all but the controls, the
// quote, the backslash and the three that are escaped for HTML.
constexpr std::array<bool, 256> kAsItIs = [] {
  // Bytes from 0x80 up stay false, so that every multi-byte sequence ends a run in appendString
  // and goes through the decoder.
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[static_cast<size_t>(c)] = true;
  for (const char c : {'"', '\\', '<', '>', '&'}) t[static_cast<unsigned char>(c)] = false;
  return t;
}();

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    // A run of characters written as they are, at once (most of a path).
    size_t end = i;
    while (end < text.size() && kAsItIs[static_cast<unsigned char>(text[end])]) ++end;
    out.append(text.data() + i, end - i);
    i = end;
    // The run may have reached the end of the text, and then there is nothing left to decode.
    if (i == text.size()) break;
    uint32_t cp = 0;
    const size_t n = utf8::decode(text.substr(i), cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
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
      case '<':
      case '>':
      case '&':
      // JSON allows these two separators unescaped, but the store's form does not.
      case 0x2028:
      case 0x2029:
        appendUnicodeEscape(out, cp);
        break;
      default:
        if (cp < 0x20) {
          appendUnicodeEscape(out, cp);
        } else {
          out.append(text.substr(i, n));
        }
    }
    i += n;
  }
  out.push_back('"');
}

// Adds to what `out` already holds, which lets writeObjectArray build all its elements in one
// string. An empty map gives {}.
void appendObject(std::string& out, const StringObject& members) {
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : members) {
    if (!first) out.push_back(',');
    first = false;
    appendString(out, name);
    out.push_back(':');
    appendString(out, value);
  }
  out.push_back('}');
}

std::string writeObject(const StringObject& members) {
  std::string out;
  appendObject(out, members);
  return out;
}

std::string writeObjectArray(const std::vector<StringObject>& elements) {
  std::string out = "[";
  for (size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out.push_back(',');
    appendObject(out, elements[i]);
  }
  out.push_back(']');
  return out;
}

std::string replaceInvalidUtf8(std::string_view text) {
  std::string out;
  // Only a starting size: each bad byte grows to three, so 'a' FF 'b' goes from 3 bytes to 5.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    uint32_t cp = 0;
    const size_t n = utf8::decode(text.substr(i), cp);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace tmbr::json
