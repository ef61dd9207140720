#include "core/selection/ignore_rules.h"

#include <gtest/gtest.h>

namespace tmbr {
namespace {

TEST(IgnoreRules, LineToExpression) {
  struct Case {
    std::string line;
    std::optional<std::string> expr;
    bool negate = false;
  } cases[] = {
      {"*.log", R"(^(|.*/)([^/]*)\.log(|/.*)$)"},
      {"build/", R"(^(|.*/)build/(|.*)$)"},
      {"build", R"(^(|.*/)build(|/.*)$)"},
      {"/build", R"(^(|/)build(|/.*)$)"},
      {"docs/*.md", R"(^(|/)docs/([^/]*)\.md(|/.*)$)"},  // step 6 anchors it
      {"a+/*.c", R"(^(|.*/)a+/([^/]*)\.c(|/.*)$)"},      // "+/" does not count for step 6
      {"src/a.c", R"(^(|.*/)src/a\.c(|/.*)$)"},
      {"**/temp", R"(^(|.*/)(|.*/)temp(|/.*)$)"},
      {"a/**", R"(^(|.*/)a(|/.*)(|/.*)$)"},
      {"a/**/b", R"(^(|.*/)a(/|/.+/)b(|/.*)$)"},
      {"/**/x", R"(^(|.*/)(|.*/)x(|/.*)$)"},
      {R"(a\*b)", R"(^(|.*/)a\*b(|/.*)$)"},
      {"a?.txt", R"(^(|.*/)a\?\.txt(|/.*)$)"},
      {"!keep.log", R"(^(|.*/)keep\.log(|/.*)$)", true},
      {"!#x", R"(^(|.*/)x(|/.*)$)", true},
      {"#x", std::nullopt},
      {"\\#x", R"(^(|.*/)\#x(|/.*)$)"},
      {"  # note", R"(^(|.*/) note(|/.*)$)"},  // no comment: "#" comes after blanks
      {"  x  \r\r", R"(^(|.*/)x(|/.*)$)"},
      {"x\t", "^(|.*/)x\t(|/.*)$"},  // tabs stay
      {"foo[", R"(^(|.*/)foo[(|/.*)$)"},
      {".git/", R"(^(|.*/)\.git/(|.*)$)"},
      {"", std::nullopt},
      {"    ", std::nullopt},
      {"\r", std::nullopt},
      {"# comment", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<IgnorePattern> p = translateIgnoreLine(c.line);
    ASSERT_EQ(p.has_value(), c.expr.has_value()) << c.line;
    if (!p) continue;
    EXPECT_EQ(p->expression, *c.expr) << c.line;
    EXPECT_EQ(p->negate, c.negate) << c.line;
  }
}

// Every example of the ignore-file rules, with the tested string being the
// path relative to the working folder with a leading "/".
TEST(IgnoreRules, Examples) {
  struct Case {
    std::string ignoreText;
    std::vector<std::string> ignored, kept;
  } cases[] = {
      {"", {"/.git/config", "/sub/.git/objects/x"}, {"/a.txt", "/ignore.txt", "/.git", "/x.git/y"}},
      {"*.log\r\nbuild\r\n", {"/a.log", "/build/x"}, {"/a.txt"}},
      {"\xef\xbb\xbf*.log\n", {}, {"/a.log"}},  // the mark joins the rule
      {"\xef\xbb\xbf# not a comment\n", {}, {"/a.txt", "/# not a comment"}},
      {"  # note", {"/ note", "/x/ note/y"}, {"/note", "/# note"}},
      {"*.log", {"/a.log", "/x/y/a.log", "/x.log/f", "/.log"}, {"/a.log.txt", "/alog"}},
      {"build/", {"/build/x", "/a/build/y/z"}, {"/build", "/rebuild/x"}},
      {"build", {"/build", "/build/x", "/a/build"}, {"/rebuild", "/build.c"}},
      {"/build", {"/build", "/build/x"}, {"/a/build", "/a/build/x"}},
      {"src/*.c", {"/src/a.c"}, {"/x/src/a.c", "/src/sub/a.c"}},
      {"docs/*.md", {"/docs/a.md"}, {"/x/docs/a.md", "/docs/a.txt"}},
      {"src/a.c", {"/src/a.c", "/x/src/a.c"}, {"/a.c", "/src/b.c"}},
      {"**/temp", {"/temp", "/a/b/temp", "/a/temp/x"}, {"/temps", "/attemp"}},
      {"a/**/b", {"/a/b", "/a/x/b", "/a/x/y/b", "/z/a/b"}, {"/ab", "/a/xb"}},
      {"a/**", {"/a/x", "/a/x/y"}, {"/ab"}},
      {"*.log\n!keep.log", {"/a.log"}, {"/keep.log", "/x/keep.log"}},
      {"!keep.log\n*.log", {"/a.log", "/keep.log"}, {}},
      {"build/\n!build/keep.txt", {"/build/other"}, {"/build/keep.txt"}},
      {"!.git/config\n!.git/", {"/.git/config"}, {"/.git"}},
      {"*.TXT", {"/a.TXT"}, {"/a.txt"}},
      {"a?.txt", {"/a?.txt"}, {"/ab.txt"}},
      {"foo[\nbar", {"/bar"}, {"/foo[", "/foo"}},
      {"a\\*b", {"/a*b"}, {"/axb"}},
  };
  for (const Case& c : cases) {
    IgnoreRules rules = IgnoreRules::fromText(c.ignoreText);
    for (const std::string& p : c.ignored)
      EXPECT_TRUE(rules.isIgnored(p)) << c.ignoreText << " / " << p;
    for (const std::string& p : c.kept)
      EXPECT_FALSE(rules.isIgnored(p)) << c.ignoreText << " / " << p;
  }
}

TEST(IgnoreRules, LinesAndDroppedRules) {
  // one line per line feed; a final line feed gives an empty line (no rule);
  // ".git/" always comes last; an expression that does not compile is dropped
  EXPECT_EQ(IgnoreRules::fromText("").size(), 1u);
  EXPECT_EQ(IgnoreRules::fromText("a\nb\n").size(), 3u);
  EXPECT_EQ(IgnoreRules::fromText("foo[\n(\nok").size(), 2u);
  EXPECT_EQ(IgnoreRules::fromText("# c\n\n   \n").size(), 1u);
  EXPECT_EQ(IgnoreRules::fromText("caf\xe9\n").size(), 1u);  // not UTF-8: does not compile
  EXPECT_EQ(IgnoreRules::fromText("caf\xc3\xa9\n").size(), 2u);
  EXPECT_EQ(IgnoreRules::gitOnly().size(), 1u);
}

TEST(IgnoreRules, TestedPath) {
  EXPECT_EQ(IgnoreRules::testedPath("src/a.c"), "/src/a.c");
  EXPECT_EQ(IgnoreRules::testedPath("/src/a.c"), "/src/a.c");
  EXPECT_EQ(IgnoreRules::testedPath("a"), "/a");
}

}  // namespace
}  // namespace tmbr
