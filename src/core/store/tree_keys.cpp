#include "core/store/tree_keys.h"

#include <algorithm>

#include "base/path_rules.h"
#include "base/quoting.h"
#include "base/words.h"
#include "core/store/blob_index.h"
#include "platform/platform.h"

namespace tmbr {

Status refuseTreeKey(std::string_view key, const std::string& why) {
  return Status::Failure("tree entry " + quoteForMessage(key) + " " + why);
}

namespace {

// True when the name that begins at `at` in `key` (and ends at the next "/"
// or the key's end) is empty, "." or "..".
bool notAPlainName(std::string_view key, size_t at) {
  const size_t n = key.size();
  if (at == n || key[at] == '/') return true;
  if (key[at] != '.') return false;
  if (at + 1 == n || key[at + 1] == '/') return true;
  return key[at + 1] == '.' && (at + 2 == n || key[at + 2] == '/');
}

// plainFirstName for POSIX keys, which have one separator: only the names
// at the key's start and after each "/" need a look, and the "/" are found
// eight bytes at a time (every tree key is tested, most of them long).
std::string_view plainFirstNamePosix(std::string_view key) {
  if (notAPlainName(key, 0)) return {};
  size_t firstEnd = key.size();
  auto separatorAt = [&](size_t at) {
    firstEnd = std::min(firstEnd, at);
    return !notAPlainName(key, at + 1);
  };
  size_t i = 0;
  if constexpr (words::kReadable) {
    for (; i + 8 <= key.size(); i += 8) {
      // Every "/" is marked (and maybe a byte just above one): each marked
      // byte is looked at.
      for (uint64_t marked = words::bytesEqual(words::load(key, i), '/'); marked != 0;
           marked &= marked - 1) {
        const size_t at = i + words::bytesBefore(marked);
        if (key[at] == '/' && !separatorAt(at)) return {};
      }
    }
  }
  for (; i < key.size(); ++i) {
    if (key[i] == '/' && !separatorAt(i)) return {};
  }
  return key.substr(0, firstEnd);
}

}  // namespace

std::string_view plainFirstName(PathStyle style, std::string_view key) {
  if (style == PathStyle::kPosix) return plainFirstNamePosix(key);
  std::string_view first;
  size_t start = 0;
  while (true) {
    // Names are short: a plain loop finds their ends sooner than a search
    // call for each.
    size_t end = start;
    while (end < key.size() && !paths::isSeparator(style, key[end])) ++end;
    const std::string_view name = key.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return {};
    if (style == PathStyle::kWindows && !paths::windowsNameFault(name).empty()) return {};
    if (start == 0) first = name;
    if (end == key.size()) return first;
    start = end + 1;
  }
}

bool isHostPlainKey(Platform& os, std::string_view key) {
  const PathStyle style = os.pathStyle();
  if (plainFirstName(style, key).empty()) return false;
  // Only Windows knows a second separator.
  if (style == PathStyle::kPosix) return true;
  const char sep = paths::separator(style);
  return std::none_of(key.begin(), key.end(),
                      [&](char c) { return c != sep && paths::isSeparator(style, c); });
}

namespace {

// The place of a plain key below a root that does not end in a separator:
// the two joined, which is what cleaning their join would give. Empty for
// any other key or root, which the rules below then decide.
std::string plainKeyTarget(Platform& os, const std::string& root, std::string_view key) {
  const PathStyle style = os.pathStyle();
  if (root.empty() || os.isSeparator(root.back()) || plainFirstName(style, key).empty()) return {};
  std::string path;
  path.reserve(root.size() + 1 + key.size());
  path += root;
  path += os.separator();
  const size_t at = path.size();
  path += key;
  for (size_t i = at; i < path.size(); ++i) {
    if (paths::isSeparator(style, path[i])) path[i] = os.separator();
  }
  return path;
}

}  // namespace

Result<std::string> treeKeyTarget(Platform& os, const std::string& root, std::string_view keyText) {
  // Nearly every key is plain: its place needs no copy of the key.
  if (std::string plain = plainKeyTarget(os, root, keyText); !plain.empty()) return plain;
  const std::string key(keyText);
  if (key.empty() || os.isAbsolute(key) || os.isSeparator(key.front()) ||
      paths::volumeNameLength(os.pathStyle(), key) > 0) {
    return refuseTreeKey(key, "is not a relative path");
  }
  if (os.pathStyle() == PathStyle::kWindows) {
    size_t start = 0;
    while (start <= key.size()) {
      size_t end = start;
      while (end < key.size() && !os.isSeparator(key[end])) ++end;
      const std::string element = key.substr(start, end - start);
      const std::string_view fault = paths::windowsNameFault(element);
      if (!fault.empty()) {
        return refuseTreeKey(key, "cannot be unpacked on this host: " + quoteForMessage(element) +
                                      " " + std::string(fault));
      }
      start = end + 1;
    }
  }
  std::string path = os.join(root, key);
  if (!os.isStrictlyInside(root, path)) return refuseTreeKey(key, "leaves the unpack folder");
  return path;
}

Status SameFileKeys::claim(std::string_view key, const std::string& target) {
  return claimPlace(key, os_.nameKey(target));
}

Status SameFileKeys::claimPlace(std::string_view key, std::string_view place) {
  return claimPlace(key, place, contentDigest(place));
}

Status SameFileKeys::claimPlace(std::string_view key, std::string_view place, uint64_t hash) {
  const std::optional<size_t> taken =
      byPlace_.find(hash, [&](size_t i) { return claimed_[i].first == place; });
  if (taken) {
    return refuseTreeKey(
        key, "names the same file on this host as " + quoteForMessage(claimed_[*taken].second));
  }
  claimed_.emplace_back(places_.keep(place), key);
  byPlace_.add(hash, claimed_.size() - 1,
               [this](size_t i) { return contentDigest(claimed_[i].first); });
  return Status::Ok();
}

}  // namespace tmbr
