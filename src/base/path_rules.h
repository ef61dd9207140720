// Host path rules, written once for both host styles so that either can be
// tested on any machine. The platform layer chooses the style of the host.
#pragma once

#include <string>
#include <string_view>

namespace tmbr {

enum class PathStyle { kPosix, kWindows };

namespace paths {

// Both are asked of every byte of many paths: kept here to be inlined.
inline char separator(PathStyle style) {
  return style == PathStyle::kWindows ? '\\' : '/';
}
inline bool isSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::kWindows && c == '\\');
}

// Length of the leading volume name: "C:" or "\\host\share" on Windows, 0 on POSIX.
size_t volumeNameLength(PathStyle style, std::string_view path);

// Lexical clean: one separator between elements, no "." elements, ".." resolved
// where it can be; an empty path becomes ".". On Windows "/" becomes "\".
std::string clean(PathStyle style, std::string_view path);

// Joins the non-empty parts with the separator and cleans the result. A part
// that begins with a separator never replaces what came before it:
// join("B", "/src/a.c") is "B/src/a.c". On Windows "C:" joined with "x" is "C:x".
std::string join(PathStyle style, std::string_view a, std::string_view b);
std::string join(PathStyle style, std::string_view a, std::string_view b, std::string_view c);
// What join(folder, name) begins with for any name that is one plain
// element (no separator, not "." or ".."): that join is this and the name.
std::string joinPrefix(PathStyle style, std::string_view folder);

// Last element; trailing separators are ignored; "" gives "." and a root gives
// the separator itself.
std::string base(PathStyle style, std::string_view path);

// Everything but the last element, cleaned; the root stays the root.
std::string dir(PathStyle style, std::string_view path);

bool isAbsolute(PathStyle style, std::string_view path);

// True when `child`, once cleaned, lies strictly below the clean folder `folder`.
bool isStrictlyInside(PathStyle style, std::string_view folder, std::string_view child);
// The same for two paths that are clean already (as clean() leaves them).
bool isStrictlyInsideClean(PathStyle style, std::string_view folder, std::string_view child);

// The form in which the host's file system compares two paths: Windows folds
// letter case (ASCII letters only, so names that differ in other letters stay
// apart), POSIX compares bytes.
std::string foldCase(PathStyle style, std::string_view path);

// Replaces every separator of the style by "/".
std::string toSlash(PathStyle style, std::string_view path);

// Why one element of a path (a file or folder name, no separator) cannot be
// a name on Windows: a reserved device name (CON, PRN, AUX, NUL, COM1-COM9,
// LPT1-LPT9, in any letter case, also with an extension), a trailing dot or
// space, or a character Windows forbids (< > : " | ? * and the control
// characters). Empty when Windows can hold it; "." and ".." are no names
// and pass.
std::string_view windowsNameFault(std::string_view element);

}  // namespace paths
}  // namespace tmbr
