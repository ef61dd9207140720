// The one writer of the store's JSON text (logs.json and the tree files).
// The form is fixed byte for byte and described in docs/store-format.md:
// compact, object members sorted by the byte order of their names, and a
// fixed set of escapes inside strings.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tmbr::json {

// Appends `text` as a quoted JSON string in the store's form. Bytes that are
// not part of valid UTF-8 are written as \ufffd, each on its own.
void appendString(std::string& out, std::string_view text);

// A JSON object whose members all hold strings. std::map orders its keys by
// unsigned byte comparison, which is exactly the store's member order.
using StringObject = std::map<std::string, std::string>;

void appendObject(std::string& out, const StringObject& members);
std::string writeObject(const StringObject& members);

// An array of such objects, in the given order.
std::string writeObjectArray(const std::vector<StringObject>& elements);

// `text` with every byte that is not part of valid UTF-8 replaced by U+FFFD,
// which is how the readers take such bytes in JSON text.
std::string replaceInvalidUtf8(std::string_view text);

}  // namespace tmbr::json
