#include "core/selection/ignore_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <optional>

namespace tmbr {
namespace {

RE2::Options ruleOptions() {
  RE2::Options options;
  options.set_case_sensitive(true);
  options.set_log_errors(false);
  return options;
}

// The longest expression of a plain shape taken without compiling it alone:
// it makes a program of at most a few instructions per character, where a
// rule's program may have tens of thousands (plain expressions first fail to
// fit at about 300,000 characters).
constexpr size_t kPlainLengthThatFits = 4096;

constexpr std::string_view kAnyDepth = "^(|.*/)";
constexpr std::string_view kTop = "^(|/)";
constexpr std::string_view kFolders = "(|.*/)";
constexpr std::string_view kStar = "([^/]*)";
// The groups that the translation of a line writes.
constexpr std::array<std::string_view, 5> kGroups = {kStar, kFolders, "(/|/.+/)", "(|/.*)",
                                                     "(|.*)"};

bool isAsciiPunctuation(unsigned char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

bool isSyntax(unsigned char c) {
  return std::string_view("\\.+*?()|[]{}^$").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isBracketCharacter(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// The length of the piece of `body` at `at` when it is one a plain body is
// made of, else 0. The pieces: a character that is no syntax, a backslash
// and a punctuation character (that character), a bracket expression of
// letters, digits, "_" and "-" (possibly negated), one of the groups the
// translation writes, and "$" as the very last character.
size_t pieceLength(std::string_view body, size_t at) {
  const auto c = static_cast<unsigned char>(body[at]);
  if (!isSyntax(c)) return 1;
  if (c == '\\') {
    return at + 1 < body.size() && isAsciiPunctuation(static_cast<unsigned char>(body[at + 1])) ? 2
                                                                                                : 0;
  }
  if (c == '$') return at + 1 == body.size() ? 1 : 0;
  if (c == '(') {
    for (std::string_view group : kGroups) {
      if (body.substr(at, group.size()) == group) return group.size();
    }
    return 0;
  }
  if (c == '[') {
    size_t i = at + 1;
    if (i < body.size() && body[i] == '^') ++i;
    const size_t first = i;
    while (i < body.size() && isBracketCharacter(static_cast<unsigned char>(body[i]))) ++i;
    return i > first && i < body.size() && body[i] == ']' ? i + 1 - at : 0;
  }
  return 0;
}

bool isPlainBody(std::string_view body) {
  for (size_t at = 0; at < body.size();) {
    const size_t length = pieceLength(body, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// A literal character other than "/" at the start of a plain body.
bool startsWithLiteralNotSlash(std::string_view body) {
  if (body.empty()) return false;
  const auto c = static_cast<unsigned char>(body[0]);
  if (c == '\\') return body.size() > 1 && body[1] != '/';
  return c < 0x80 && c != '/' && !isSyntax(c);
}

// The pattern that finds the same paths as `expression` when matched against
// "/" + path (for a path that ".*" matches whole), or nullopt when the
// expression is not one of the plain shapes.
std::optional<std::string> slashedPattern(std::string_view expression) {
  if (expression.starts_with(kTop)) {
    std::string_view body = expression.substr(kTop.size());
    if (!isPlainBody(body)) return std::nullopt;
    // The added "/" stands for the start of the path.
    return "^/(|/)" + std::string(body);
  }
  if (!expression.starts_with(kAnyDepth)) return std::nullopt;
  std::string_view body = expression.substr(kAnyDepth.size());
  if (!isPlainBody(body)) return std::nullopt;
  // (|.*/)(|.*/) finds what (|.*/) finds.
  while (body.starts_with(kFolders)) body.remove_prefix(kFolders.size());
  // A name ending in the rest: the rest's match may start anywhere after the
  // last "/" before it, which an unanchored match of the rest gives, as long
  // as it cannot start on the added "/".
  std::string_view rest = body;
  while (rest.starts_with(kStar)) rest.remove_prefix(kStar.size());
  if (rest.size() < body.size() && startsWithLiteralNotSlash(rest)) return std::string(rest);
  // The start of the path or right after a "/".
  return "/" + std::string(body);
}

// The characters every match of a rewritten pattern (slashedPattern) holds
// in a row: its leading literal characters. "^/(|/)" + BODY has the leading
// literal characters of BODY. Empty when the pattern starts with anything
// else. A plain body has no repetition, so each of these characters is
// matched exactly once.
std::string requiredLiteral(std::string_view pattern) {
  constexpr std::string_view kTopSlashed = "^/(|/)";
  if (pattern.starts_with(kTopSlashed)) pattern.remove_prefix(kTopSlashed.size());
  std::string literal;
  for (size_t at = 0; at < pattern.size();) {
    const auto c = static_cast<unsigned char>(pattern[at]);
    if (c == '\\' && at + 1 < pattern.size() &&
        isAsciiPunctuation(static_cast<unsigned char>(pattern[at + 1]))) {
      literal.push_back(pattern[at + 1]);
      at += 2;
    } else if (!isSyntax(c)) {
      literal.push_back(pattern[at]);
      at += 1;
    } else {
      break;
    }
  }
  return literal;
}

// A path holding none of the rules' required literals matches no rule, which
// a few searches tell faster than the sets. Most paths of a project are such
// paths (".git/" is always a rule; "*.o" needs ".o"). Worth it only for a
// few literals of some length: a literal of one character is in most paths.
constexpr size_t kMostLiterals = 16;
constexpr size_t kShortestLiteral = 2;

// The literals to search for, gathered rule by rule: each is needed by
// some rule, and every rule needs one of them (a literal holding another is
// dropped: finding the shorter one is needed anyway). Given up, and empty,
// once a rule does not allow the search.
class LiteralsToSearch {
 public:
  // The rule with the rewritten pattern `slashed`; nullptr for a rule that
  // has none.
  void add(const std::string* slashed) {
    if (gaveUp_) return;
    std::string l = slashed != nullptr ? requiredLiteral(*slashed) : std::string();
    if (l.size() < kShortestLiteral) return giveUp();
    if (std::any_of(kept_.begin(), kept_.end(),
                    [&l](const std::string& k) { return l.find(k) != std::string::npos; })) {
      return;
    }
    std::erase_if(kept_, [&l](const std::string& k) { return k.find(l) != std::string::npos; });
    if (kept_.size() == kMostLiterals) return giveUp();
    kept_.push_back(std::move(l));
  }
  std::vector<std::string> take() { return std::move(kept_); }

 private:
  void giveUp() {
    gaveUp_ = true;
    kept_.clear();
  }
  std::vector<std::string> kept_;
  bool gaveUp_ = false;
};

// Rules are matched in sets of at most kRulesPerSet patterns and
// kPatternBytesPerSet bytes of them: a set holds its patterns in parsed form
// until it is compiled, so this bounds the memory that reading a long
// ignore.txt takes at its peak.
constexpr size_t kRulesPerSet = 4096;
constexpr size_t kPatternBytesPerSet = size_t{256} << 10;
// A set's memory: RE2 wants room for a number of the largest states its
// program could have before it starts, about 128 bytes per byte of the
// patterns; twice that here. It takes the memory as matching needs it.
constexpr int64_t kSetMemoryBase = int64_t{8} << 20;
constexpr int64_t kSetMemoryPerPatternByte = 256;

class RuleSets {
 public:
  explicit RuleSets(int64_t maxMemory) : maxMemory_(maxMemory) {}

  bool empty() const { return sets_.empty() && pending_.empty(); }

  // `mustParse`: the pattern is known to parse (its rule compiled alone);
  // otherwise whether it parses decides whether the rule is kept.
  void add(std::string pattern, int rule, bool mustParse) {
    if (pending_.size() == kRulesPerSet || pendingBytes_ + pattern.size() > kPatternBytesPerSet) {
      build();
    }
    pendingBytes_ += pattern.size();
    pending_.push_back({std::move(pattern), rule, mustParse});
  }

  // Builds the last set. Then `parsed` holds the rules whose pattern parsed
  // though not known to, in order, and false means the sets cannot be used.
  bool finish() {
    build();
    return !failed_;
  }
  const std::vector<int>& parsed() const { return parsed_; }

  // Raises `last` to the last rule with a match in `text`; false when a set
  // could not tell.
  bool raiseLastMatch(std::string_view text, int& last) const {
    std::vector<int> hits;
    for (const Set& s : sets_) {
      RE2::Set::ErrorInfo error{};
      if (s.set->Match(text, &hits, &error)) {
        for (int hit : hits) last = std::max(last, s.rules[static_cast<size_t>(hit)]);
      } else if (error.kind != RE2::Set::kNoError) {
        return false;
      }
    }
    return true;
  }

 private:
  struct Pending {
    std::string pattern;
    int rule;
    bool mustParse;
  };
  struct Set {
    std::unique_ptr<RE2::Set> set;
    std::vector<int> rules;  // the rule of each pattern
  };

  void build() {
    if (pending_.empty()) return;
    RE2::Options options = ruleOptions();
    const auto bytes = static_cast<int64_t>(pendingBytes_);
    options.set_max_mem(std::min(maxMemory_, kSetMemoryBase + kSetMemoryPerPatternByte * bytes));
    Set s{std::make_unique<RE2::Set>(options, RE2::UNANCHORED), {}};
    for (const Pending& p : pending_) {
      if (s.set->Add(p.pattern, nullptr) >= 0) {
        s.rules.push_back(p.rule);
        if (!p.mustParse) parsed_.push_back(p.rule);
      } else if (p.mustParse) {
        failed_ = true;
      }
    }
    pending_.clear();
    pendingBytes_ = 0;
    if (s.rules.empty()) return;
    failed_ = !s.set->Compile() || failed_;
    sets_.push_back(std::move(s));
  }

  int64_t maxMemory_;
  std::vector<Pending> pending_;
  size_t pendingBytes_ = 0;
  std::vector<Set> sets_;
  std::vector<int> parsed_;
  bool failed_ = false;
};

}  // namespace

struct IgnoreMatcher::Sets {
  RuleSets slashed, asWritten;
  RE2 wholePath{".*", ruleOptions()};
  // When every rule is a rewritten one: a path ("/" + path, as the
  // rewritten patterns see it) that holds none of these matches no rule.
  std::vector<std::string> literals;
  std::bitset<size_t{1} << 16> firstTwo;  // the first two bytes of each (all have two)

  static size_t twoBytes(std::string_view s, size_t at) {
    return size_t{static_cast<unsigned char>(s[at])} << 8 | static_cast<unsigned char>(s[at + 1]);
  }

  void indexLiterals() {
    for (const std::string& l : literals) firstTwo.set(twoBytes(l, 0));
  }

  // Whether `text` holds one of the literals: one pass over it, the literals
  // compared only where the first two bytes of one are.
  bool holdsLiteral(std::string_view text) const {
    for (size_t at = 0; at + 1 < text.size(); ++at) {
      if (!firstTwo.test(twoBytes(text, at))) continue;
      const std::string_view rest = text.substr(at);
      for (const std::string& l : literals) {
        if (rest.starts_with(l)) return true;
      }
    }
    return false;
  }

  explicit Sets(int64_t memory) : slashed(memory), asWritten(memory) {}
};

IgnoreMatcher::IgnoreMatcher(std::vector<std::string> expressions, int64_t setMemory) {
  auto sets = std::make_unique<Sets>(setMemory);
  std::vector<int> compiled;  // the rules known to compile
  // A rule that is dropped never matches: its literal only makes the
  // search find more than it must.
  LiteralsToSearch literals;
  for (size_t i = 0; i < expressions.size(); ++i) {
    const int rule = static_cast<int>(i);
    const std::string& expression = expressions[i];
    std::optional<std::string> slashed = slashedPattern(expression);
    literals.add(slashed ? &*slashed : nullptr);
    if (slashed && expression.size() <= kPlainLengthThatFits) {
      // Such an expression can only fail to parse (bytes that are not UTF-8,
      // a range such as [z-a]), and every piece of it that can is in the
      // slashed pattern, which the set parses alike.
      sets->slashed.add(std::move(*slashed), rule, /*mustParse=*/false);
    } else if (RE2(expression, ruleOptions()).ok()) {
      compiled.push_back(rule);
      if (slashed) {
        sets->slashed.add(std::move(*slashed), rule, /*mustParse=*/true);
      } else {
        sets->asWritten.add(expression, rule, /*mustParse=*/true);
      }
    }
  }
  const bool usable = sets->slashed.finish() && sets->asWritten.finish() && sets->wholePath.ok();
  std::vector<int> kept = sets->slashed.parsed();
  kept.insert(kept.end(), compiled.begin(), compiled.end());
  std::sort(kept.begin(), kept.end());
  for (int rule : kept) kept_.push_back({rule, std::move(expressions[static_cast<size_t>(rule)])});
  sets->literals = literals.take();
  sets->indexLiterals();
  if (usable) sets_ = std::move(sets);
}

IgnoreMatcher::~IgnoreMatcher() = default;

namespace {
// True when ".*" surely matches all of `path`: every byte is an ASCII
// character other than a line feed. Anything else is left to RE2.
bool plainAscii(std::string_view path) {
  for (const char c : path) {
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\n') return false;
  }
  return true;
}
}  // namespace

int IgnoreMatcher::lastMatch(std::string_view path) const {
  if (sets_ &&
      (sets_->slashed.empty() || plainAscii(path) || RE2::FullMatch(path, sets_->wholePath))) {
    int last = -1;
    // Kept by each thread for the next path: a path is tested for every
    // entry of a walk.
    thread_local std::string slashedPath;
    slashedPath.clear();
    if (!sets_->slashed.empty()) {
      slashedPath.push_back('/');
      slashedPath.append(path);
    }
    if (!sets_->literals.empty() && !sets_->holdsLiteral(slashedPath)) return -1;
    if (sets_->asWritten.raiseLastMatch(path, last) &&
        sets_->slashed.raiseLastMatch(slashedPath, last)) {
      return last;
    }
  }
  return lastMatchRuleByRule(path);
}

int IgnoreMatcher::lastMatchRuleByRule(std::string_view path) const {
  std::call_once(ruleByRuleOnce_, [this] {
    ruleByRule_.reserve(kept_.size());
    for (const Kept& k : kept_)
      ruleByRule_.push_back(std::make_unique<RE2>(k.expression, ruleOptions()));
  });
  for (size_t i = ruleByRule_.size(); i-- > 0;) {
    if (RE2::PartialMatch(path, *ruleByRule_[i])) return kept_[i].rule;
  }
  return -1;
}

}  // namespace tmbr
