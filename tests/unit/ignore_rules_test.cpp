#include "core/selection/ignore_rules.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <memory>
#include <random>
#include <utility>

#include "base/quoting.h"

namespace tmbr {
namespace {

struct OutcomeCase {
  std::string ignoreText;
  std::vector<std::string> ignored, kept;
};

void expectOutcomes(const std::vector<OutcomeCase>& cases) {
  for (const OutcomeCase& c : cases) {
    IgnoreRules rules = IgnoreRules::fromText(c.ignoreText);
    for (const std::string& p : c.ignored)
      EXPECT_TRUE(rules.isIgnored(p)) << c.ignoreText << " / " << p;
    for (const std::string& p : c.kept)
      EXPECT_FALSE(rules.isIgnored(p)) << c.ignoreText << " / " << p;
  }
}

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
  expectOutcomes({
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
  });
}

TEST(IgnoreRules, LinesAndDroppedRules) {
  // One line per line feed; ".git/" always comes last; an expression that
  // does not compile is dropped and takes no part in the decision.
  expectOutcomes({
      {"a\nb\n", {"/a", "/b"}, {"/c"}},
      {"foo[\n(\nok", {"/ok"}, {"/foo[", "/("}},
      {"*\n!foo[", {"/foo[", "/x"}, {}},
      {"*\n!(", {"/(", "/x"}, {}},
      {"# c\n\n   \n", {"/.git/x"}, {"/# c", "/ c", "/c"}},
      {"caf\xe9\n", {}, {"/caf\xe9"}},  // not UTF-8: does not compile
      {"caf\xc3\xa9\n", {"/caf\xc3\xa9"}, {}},
  });
}

TEST(IgnoreRules, TestedPath) {
  EXPECT_EQ(IgnoreRules::testedPath("src/a.c"), "/src/a.c");
  EXPECT_EQ(IgnoreRules::testedPath("/src/a.c"), "/src/a.c");
  EXPECT_EQ(IgnoreRules::testedPath("a"), "/a");
}

// The rules tried one by one in file order, every match setting the outcome:
// the plain reading of the rules, kept here as the reference for the matcher
// that tests all of them in one pass.
class RuleByRule {
 public:
  explicit RuleByRule(std::string_view ignoreText) {
    RE2::Options options;
    options.set_case_sensitive(true);
    options.set_log_errors(false);
    std::vector<std::string_view> lines;
    for (size_t start = 0;;) {
      const size_t end = ignoreText.find('\n', start);
      lines.push_back(ignoreText.substr(start, end - start));
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    lines.push_back(".git/");
    for (std::string_view line : lines) {
      std::optional<IgnorePattern> p = translateIgnoreLine(line);
      if (!p) continue;
      auto re = std::make_unique<RE2>(p->expression, options);
      if (re->ok()) rules_.emplace_back(std::move(re), p->negate);
    }
  }

  bool isIgnored(std::string_view path) const {
    bool ignored = false;
    for (const auto& [re, negate] : rules_) {
      if (RE2::PartialMatch(path, *re)) ignored = !negate;
    }
    return ignored;
  }

 private:
  std::vector<std::pair<std::unique_ptr<RE2>, bool>> rules_;
};

// An ignore.txt in a failure message: its start, when it is long.
std::string shown(const std::string& ignoreText) {
  if (ignoreText.size() <= 200) return quoteForMessage(ignoreText);
  return quoteForMessage(ignoreText.substr(0, 200)) + "... (" + std::to_string(ignoreText.size()) +
         " bytes)";
}

// The matcher, with room for its sets and with so little that every path is
// tested rule by rule, against the reference.
void expectSameAsRuleByRule(const std::string& ignoreText, const std::vector<std::string>& paths) {
  const RuleByRule reference(ignoreText);
  const IgnoreRules inOnePass = IgnoreRules::fromText(ignoreText);
  const IgnoreRules noRoomForSets = IgnoreRules::fromText(ignoreText, /*setMemory=*/1);
  for (const std::string& path : paths) {
    const bool expected = reference.isIgnored(path);
    EXPECT_EQ(inOnePass.isIgnored(path), expected)
        << shown(ignoreText) << " / " << quoteForMessage(path);
    EXPECT_EQ(noRoomForSets.isIgnored(path), expected)
        << shown(ignoreText) << " / " << quoteForMessage(path);
  }
}

// Rules of every shape the matcher tells apart, and paths at the edges of
// its rewrite: no leading "/", a line feed or bytes that are not UTF-8 before
// or after the last "/", a match right at the start.
TEST(IgnoreRules, OnePassAsRuleByRule) {
  // clang-format off
  const std::vector<std::string> paths = {
      // short ones, with and without the leading "/"
      "", "/", "//", "a", "b", "/a", "/b", "/ab", "a/b", "/a/b", "/x/a/b", "/a/b/", "/a/x/",
      "/a/x/y/b", "build", "/build", "/build/", "/build/x", "x/build/y", "/rebuild/x", "temp",
      "/temp", "/a/temp/x", "/.git", "/.git/x", "/x/.git/",
      // names for globs, brackets, escapes and syntax
      "a.log", "/a.log", "x/a.log", "/x/y/a.log", "/a.log/f", "/a.log.txt", "/.log", "/keep.log",
      "/x/keep.log", "/x.y", "/xay", "/a.c", "/s/a.c", "/s/t/a.c", "/aa.c", "/a+.c", "/a.pyc",
      "/a.pyx", "/Build/x", "/build/keep.txt", "/bx", "/ax", "/a-b", "/axb", "/a*b", "/#x",
      "/x#x", "/aab", "/aaab", "/ac", "/bc", "/abc", "/ABC", "/1", "/x1", "/xx", "/?", "/a?.txt",
      // a line feed, or bytes that ".*" does not match, before or after the last "/"
      "/a\n/b.log", "/a/b\n.log", "/a.log\n", "\n/a.log", "/\xff/a.log", "/a/\xff.log",
      "/a.log\xff", "/\xc0\xaf.log", "/\xc3\xa9", "/\xc3\xa9x", "/x\xc3\xa9",
      "/\xed\xa0\x80.log", "/\xf4\x90\x80\x80.log",
  };
  const std::vector<std::string> ruleLists = {
      // at any depth, anchored, globs first and later, folders
      "*.log", "**/*.c", "*/b", "**", "*", "a/**/b", "a/**", "*/**/b", "**/temp", "**/", "/build",
      "/", "/*.c", "/a/**", "s/*.c", "*.c/", "build/", "build", "x.y", "a?.txt",
      "\xc3\xa9*", "*\xc3\xa9",
      // brackets and escapes the one-pass rewrite takes
      "*.py[cod]", "[Bb]uild/", "[^a]x", "a[x-]b", "x[b-a]", "*.[b-a]", "\\#x", "a\\*b",
      // syntax it leaves as written
      "a+b", "a|b", "(a|b)c", "^a", "a$", "x{2}", "(?i)abc", "\\d", "\\bx", "a+/*.c",
      "[[:alpha:]]x", "[a-]",
      // several rules, both kinds deciding
      "*.log\n!keep.log", "!keep.log\n*.log", "build/\n!build/keep.txt", "a+\n!*.c",
      "!x*\n*.c\n!a+.c\n*.pyc", "*\n!(a|b)c\n!/a/**\n*.log", "!.git/x\n!.git/",
  };
  // clang-format on
  for (const std::string& rules : ruleLists) expectSameAsRuleByRule(rules, paths);
}

// Long lines: one that is plain but long, and one that does not fit a
// program of its own, so that it is dropped, though each piece of it parses.
TEST(IgnoreRules, OnePassAsRuleByRuleForLongLines) {
  const std::string longName(5000, 'a');
  expectSameAsRuleByRule(longName, {"/" + longName, "/b/" + longName + "/c", "/" + longName + "a"});
  std::string tooBig;
  for (int i = 0; i < 60000; ++i) tooBig += "**/a";  // "(|.*/)a" 60,000 times
  const std::string deep = "/" + std::string(60000, 'a');
  expectSameAsRuleByRule("*\n!" + tooBig, {deep, "/a"});
}

// Thousands of rules go into several sets (a few thousand rules or a few
// hundred kilobytes each); the last match decides across them.
TEST(IgnoreRules, OnePassAsRuleByRuleAcrossSets) {
  std::string text = "*.log\nx[b-a]\n";
  for (int i = 0; i < 9000; ++i) {
    const std::string n = std::to_string(i);
    if (i == 3000) text += "!keep*.log\n";
    if (i == 6000) text += "keep2.log\na+b\n";
    if (i == 8000) text += "!keep3*\n";
    // some long ones, so that sets also end for their size
    text += (i % 7 == 0 ? std::string(120, 'f') : "f") + n + (i % 3 == 0 ? "/\n" : ".tmp\n");
  }
  const std::vector<std::string> paths = {
      "/a.log",     "/keep.log",      "/keep2.log",   "/keep3.log",
      "/keep4.log", "/x/keep2.log/y", "/aab",         "/f12.tmp",
      "/f12/x",     "/f15",           "/f15/x",       "/f8999.tmp",
      "/f7.tmp",    "/x[b-a]",        "/s/f4500.tmp", "/" + std::string(120, 'f') + "7.tmp"};
  expectSameAsRuleByRule(text, paths);
}

std::string pick(std::mt19937& rng, const std::vector<std::string>& from) {
  return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(rng)];
}

std::string randomLine(std::mt19937& rng) {
  static const std::vector<std::string> pieces = {
      "a",        "b",    "ab",   "build", "x.y",   ".git", "*", "**",  "/",   "/",    "?", "\\*",
      "\\#",      "[ab]", "[^a]", "[a-",   "[b-a]", "+",    "(", ")",   "|",   "{2}",  "^", "$",
      "\xc3\xa9", "\xff", ".",    "-",     " ",     "#",    "!", "\\d", "\\b", "(?i)", "\r"};
  std::string line;
  const int count = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < count; ++i) line += pick(rng, pieces);
  return line;
}

