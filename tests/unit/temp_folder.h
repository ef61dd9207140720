// A fresh folder under the system's temporary folder, removed at the end of
// the test, with small helpers to lay out files in it.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "core/locations.h"
#include "platform/platform.h"

namespace tmbr::testing {

class TempFolder {
 public:
  TempFolder()
      : path_(std::filesystem::temp_directory_path() / ("tmbr-unit-" + UntestedRandomString(16))) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Paths in the host's form (the host's separators throughout).
  std::string path() const { return path_.string(); }
  std::string path(const std::string& rel) const { return (path_ / rel).make_preferred().string(); }

  // Makes a symbolic link; false where the host or the library makes none
  // (MinGW's std::filesystem on Windows, Wine), so a test can do without.
  static bool makeLink(const std::string& target, const std::string& link, bool folder = false) {
    std::error_code ec;
    if (folder) {
      std::filesystem::create_directory_symlink(target, link, ec);
    } else {
      std::filesystem::create_symlink(target, link, ec);
    }
    return !ec;
  }

  // Writes `content` to the relative path `rel`, making its folders.
  std::string write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return path(rel);
  }
  std::string makeFolder(const std::string& rel) const {
    std::filesystem::create_directories(path_ / rel);
    return path(rel);
  }

  // The file's bytes; "" when it cannot be read.
  static std::string read(const std::string& p) {
    Result<std::string> data = Platform::host().readFile(p);
    return data.ok() ? *data : std::string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tmbr::testing
