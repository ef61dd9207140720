/*
 * Works on paths as text alone, without asking the file system, and keeps nothing between calls.
 * Most results rest on two steps: volumeNameLength splits off a leading volume, and clean rewrites
 * the rest in one pass. join glues its parts and leaves the tidying to clean; joinPrefix and the
 * three-part join build on join, while dir and isStrictlyInside clean what they are given
 * themselves.
 */
#include "base/path_rules.h"

namespace tmbr::paths {

static bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Counts bytes from the start, so callers can cut there: "C:\x" gives 2 and "\\host\share\x" gives
// 12. A host without a share, as in "\\host", gives 0.
size_t volumeNameLength(PathStyle style, std::string_view path) {
  if (style != PathStyle::kWindows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // UNC: \\host\share
  const size_t n = path.size();
  if (n >= 5 && isSeparator(style, path[0]) && isSeparator(style, path[1]) &&
      !isSeparator(style, path[2]) && path[2] != '.') {
    // Stopping before n - 1 leaves a byte after the separator that ends the host, so the read
    // after ++i stays in range.
    for (size_t i = 3; i < n - 1; ++i) {
      if (isSeparator(style, path[i])) {
        ++i;
        if (isSeparator(style, path[i])) break;
        for (; i < n; ++i) {
          if (isSeparator(style, path[i])) return i;
        }
        return n;
      }
    }
  }
  return 0;
}

static std::string fromSlash(PathStyle style, std::string s) {
  if (style == PathStyle::kWindows) {
    for (char& c : s) {
      if (c == '/') c = '\\';
    }
  }
  return s;
}

std::string clean(PathStyle style, std::string_view original) {
  const size_t volLen = volumeNameLength(style, original);
  const std::string_view vol = original.substr(0, volLen);
  const std::string_view path = original.substr(volLen);
  if (path.empty()) {
    // A bare UNC volume is complete as it stands; a bare "C:" means the drive's current folder and
    // becomes "C:." below.
    if (volLen > 1 && isSeparator(style, original[0]) && isSeparator(style, original[1])) {
      return fromSlash(style, std::string(original));
    }
    return std::string(original) + ".";
  }
  const char sep = separator(style);
  const bool rooted = isSeparator(style, path[0]);
  const size_t n = path.size();
  std::string out;
  out.reserve(n);
  size_t r = 0;
  // The length of out that ".." may not cut into: the root separator, or the leading ".." elements
  // of a relative path. "a/../../b" first empties out, then writes ".." and moves this to 2, which
  // ends as "../b".
  size_t dotdot = 0;
  if (rooted) {
    out.push_back(sep);
    r = 1;
    dotdot = 1;
  }
  while (r < n) {
    if (isSeparator(style, path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSeparator(style, path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' &&
               (r + 2 == n || isSeparator(style, path[r + 2]))) {
      r += 2;
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && !isSeparator(style, out[w])) --w;
        // Drops the last element with the separator before it: "/a/b" becomes "/a", while "/a"
        // stops at the root.
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back(sep);
        out += "..";
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back(sep);
      for (; r < n && !isSeparator(style, path[r]); ++r) out.push_back(path[r]);
    }
  }
  if (out.empty()) out = ".";
  // The elements already use sep; this is for the volume, as in "//host/share".
  return fromSlash(style, std::string(vol) + out);
}

std::string join(PathStyle style, std::string_view a, std::string_view b) {
  std::string out;
  char last = 0;
  for (std::string_view e : {a, b}) {
    // When the text so far ends in a separator, those leading the next part are dropped. On
    // Windows "\" and "\host\share" would otherwise join into a UNC volume.
    if (out.empty()) {
      // the first non-empty part is taken as it stands
    } else if (isSeparator(style, last)) {
      while (!e.empty() && isSeparator(style, e.front())) e.remove_prefix(1);
    } else if (style == PathStyle::kWindows && last == ':') {
      // "C:" + "x" stays relative to the drive's current folder: "C:x"
    } else {
      out.push_back(separator(style));
      last = separator(style);
    }
    if (!e.empty()) {
      out.append(e);
      last = e.back();
    }
  }
  // Without this, clean would turn two empty parts into ".".
  if (out.empty()) return "";
  return clean(style, out);
}

std::string join(PathStyle style, std::string_view a, std::string_view b, std::string_view c) {
  return join(style, join(style, a, b), c);
}

std::string joinPrefix(PathStyle style, std::string_view folder) {
  // Cleaning treats a last plain element on its own: whatever comes before
  // it is the same for every such name.
  std::string p = join(style, folder, "x");
  // Only the placeholder "x" goes: "src" leaves "src/", and both "" and "." leave "".
  p.pop_back();
  return p;
}

std::string base(PathStyle style, std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && isSeparator(style, path.back())) path.remove_suffix(1);
  // Without this cut "C:x" would come back whole instead of as "x".
  path = path.substr(volumeNameLength(style, path));
  size_t i = path.size();
  while (i > 0 && !isSeparator(style, path[i - 1])) --i;
  path = path.substr(i);
  if (path.empty()) return std::string(1, separator(style));
  return std::string(path);
}

std::string dir(PathStyle style, std::string_view path) {
  const size_t volLen = volumeNameLength(style, path);
  size_t i = path.size();
  while (i > volLen && !isSeparator(style, path[i - 1])) --i;
  // The separator before the last element is still in the cut, so "/a" gives "/". Nothing follows
  // the last separator of "a/b/", so that gives "a/b".
  std::string d = clean(style, path.substr(volLen, i - volLen));
  // Only a UNC volume is longer than 2, and it names a folder without a "." after it; "C:x" gives
  // "C:.".
  if (d == "." && volLen > 2) return std::string(path.substr(0, volLen));
  return std::string(path.substr(0, volLen)) + d;
}

bool isAbsolute(PathStyle style, std::string_view path) {
  if (style == PathStyle::kPosix) return !path.empty() && path[0] == '/';
  const size_t volLen = volumeNameLength(style, path);
  if (volLen == 0) return false;
  if (volLen > 2) return true;  // UNC
  // "C:x" depends on the drive's current folder, so a separator must follow the colon.
  return path.size() > 2 && isSeparator(style, path[2]);
}

bool isStrictlyInside(PathStyle style, std::string_view folder, std::string_view child) {
  return isStrictlyInsideClean(style, clean(style, folder), clean(style, child));
}

bool isStrictlyInsideClean(PathStyle style, std::string_view f, std::string_view c) {
  if (f.empty() || c.size() <= f.size() || c.compare(0, f.size(), f) != 0) return false;
  if (isSeparator(style, f.back())) return true;  // a root such as "/" or "C:\"
  // Keeps "/ab/x" out of "/a": the byte after the shared prefix has to end an element.
  return isSeparator(style, c[f.size()]);
}

std::string foldCase(PathStyle style, std::string_view path) {
  std::string s(path);
  if (style == PathStyle::kWindows) {
    for (char& ch : s) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  }
  return s;
}

std::string toSlash(PathStyle style, std::string_view path) {
  std::string s(path);
  // On POSIX a backslash is an ordinary byte of a name and has to stay.
  if (style == PathStyle::kWindows) {
    for (char& ch : s) {
      if (ch == '\\') ch = '/';
    }
  }
  return s;
}

std::string_view windowsNameFault(std::string_view element) {
  if (element.empty() || element == "." || element == "..") return {};
  for (char c : element) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "holds a character that Windows forbids in names";
    }
  }
  if (element.back() == '.' || element.back() == ' ') return "ends in a dot or a space";
  // The device names are reserved with any extension ("con.txt" too).
  std::string stem(element.substr(0, element.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // The stem ends at the first dot and loses its trailing spaces, so "con .txt" is compared as
  // "CON".
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const bool device = stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL";
  // The exact length lets "COM10" through, and the digit range "COM0".
  const bool port = stem.size() == 4 &&
                    (stem.compare(0, 3, "COM") == 0 || stem.compare(0, 3, "LPT") == 0) &&
                    stem[3] >= '1' && stem[3] <= '9';
  if (device || port) return "is a device name that Windows reserves";
  return {};
}

}  // namespace tmbr::paths
