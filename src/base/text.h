// Small text helpers shared by the views and the save.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tmbr::text {

// True for the code points with the Unicode White_Space property.
bool isUnicodeSpace(char32_t c);

// `s` without Unicode white space at both ends (UTF-8; invalid bytes are no space).
std::string_view trimSpace(std::string_view s);

// The words of `s` split at runs of Unicode white space.
std::vector<std::string_view> splitWords(std::string_view s);

// Every occurrence of `what` removed from `s`; an empty `what` changes nothing.
std::string removeAll(std::string_view s, std::string_view what);

// Every occurrence of `what` replaced by `with`.
std::string replaceAll(std::string_view s, std::string_view what, std::string_view with);

// Appends the lowest `digits` hexadecimal digits of `v`, lowercase.
void appendHex(std::string& out, uint32_t v, int digits);
// replaceAll on a text that arrives in pieces, handed on in pieces: the
// pieces passed to `out` make up the same text as replaceAll of the whole.
// Between pieces it holds back at most what.size() - 1 bytes, those that may
// begin an occurrence completed by the next piece.
class StreamReplacer {
 public:
  using Sink = std::function<void(std::string_view)>;
  StreamReplacer(std::string what, std::string with, Sink out)
      : what_(std::move(what)), with_(std::move(with)), out_(std::move(out)) {}

  void write(std::string_view piece);
  // Hands on what was held back; call once, after the last piece.
  void finish();

 private:
  std::string what_;
  std::string with_;
  Sink out_;
  std::string held_;
  std::string done_;
};

}  // namespace tmbr::text
