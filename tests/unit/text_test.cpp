#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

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
    EXPECT_EQ(text::trimSpace(s + "a b" + s + s), "a b") << testing::PrintToString(s);
  }
  EXPECT_EQ(text::trimSpace("fix parser\r"), "fix parser");
  EXPECT_EQ(text::trimSpace(" \t "), "");
  EXPECT_EQ(text::trimSpace(""), "");
}

TEST(Text, OtherCharactersAndBrokenBytesStay) {
  // U+200B (zero width space) and U+180E are not white space; lone bytes of
  // a white-space sequence are not either.
  for (const std::string s : {"\xE2\x80\x8B", "\xE1\xA0\x8E", "\x85", "\xA0", "\xC2", "\xE2\x80"}) {
    EXPECT_EQ(text::trimSpace(s + "x" + s), s + "x" + s) << testing::PrintToString(s);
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

}  // namespace
}  // namespace tmbr
