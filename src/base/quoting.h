// Quoting of paths in messages: the text in double quotes, with "\" and '"'
// escaped by a backslash and every non-printable character written as a
// backslash escape (\t, \n, \x1b, \u200b ...), so that any path shows on one
// line and can be told apart from its neighbours.
#pragma once

#include <string>
#include <string_view>

namespace tmbr {

std::string quoteForMessage(std::string_view text);

}  // namespace tmbr
