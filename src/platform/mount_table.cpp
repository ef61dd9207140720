/*
 * Turns the two tables into partition records in two passes: the first collects the file-system
 * types marked nodev, the second keeps the mounts of other types. Lines are split into fields
 * while still escaped and decoded only afterwards, so an escaped blank inside a mount point does
 * not break it in two.
 */
#include "platform/mount_table.h"

#include <set>
#include <string>

namespace tmbr {

namespace {

std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool isOctal(char c) {
  return c >= '0' && c <= '7';
}

// The table writes a blank, tab, newline or backslash in a field as "\ooo".
std::string unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) &&
        isOctal(field[i + 2]) && isOctal(field[i + 3])) {
      out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                      (field[i + 3] - '0')));
      // Together with the loop's own step this passes all four characters; \040 has just given
      // 0*64 + 4*8 + 0 = 32, a blank.
      i += 3;
    } else {
      out.push_back(field[i]);
    }
  }
  return out;
}

template <typename F>
void forEachLine(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    f(text.substr(start, end - start));
    // A newline at the very end puts start at text.size(), so no empty last line is passed on.
    start = end + 1;
  }
}

}  // namespace

std::vector<Partition> parseMountTable(std::string_view mounts, std::string_view filesystems) {
  std::set<std::string, std::less<>> nodev;
  forEachLine(filesystems, [&nodev](std::string_view line) {
    std::vector<std::string_view> f = splitFields(line);
    // A type without the mark leaves one field only, as in a line holding just a tab and ext4.
    if (f.size() == 2 && f[0] == "nodev") nodev.emplace(f[1]);
  });
  std::vector<Partition> out;
  forEachLine(mounts, [&](std::string_view line) {
    std::vector<std::string_view> f = splitFields(line);
    if (f.size() < 4) return;
    if (nodev.count(f[2]) != 0) return;
    Partition p;
    p.device = unescape(f[0]);
    p.mountPoint = unescape(f[1]);
    p.fsType = unescape(f[2]);
    std::string_view opts = f[3];
    size_t start = 0;
    for (;;) {
      size_t comma = opts.find(',', start);
      // At the last option comma is npos, which as a count takes the rest of the field.
      std::string_view o =
          opts.substr(start, comma == std::string_view::npos ? comma : comma - start);
      if (!o.empty()) p.options.push_back(unescape(o));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    out.push_back(std::move(p));
  });
  return out;
}

}  // namespace tmbr
