// White space as Unicode defines it (the White_Space property), on UTF-8
// text: tab, line feed, vertical tab, form feed, carriage return, space,
// U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F
// and U+3000. Bytes that are not valid UTF-8 are never white space.
#pragma once

#include <string_view>
#include <vector>

namespace tmbr {

// Length in bytes of the white-space character at the start of `text`, or 0.
size_t leadingSpaceLength(std::string_view text);
// Length in bytes of the white-space character at the end of `text`, or 0.
size_t trailingSpaceLength(std::string_view text);

// `text` without its leading and trailing white space.
std::string_view trimUnicodeSpace(std::string_view text);

// The words of `text`: the pieces between runs of white space; never empty.
std::vector<std::string_view> splitAtUnicodeSpace(std::string_view text);

}  // namespace tmbr
