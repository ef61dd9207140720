// The project's ignore rules: each line of ignore.txt becomes at most one
// regular expression (RE2 syntax, case-sensitive), and the last rule that
// matches a path decides whether the path is ignored.
//
// The tested string is the file's path relative to the working folder, with
// "/" separators and one leading "/" (the file src\a.c is tested as
// "/src/a.c"), so that anchored rules such as /build and docs/*.md work and
// folders above the working folder never count.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tmbr {

class IgnoreMatcher;

struct IgnorePattern {
  std::string expression;
  bool negate = false;
};

// Steps 1 to 16 of turning one line into a rule: nullopt for a line that
// makes no rule (a comment, or nothing but blanks). Whether the expression
// compiles is not tested here.
std::optional<IgnorePattern> translateIgnoreLine(std::string_view line);

class IgnoreRules {
 public:
  // Rules from the text of ignore.txt: one line per line feed (a final line
  // feed gives a final empty line), then ".git/". Lines whose expression does
  // not compile are dropped.
  static IgnoreRules fromText(std::string_view ignoreText);
  // The same, with at most `setMemory` bytes for each of the sets that test
  // many rules in one pass (see ignore_matcher.h); when a set does not fit,
  // every path is tested rule by rule, with the same outcome.
  static IgnoreRules fromText(std::string_view ignoreText, int64_t setMemory);
  // Only the rule ".git/", for a working folder without ignore.txt.
  static IgnoreRules gitOnly() { return fromText(""); }

  IgnoreRules();
  ~IgnoreRules();
  IgnoreRules(IgnoreRules&&) noexcept;
  IgnoreRules& operator=(IgnoreRules&&) noexcept;

  // `testedPath` is the relative path with "/" separators and a leading "/".
  bool isIgnored(std::string_view testedPath) const;

  // The tested string for a path relative to the working folder, given with
  // "/" separators, with or without its leading "/".
  static std::string testedPath(std::string_view relativeSlashPath);

 private:
  std::vector<bool> negate_;  // per line that makes a rule: the matcher's rule numbers
  std::unique_ptr<IgnoreMatcher> matcher_;
};

}  // namespace tmbr