std::string randomPath(std::mt19937& rng) {
  static const std::vector<std::string> names = {
      "a", "b", "ab", "build", "x.y",   ".git",     "\xc3\xa9", "\xff", "\n", "*",   "?", "[",
      "+", ".", "A",  "-",     "a.log", "keep.log", "a*b",      "#",    " ",  "aab", "1"};
  std::string path = std::uniform_int_distribution<int>(0, 9)(rng) == 0 ? "" : "/";
  const int count = std::uniform_int_distribution<int>(1, 4)(rng);
  for (int i = 0; i < count; ++i) {
    if (i > 0) path += "/";
    path += pick(rng, names);
    if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) path += pick(rng, names);
  }
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) path += "/";
  return path;
}

TEST(IgnoreRules, OnePassAsRuleByRuleRandomly) {
  std::mt19937 rng(20261217);
  for (int list = 0; list < 1000; ++list) {
    // Mostly short lists; some long ones, where many rules match one path.
    const int lines = list % 20 == 0 ? 200 : std::uniform_int_distribution<int>(1, 8)(rng);
    std::string text;
    for (int i = 0; i < lines; ++i) {
      if (i > 0) text += "\n";
      if (std::uniform_int_distribution<int>(0, 3)(rng) == 0) text += "!";
      text += randomLine(rng);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) paths.push_back(randomPath(rng));
    expectSameAsRuleByRule(text, paths);
    if (HasFailure()) break;  // one list is enough to see what went wrong
  }
}

}  // namespace
}  // namespace tmbr
