// Line -> regular expression, in the fixed steps documented with the ignore
// file (the numbers in the comments are those steps); the matching itself is
// in ignore_matcher.*.
#include "core/selection/ignore_rules.h"

#include "core/selection/ignore_matcher.h"

namespace tmbr {
namespace {

// The text being translated, one symbol per character. Stars that steps 10,
// 11 and 12 write are kept as kKeptStar so that step 13 passes them by.
using Symbol = int;
using Text = std::vector<Symbol>;
constexpr Symbol kKeptStar = 0x100;

Text toText(std::string_view s) {
  Text t;
  t.reserve(s.size());
  for (char c : s) t.push_back(static_cast<unsigned char>(c));
  return t;
}

std::string toString(const Text& t) {
  std::string s;
  s.reserve(t.size());
  for (Symbol c : t) s.push_back(c == kKeptStar ? '*' : static_cast<char>(c));
  return s;
}

bool startsWith(const Text& t, std::string_view prefix) {
  if (t.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (t[i] != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

bool matchesAt(const Text& t, size_t at, const Text& pattern) {
  if (t.size() - at < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (t[at + i] != pattern[i]) return false;
  }
  return true;
}

// Replaces, left to right, every non-overlapping occurrence of `from`.
Text replaceAll(const Text& t, const Text& from, const Text& to) {
  Text out;
  out.reserve(t.size());
  size_t i = 0;
  while (i < t.size()) {
    if (matchesAt(t, i, from)) {
      out.insert(out.end(), to.begin(), to.end());
      i += from.size();
    } else {
      out.push_back(t[i++]);
    }
  }
  return out;
}

Text withKeptStar(std::string_view before, std::string_view after) {
  Text t = toText(before);
  t.push_back(kKeptStar);
  Text rest = toText(after);
  t.insert(t.end(), rest.begin(), rest.end());
  return t;
}

// Step 6: a character other than "/" and "+", then "/", then "*." later on.
// The first such slash is the one to look after: any later one sees less.
bool wantsLeadingSlash(std::string_view s) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != '/' && s[i] != '+' && s[i + 1] == '/') {
      return s.find("*.", i + 2) != std::string_view::npos;
    }
  }
  return false;
}

}  // namespace

std::optional<IgnorePattern> translateIgnoreLine(std::string_view line) {
  // 1
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // 2: before trimming, so "  # x" is no comment
  if (!line.empty() && line.front() == '#') return std::nullopt;
  // 3: the space character only
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
  if (line.empty()) return std::nullopt;
  IgnorePattern rule;
  // 4
  if (line.front() == '!') {
    rule.negate = true;
    line.remove_prefix(1);
  }
  // 5
  if (!line.empty() && (line.front() == '#' || line.front() == '!')) line.remove_prefix(1);
  std::string s(line);
  // 6
  if (wantsLeadingSlash(s) && s.front() != '/') s.insert(s.begin(), '/');
  Text t = toText(s);
  // 7
  t = replaceAll(t, toText("."), toText("\\."));
  // 8
  if (startsWith(t, "/**/")) t.erase(t.begin());
  // 9
  t = replaceAll(t, toText("/**/"), toText("(/|/.+/)"));
  // 10
  t = replaceAll(t, toText("**/"), withKeptStar("(|.", "/)"));
  // 11
  t = replaceAll(t, toText("/**"), withKeptStar("(|/.", ")"));
  // 12
  t = replaceAll(t, toText("\\*"), withKeptStar("\\", ""));
  // 13
  t = replaceAll(t, toText("*"), toText("([^/]*)"));
  // 14
  t = replaceAll(t, toText("?"), toText("\\?"));
  std::string expr = toString(t);
  // 15
  expr += (!expr.empty() && expr.back() == '/') ? "(|.*)$" : "(|/.*)$";
  // 16
  if (expr.front() == '/') {
    expr = "^(|/)" + expr.substr(1);
  } else {
    expr = "^(|.*/)" + expr;
  }
  rule.expression = std::move(expr);
  return rule;
}

IgnoreRules::IgnoreRules() = default;
IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreRules IgnoreRules::fromText(std::string_view ignoreText) {
  return fromText(ignoreText, kIgnoreSetMemory);
}

IgnoreRules IgnoreRules::fromText(std::string_view ignoreText, int64_t setMemory) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = ignoreText.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(ignoreText.substr(start));
      break;
    }
    lines.push_back(ignoreText.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(".git/");

  IgnoreRules rules;
  std::vector<std::string> expressions;
  for (std::string_view line : lines) {
    std::optional<IgnorePattern> p = translateIgnoreLine(line);
    if (!p) continue;
    expressions.push_back(std::move(p->expression));
    rules.negate_.push_back(p->negate);
  }
  // 17: a line whose expression does not compile makes no rule: it never matches
  rules.matcher_ = std::make_unique<IgnoreMatcher>(std::move(expressions), setMemory);
  return rules;
}

bool IgnoreRules::isIgnored(std::string_view testedPath) const {
  // The last rule that matches decides.
  const int last = matcher_ ? matcher_->lastMatch(testedPath) : -1;
  return last >= 0 && !negate_[static_cast<size_t>(last)];
}

std::string IgnoreRules::testedPath(std::string_view relativeSlashPath) {
  std::string out = "/";
  while (!relativeSlashPath.empty() && relativeSlashPath.front() == '/') {
    relativeSlashPath.remove_prefix(1);
  }
  out.append(relativeSlashPath);
  return out;
}

}  // namespace tmbr
