#include "core/compare/comparison_sides.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tmbr {
namespace {

// The order spelled out: the paths split into names, compared name by name.
bool namesLess(char separator, std::string_view a, std::string_view b) {
  for (;;) {
    const size_t ea = a.find(separator);
    const size_t eb = b.find(separator);
    const std::string_view na = a.substr(0, ea);
    const std::string_view nb = b.substr(0, eb);
    if (na != nb) return na < nb;
    if (ea == std::string_view::npos || eb == std::string_view::npos) {
      return ea == std::string_view::npos && eb != std::string_view::npos;
    }
    a.remove_prefix(ea + 1);
    b.remove_prefix(eb + 1);
  }
}

TEST(WalkOrder, AgreesWithNameByNameForEveryShortPath) {
  // Every path of up to four characters from an alphabet with a separator,
  // a byte that sorts before it, one after it, and one past ASCII.
  const std::string alphabet = std::string("a.") + '/' + '\xff';
  std::vector<std::string> all = {""};
  for (size_t begin = 0, length = 0; length < 4; ++length) {
    const size_t end = all.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) all.push_back(all[i] + c);
    }
    begin = end;
  }
  for (const std::string& a : all) {
    for (const std::string& b : all) {
      ASSERT_EQ(walkOrderLess('/', a, b), namesLess('/', a, b)) << a << " | " << b;
    }
  }
  // The same behind common starts of every length up to two words, so that
  // the first difference falls at every place of an eight-byte word.
  for (size_t length = 1; length <= 17; ++length) {
    std::string start;
    for (size_t i = 0; i < length; ++i) start += i % 5 == 4 ? '/' : 'p';
    for (size_t i = 0; i < all.size() && all[i].size() <= 3; ++i) {
      for (size_t j = 0; j < all.size() && all[j].size() <= 3; ++j) {
        const std::string a = start + all[i];
        const std::string b = start + all[j];
        ASSERT_EQ(walkOrderLess('/', a, b), namesLess('/', a, b)) << a << " | " << b;
      }
    }
  }
  // Examples a reader can check by eye: a folder's files come right after it.
  EXPECT_TRUE(walkOrderLess('/', "a/b", "a.c"));
  EXPECT_FALSE(walkOrderLess('/', "a.c", "a/b"));
  EXPECT_TRUE(walkOrderLess('\\', "a\\z", "a-b"));
  EXPECT_TRUE(walkOrderLess('/', "a", "a/b"));
  EXPECT_FALSE(walkOrderLess('/', "a", "a"));
}

}  // namespace
}  // namespace tmbr
