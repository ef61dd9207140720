#include "core/store/tree_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_rules.h"

namespace tmbr {
namespace {

// The rule spelled out for POSIX keys: split at every "/", each name must be
// neither empty nor "." nor ".."; the answer is the first name.
std::string_view plainFirstNameByNames(std::string_view key) {
  std::vector<std::string_view> names;
  size_t start = 0;
  for (;;) {
    const size_t end = key.find('/', start);
    names.push_back(key.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (std::string_view n : names) {
    if (n.empty() || n == "." || n == "..") return {};
  }
  return names.front();
}

void expectAsByNames(const std::string& key) {
  const std::string_view got = plainFirstName(PathStyle::kPosix, key);
  const std::string_view want = plainFirstNameByNames(key);
  ASSERT_EQ(got, want) << "key \"" << key << "\"";
  // The answer is the key's own start, not a copy.
  if (!got.empty()) {
    ASSERT_EQ(got.data(), key.data()) << "key \"" << key << "\"";
  }
}

TEST(PlainFirstName, PosixAsByNames) {
  // Every key of up to six characters of "a", "." and "/".
  std::vector<std::string> keys = {""};
  for (size_t begin = 0, length = 0; length < 6; ++length) {
    const size_t end = keys.size();
    for (size_t i = begin; i < end; ++i) {
      for (const char c : {'a', '.', '/'}) keys.push_back(keys[i] + c);
    }
    begin = end;
  }
  for (const std::string& k : keys) expectAsByNames(k);
  // The same behind a plain start and before a plain end of every length up
  // to two words, so that each "/" falls at every place of an eight-byte word.
  for (size_t length = 1; length <= 17; ++length) {
    std::string start;
    for (size_t i = 0; i < length; ++i) start += i % 4 == 3 ? '/' : 'x';
    if (start.back() == '/') start.back() = 'x';
    for (size_t i = 0; i < keys.size() && keys[i].size() <= 4; ++i) {
      expectAsByNames(start + "/" + keys[i]);
      expectAsByNames(keys[i] + "/" + start);
      expectAsByNames(start + keys[i]);
    }
  }
  // Long random keys, where names of every kind meet.
  std::mt19937 rng(20261218);
  const std::vector<std::string> names = {"a", "src",  "file.c", ".",  "..",
                                          "",  ".git", "a..b",   "..."};
  for (int i = 0; i < 5000; ++i) {
    std::string key;
    const int count = std::uniform_int_distribution<int>(1, 8)(rng);
    for (int n = 0; n < count; ++n) {
      if (n > 0) key += '/';
      key += names[std::uniform_int_distribution<size_t>(0, names.size() - 1)(rng)];
    }
    expectAsByNames(key);
  }
}

TEST(PlainFirstName, Examples) {
  EXPECT_EQ(plainFirstName(PathStyle::kPosix, "src/util.c"), "src");
  EXPECT_EQ(plainFirstName(PathStyle::kPosix, "util.c"), "util.c");
  EXPECT_EQ(plainFirstName(PathStyle::kPosix, "a/../b"), "");
  EXPECT_EQ(plainFirstName(PathStyle::kPosix, "/etc/passwd"), "");
  EXPECT_EQ(plainFirstName(PathStyle::kPosix, "a\\b"), "a\\b");  // one name on POSIX
  EXPECT_EQ(plainFirstName(PathStyle::kWindows, "src\\util.c"), "src");
  EXPECT_EQ(plainFirstName(PathStyle::kWindows, "a\\..\\b"), "");
  EXPECT_EQ(plainFirstName(PathStyle::kWindows, "C:\\x"), "");
}

}  // namespace
}  // namespace tmbr
