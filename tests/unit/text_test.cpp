#include "base/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/name_order.h"

namespace tmbr {
namespace {

TEST(Text, TrimRemovesEveryWhiteSpaceCharacterAtBothEnds) {
  const std::string spaces[] = {"\t",           "\n",           "\v",
                                "\f",           "\r",           " ",
                                "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80",
                                "\xE2\x80\x80", "\xE2\x80\x8A", "\xE2\x80\xA8",
                                "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
                                "\xE3\x80\x80"};
  for (const std::string& s : spaces) {
    EXPECT_EQ(text::trimSpace(s + "a b" + s + s), "a b") << ::testing::PrintToString(s);
  }
  EXPECT_EQ(text::trimSpace("fix parser\r"), "fix parser");
  EXPECT_EQ(text::trimSpace(" \t "), "");
  EXPECT_EQ(text::trimSpace(""), "");
}

TEST(Text, OtherCharactersAndBrokenBytesStay) {
  // U+200B (zero width space) and U+180E are not white space; lone bytes of
  // a white-space sequence are not either.
  for (const std::string s : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\x85", "\xA0", "\xC2", "\xE2\x80"}) {
    EXPECT_EQ(text::trimSpace(s + "x" + s), s + "x" + s) << ::testing::PrintToString(s);
  }
  // A character ending in the bytes of U+0085 is not cut in two.
  EXPECT_EQ(text::trimSpace("x\xE2\x82\x85"), "x\xE2\x82\x85");
}

TEST(Text, WordsAreSplitAtRunsOfWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(text::splitWords("fix tests"), (V{"fix", "tests"}));
  EXPECT_EQ(text::splitWords("  fix \t\xC2\xA0 tests\n"), (V{"fix", "tests"}));
  EXPECT_EQ(text::splitWords("\xE3\x80\x80"), V{});
  EXPECT_EQ(text::splitWords(""), V{});
  EXPECT_EQ(text::splitWords("\xE2\x82\xACone"), V{"\xE2\x82\xACone"});
}

TEST(Text, ReplaceAllGoesLeftToRightWithoutOverlap) {
  EXPECT_EQ(text::replaceAll("aaa", "aa", "X"), "Xa");
  EXPECT_EQ(text::replaceAll("/p/q and /p", "/p", "OLD"), "OLD/q and OLD");
  EXPECT_EQ(text::replaceAll("abc", "", "X"), "abc");
  EXPECT_EQ(text::replaceAll("", "a", "X"), "");
}

TEST(Text, StreamReplacerGivesWhatReplaceAllGivesWhereverThePiecesBreak) {
  // Every way of cutting each text into two or three pieces, so that an
  // occurrence is split at each of its bytes, and replacements that make new
  // occurrences of later patterns (handed to a second replacer, as the line
  // differences chain "OLD" and "NEW").
  struct Case {
    std::string text, what, with;
  };
  const Case cases[] = {
      {"aaa", "aa", "X"},        {"/p/q and /p", "/p", "OLD"},
      {"abc", "", "X"},          {"", "a", "X"},
      {"xx/pp/p/", "/p", ""},    {"a/p/pb/p", "/p/p", "Q"},
      {"abababab", "aba", "ab"}, {"/p", "/p", "/p/p"},
  };
  for (const Case& c : cases) {
    const std::string want = text::replaceAll(c.text, c.what, c.with);
    for (size_t i = 0; i <= c.text.size(); ++i) {
      for (size_t j = i; j <= c.text.size(); ++j) {
        std::string got;
        text::StreamReplacer r(c.what, c.with, [&got](std::string_view p) { got.append(p); });
        r.write(std::string_view(c.text).substr(0, i));
        r.write(std::string_view(c.text).substr(i, j - i));
        r.write(std::string_view(c.text).substr(j));
        r.finish();
        EXPECT_EQ(got, want) << c.text << " cut at " << i << " and " << j;
      }
    }
  }
  // Two in a row: the second sees what the first gave.
  std::string got;
  text::StreamReplacer second("/b", "NEW", [&got](std::string_view p) { got.append(p); });
  text::StreamReplacer first("/a", "OLD", [&second](std::string_view p) { second.write(p); });
  for (char c : std::string("/a/b and /a and /b/a")) first.write(std::string_view(&c, 1));
  first.finish();
  second.finish();
  EXPECT_EQ(got,
            text::replaceAll(text::replaceAll("/a/b and /a and /b/a", "/a", "OLD"), "/b", "NEW"));
}

// Names sorted by their first eight bytes and then in full come out in the
// byte order std::string compares in: prefixes, bytes past 0x7f, names that
// share their first eight bytes, the empty name.
TEST(NameOrder, SortsAsStringsCompare) {
  std::vector<std::string> names = {"10.tmbrf",
                                    "9.tmbrf",
                                    "1.tmbrf",
                                    "",
                                    "a",
                                    "ab",
                                    "abcdefgh",
                                    "abcdefghi",
                                    "abcdefgha",
                                    "\xff",
                                    "\x80"
                                    "a",
                                    "b",
                                    "abcdefg",
                                    "A"};
  std::mt19937 random(12);
  const char alphabet[] = {'a', 'b', '.', '\x01', '\x7f', '\x80', '\xff'};
  for (int i = 0; i < 3000; ++i) {
    std::string n;
    const int length = static_cast<int>(random() % 13);
    for (int j = 0; j < length; ++j) n.push_back(alphabet[random() % sizeof alphabet]);
    names.push_back(n);
  }
  // Small lists are sorted another way: every length up to all of them.
  for (size_t count : {size_t{0}, size_t{1}, size_t{14}, size_t{255}, size_t{256}, names.size()}) {
    std::vector<std::string> some(names.begin(), names.begin() + static_cast<ptrdiff_t>(count));
    std::vector<std::string> expected = some;
    std::sort(expected.begin(), expected.end());
    sortByName(some, [](const std::string& n) -> const std::string& { return n; });
    EXPECT_EQ(some, expected) << count;
  }
}

}  // namespace
}  // namespace tmbr
