// Small text helpers shared by the views and the save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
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

}  // namespace tmbr::text
