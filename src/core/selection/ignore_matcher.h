// Tests a path against every rule of ignore.txt at once.
//
// Trying thousands of rules one after the other costs the number of paths
// times the number of rules. Here the rules go into RE2 sets, each matched in
// one pass over the path, and the highest rule number among the matches
// decides:
//
// - Most expressions are a plain body behind one of two fixed starts:
//   "^(|.*/)" + BODY (a rule at any depth) or "^(|/)" + BODY (a rule anchored
//   at the top), where BODY holds only literal characters, simple bracket
//   expressions and the groups the translation writes. These are rewritten
//   to be matched against "/" + path: "/" + BODY (a match right after any
//   "/"), "^/(|/)" + BODY, or, for a body of stars and then a literal
//   character other than "/", the body after the stars alone (a match
//   anywhere inside a name). Such a rule costs nothing until its first
//   literal characters are seen; left as it was written, each rule would
//   keep a loop of its own alive over the whole path, and a set of thousands
//   would be as slow as trying them one by one.
// - Every other expression goes into sets of its own as it stands, matched
//   against the path itself.
// - When all rules are of the plain shapes, each needs its leading literal
//   characters somewhere in "/" + path ("/.git/" for the rule that is always
//   there, ".o" for "*.o"). A path that holds none of them (most paths of a
//   project) matches no rule, which one pass over it tells without the sets;
//   done for up to 16 such literals of two characters or more.
//
// The rewrite relies on ".*" matching the whole path; a path it does not
// match (one holding a line feed, or bytes that are not UTF-8) is tested
// rule by rule, as is every path when a set cannot be built within its
// memory. The outcome is the same either way, and a rule is dropped exactly
// when its expression does not compile as an RE2 expression of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tmbr {

// The most memory one set may use. A set gets what its patterns need (see
// ignore_matcher.cpp), up to this; RE2 takes it only as matching needs it.
inline constexpr int64_t kIgnoreSetMemory = int64_t{256} << 20;

class IgnoreMatcher {
 public:
  // `expressions`: one per rule, in order. A rule whose expression does not
  // compile (as an RE2 expression of its own, case-sensitive) never matches.
  IgnoreMatcher(std::vector<std::string> expressions, int64_t setMemory);
  ~IgnoreMatcher();
  IgnoreMatcher(const IgnoreMatcher&) = delete;
  IgnoreMatcher& operator=(const IgnoreMatcher&) = delete;

  // The index of the last rule whose expression finds a match anywhere in
  // `path`, or -1 when none does.
  int lastMatch(std::string_view path) const;

 private:
  struct Sets;

  int lastMatchRuleByRule(std::string_view path) const;

  struct Kept {
    int rule;
    std::string expression;
  };
  std::vector<Kept> kept_;      // the rules that compile, in order
  std::unique_ptr<Sets> sets_;  // null when the rules did not fit
  // Built on first need: most runs never test a path rule by rule.
  mutable std::once_flag ruleByRuleOnce_;
  mutable std::vector<std::unique_ptr<re2::RE2>> ruleByRule_;  // one per kept rule
};

}  // namespace tmbr
