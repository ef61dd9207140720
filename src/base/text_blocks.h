// Copies of many short texts, kept in large blocks that never move: a view
// of a copy stays valid while more are added and when the holder is moved.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tmbr {

class TextBlocks {
 public:
  // A block holds a few hundred paths; a longer text gets a block of its own.
  static constexpr size_t kBlockBytes = 64 * 1024;

  // A copy of `s`, valid as long as this holder (or what it is moved into).
  std::string_view keep(std::string_view s) {
    if (s.empty()) return {};
    if (static_cast<size_t>(end_ - at_) < s.size()) {
      const size_t n = std::max(kBlockBytes, s.size());
      blocks_.emplace_back(new char[n]);  // not zeroed: every byte used is copied in
      at_ = blocks_.back().get();
      end_ = at_ + n;
    }
    std::memcpy(at_, s.data(), s.size());
    const std::string_view copy(at_, s.size());
    at_ += s.size();
    return copy;
  }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* at_ = nullptr;
  char* end_ = nullptr;
};

}  // namespace tmbr
