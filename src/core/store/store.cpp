// The store's layout and file formats (docs/store-format.md). The writer is
// json_writer.*; the readers below accept any standard JSON and apply the
// store's acceptance rules through nlohmann/json's event interface, so that
// every value (also one that a later equal member name replaces) is checked.
#include "core/store/store.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include <cstdio>

#include "base/runs.h"
#include "base/utf8.h"
#include "base/words.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_index.h"
#include "core/store/json_writer.h"
#include "platform/platform.h"

namespace tmbr {

std::string logFilePath(Platform& os, const std::string& storePath) {
  return os.join(storePath, kLogFileName);
}
std::string treesFolderPath(Platform& os, const std::string& storePath) {
  return os.join(storePath, kTreesFolderName);
}
std::string filesFolderPath(Platform& os, const std::string& storePath) {
  return os.join(storePath, kFilesFolderName);
}
std::string treeFilePath(Platform& os, const std::string& storePath, const std::string& saveName) {
  return os.join(treesFolderPath(os, storePath), saveName + kTreeSuffix);
}
std::string blobFilePath(Platform& os, const std::string& storePath, const std::string& blobName) {
  return os.join(filesFolderPath(os, storePath), blobName);
}

std::string blobName(uint64_t n) {
  return std::to_string(n) + kBlobSuffix;
}

uint64_t blobNumber(std::string_view name) {
  const std::string_view suffix = kBlobSuffix;
  if (name.size() <= suffix.size() || name.substr(name.size() - suffix.size()) != suffix) return 0;
  const std::string_view digits = name.substr(0, name.size() - suffix.size());
  // 19 digits always fit in 64 bits.
  if (digits.size() > 19 || digits[0] < '1' || digits[0] > '9') return 0;
  uint64_t n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

std::string saveName(uint64_t n) {
  return kSaveNamePrefix + std::to_string(n);
}

bool isPlainName(std::string_view name) {
  // A loop of its own: find_first_of looks up each character in the set
  // with a call of its own, and every blob name of a tree is tested.
  return !name.empty() && name != "." && name != ".." &&
         std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\\'; });
}

namespace {

using Json = nlohmann::json;

// Shared by both readers: every callback that a reader does not accept ends
// the parse as a failure.
class RejectingSax {
 public:
  bool null() { return false; }
  bool boolean(bool) { return false; }
  bool number_integer(Json::number_integer_t) { return false; }
  bool number_unsigned(Json::number_unsigned_t) { return false; }
  bool number_float(Json::number_float_t, const Json::string_t&) { return false; }
  bool string(Json::string_t&) { return false; }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return false; }
  bool key(Json::string_t&) { return false; }
  bool end_object() { return false; }
  bool start_array(std::size_t) { return false; }
  bool end_array() { return false; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }
};

// logs.json: null, or [ (null | { "k": string | null, ... }), ... ]
class LogSax : public RejectingSax {
 public:
  std::vector<LogEntry> entries;

  bool null() {
    if (depth_ == 0) return true;  // a null list
    if (depth_ == 1) {             // a null element
      entries.emplace_back();
      return true;
    }
    return assign("");  // a null value
  }
  bool string(Json::string_t& v) { return depth_ == 2 && assign(v); }
  bool start_array(std::size_t) { return depth_++ == 0; }
  bool end_array() { return --depth_ == 0; }
  bool start_object(std::size_t) {
    if (depth_ != 1) return false;
    ++depth_;
    entries.emplace_back();
    return true;
  }
  bool key(Json::string_t& k) {
    key_ = k;
    return true;
  }
  bool end_object() {
    --depth_;
    return true;
  }

 private:
  bool assign(const std::string& v) {
    if (depth_ != 2) return false;
    LogEntry& e = entries.back();
    if (key_ == "datetime") {
      e.datetime = v;
    } else if (key_ == "msg") {
      e.msg = v;
    } else if (key_ == "name") {
      e.name = v;
    }
    return true;
  }
  int depth_ = 0;
  std::string key_;
};

// A tree file: { "path": "blob", ... }; values that are not strings, at any
// depth below the top object, are skipped.
class TreeSax : public RejectingSax {
 public:
  explicit TreeSax(const TreeKeyFilter* keep) : keep_(keep) {}
  Tree tree;

  bool null() { return skipValue(); }
  bool boolean(bool) { return skipValue(); }
  bool number_integer(Json::number_integer_t) { return skipValue(); }
  bool number_unsigned(Json::number_unsigned_t) { return skipValue(); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return skipValue(); }
  bool string(Json::string_t& v) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && (keep_ == nullptr || (*keep_)(key_))) tree[key_] = v;
    return true;
  }
  bool start_object(std::size_t) {
    ++depth_;
    return depth_ > 1 || !seenTop_;
  }
  bool start_array(std::size_t) { return depth_++ > 0; }
  bool key(Json::string_t& k) {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool end_object() {
    if (--depth_ == 0) seenTop_ = true;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }

 private:
  bool skipValue() const { return depth_ > 0; }
  const TreeKeyFilter* keep_;
  int depth_ = 0;
  bool seenTop_ = false;
  std::string key_;
};

template <typename Sax>
bool runSax(std::string_view text, Sax& sax) {
  // Invalid bytes read as U+FFFD; valid text (nearly always) is parsed where
  // it stands.
  std::string clean;
  if (!utf8::isValid(text)) {
    clean = json::replaceInvalidUtf8(text);
    text = clean;
  }
  try {
    return nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::optional<std::vector<LogEntry>> parseLog(std::string_view text) {
  LogSax sax;
  if (!runSax(text, sax)) return std::nullopt;
  return std::move(sax.entries);
}

std::string writeLog(const std::vector<LogEntry>& entries) {
  std::vector<json::StringObject> objects;
  objects.reserve(entries.size());
  for (const LogEntry& e : entries) {
    objects.push_back({{"datetime", e.datetime}, {"msg", e.msg}, {"name", e.name}});
  }
  return json::writeObjectArray(objects);
}

LogRead readLog(Platform& os, const std::string& storePath) {
  LogRead r;
  Result<std::string> text = os.readFile(logFilePath(os, storePath));
  if (!text.ok()) {
    r.state = text.status().isNotFound() ? LogRead::State::kMissing : LogRead::State::kUnreadable;
    r.error = text.status();
    return r;
  }
  std::optional<std::vector<LogEntry>> log = parseLog(*text);
  if (!log) {
    r.state = LogRead::State::kUnparsable;
    return r;
  }
  r.state = LogRead::State::kParsed;
  r.entries = std::move(*log);
  return r;
}

std::string getLatestLog(Platform& os, const std::string& backupsPath) {
  LogRead log = readLog(os, backupsPath);
  if (!log.parsed() || log.entries.empty()) return "";
  return log.entries.back().name;
}

std::string getNextSaveName(Platform& os, const std::string& storePath) {
  LogRead log = readLog(os, storePath);
  if (!log.parsed()) return saveName(1);
  return saveName(log.entries.size() + 1);
}

namespace {

// The tree file as the writer leaves it, and as nearly every tree file is:
// `{` and `"key":"value"` members joined by `,`, then `}`, nothing else, no
// string holding a control character, and no escape unless `escapes` (the
// writer's escapes: see WriterFormMembers::allowEscapes). It is read without
// the general parser, in one pass, each member handed to `member` as views
// of the text (of a string with escapes, a view that lasts until the next
// member). False, with some members handed over, for text of any other
// form, which the general parser then reads.
template <typename Member>
bool scanWriterForm(std::string_view text, Member&& member, bool escapes = false) {
  WriterFormMembers members(text);
  if (escapes) members.allowEscapes();
  TreeMember m;
  while (members.next(m)) member(m.key, m.value);
  return !members.failed();
}

// With the writer's escapes (a Windows tree's separators): the strings are
// copied anyway.
bool parseWriterForm(std::string_view text, const TreeKeyFilter* keep, Tree& tree) {
  return scanWriterForm(
      text,
      [&](std::string_view key, std::string_view value) {
        if (keep == nullptr || (*keep)(key))
          tree.insert_or_assign(std::string(key), std::string(value));
      },
      /*escapes=*/true);
}

}  // namespace

bool WriterFormMembers::take(char c) {
  if (at_ >= text_.size()) {
    short_ = true;
    return false;
  }
  if (text_[at_] != c) return false;
  ++at_;
  return true;
}

bool WriterFormMembers::atEnd() {
  if (at_ < text_.size()) return false;
  if (file_ != nullptr && !ended_) {
    short_ = true;
    return false;
  }
  return true;
}

bool WriterFormMembers::string(std::string_view& out, std::string& unescaped) {
  if (!take('"')) return false;
  const size_t start = at_;
  // Eight bytes at a time: the lowest byte that is a quote, a backslash or
  // a control character is the lowest one marked (base/words.h).
  uint64_t high = 0;  // bytes of 0x80 and up: the string is then checked for UTF-8
  if constexpr (words::kReadable) {
    while (text_.size() - at_ >= sizeof(uint64_t)) {
      const uint64_t w = words::load(text_, at_);
      const uint64_t marked =
          words::bytesBelow(w, 0x20) | words::bytesEqual(w, '"') | words::bytesEqual(w, '\\');
      if (marked != 0) {
        const size_t before = words::bytesBefore(marked);
        high |= w & words::kHigh & ((uint64_t{1} << (8 * before)) - 1);
        at_ += before;
        break;
      }
      high |= w & words::kHigh;
      at_ += sizeof w;
    }
  }
  for (; at_ < text_.size(); ++at_) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') break;
    if (c == '\\') {
      if (!escapes_ || !escapedString(start, out, unescaped)) return false;
      return utf8::isValid(out);
    }
    if (c < 0x20) return false;
    high |= c & 0x80;
  }
  if (at_ == text_.size()) {
    short_ = true;
    return false;
  }
  out = text_.substr(start, at_ - start);
  ++at_;
  return high == 0 || utf8::isValid(out);
}

bool WriterFormMembers::escapedString(size_t start, std::string_view& out, std::string& unescaped) {
  unescaped.assign(text_.substr(start, at_ - start));
  auto hex = [this](size_t at, uint32_t& value) {
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text_[i];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      value = value * 16 + static_cast<uint32_t>(digit);
    }
    return true;
  };
  while (at_ < text_.size()) {
    const auto c = static_cast<unsigned char>(text_[at_]);
    if (c == '"') {
      out = unescaped;
      ++at_;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      unescaped.push_back(static_cast<char>(c));
      ++at_;
      continue;
    }
    if (text_.size() - at_ < 2) break;
    const char e = text_[at_ + 1];
    const char* plain = nullptr;
    switch (e) {
      case '\\':
        plain = "\\";
        break;
      case '"':
        plain = "\"";
        break;
      case '/':
        plain = "/";
        break;
      case 'b':
        plain = "\b";
        break;
      case 'f':
        plain = "\f";
        break;
      case 'n':
        plain = "\n";
        break;
      case 'r':
        plain = "\r";
        break;
      case 't':
        plain = "\t";
        break;
      default:
        break;
    }
    if (plain != nullptr) {
      unescaped.push_back(*plain);
      at_ += 2;
      continue;
    }
    if (e != 'u') return false;
    if (text_.size() - at_ < 6) break;
    uint32_t cp = 0;
    // A surrogate takes a pair, left to the general parser.
    if (!hex(at_ + 2, cp) || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    if (cp < 0x80) {
      unescaped.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      unescaped.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      unescaped.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      unescaped.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      unescaped.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      unescaped.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    at_ += 6;
  }
  short_ = true;  // the text held ends inside the string
  return false;
}

WriterFormMembers::Step WriterFormMembers::step(TreeMember& out) {
  if (!started_) {
    if (!take('{')) return Step::kOut;
    started_ = true;
    if (take('}')) return atEnd() ? Step::kEnd : Step::kOut;
  } else if (!take(',')) {
    return take('}') && atEnd() ? Step::kEnd : Step::kOut;
  }
  if (!string(out.key, keyUnescaped_) || !take(':') || !string(out.value, valueUnescaped_)) {
    return Step::kOut;
  }
  return Step::kMember;
}

bool WriterFormMembers::more() {
  if (file_ == nullptr || ended_) return false;
  // What is not done with moves to the front, and a piece is read after it.
  const size_t kept = text_.size() - at_;
  if (room_ < kept + pieceBytes_) {
    room_ = std::max(2 * room_, kept + pieceBytes_);
    auto bigger = std::make_unique_for_overwrite<char[]>(room_);
    if (kept > 0) std::memcpy(bigger.get(), text_.data() + at_, kept);
    held_ = std::move(bigger);
  } else if (kept > 0) {
    std::memmove(held_.get(), text_.data() + at_, kept);
  }
  from_ -= std::min(from_, at_);
  dropped_ += at_;
  at_ = 0;
  Result<size_t> got = file_->read(held_.get() + kept, pieceBytes_);
  text_ = std::string_view(held_.get(), kept + (got.ok() ? *got : 0));
  if (got.ok() && *got > 0) return true;
  ended_ = true;
  failed_ = !got.ok();
  return false;
}

bool WriterFormMembers::next(TreeMember& out) {
  while (!done_) {
    const size_t start = at_;
    const bool wasStarted = started_;
    short_ = false;
    const Step taken = step(out);
    if (taken == Step::kMember) {
      startedBefore_ = wasStarted;
      from_ = start;
      return true;
    }
    if (taken == Step::kOut && short_ && file_ != nullptr && !ended_) {
      // The text held ran out: look again from the same place with more
      // (at the file's end, once more with all of it).
      at_ = start;
      started_ = wasStarted;
      (void)more();
      continue;
    }
    done_ = true;
    failed_ = failed_ || taken == Step::kOut;
  }
  return false;
}

bool WriterFormMembers::nextAsIn(const WriterFormMembers& other, const TreeMember& read,
                                 TreeMember& out) {
  // The bytes `other` took for `read`, with the separator before it: the
  // same bytes here, read from the same state, are the same member.
  const size_t n = other.at_ - other.from_;
  if (done_ || other.done_ || started_ != other.startedBefore_) return false;
  while (text_.size() - at_ < n && more()) {
  }
  if (text_.size() - at_ < n ||
      std::memcmp(text_.data() + at_, other.text_.data() + other.from_, n) != 0) {
    return false;
  }
  const auto offset = [&other](std::string_view s) {
    return static_cast<size_t>(s.data() - other.text_.data()) - other.from_;
  };
  startedBefore_ = started_;
  started_ = true;
  from_ = at_;
  out.key = text_.substr(from_ + offset(read.key), read.key.size());
  out.value = text_.substr(from_ + offset(read.value), read.value.size());
  at_ += n;
  return true;
}

std::optional<TreeDifference> treeMembersThatDiffer(
    WriterFormMembers& older, WriterFormMembers& newer,
    const std::function<SharedMember(const TreeMember&)>& shared) {
  // Both texts are read side by side, as a merge of two sorted lists. Where
  // the newer text goes on with the very bytes the older one just read, its
  // member is taken without reading it a second time (its bytes are the
  // older one's, already found in form). A member's views last until its
  // reader is asked for the next one.
  struct Reader {
    explicit Reader(WriterFormMembers& from) : members(from) { read(); }
    void read() { has = members.next(m); }
    // False when the member now read does not come after the one before.
    bool fits() const { return !has || std::string_view(last) < m.key; }
    bool step() {
      last.assign(m.key);
      read();
      return fits();
    }
    WriterFormMembers& members;
    TreeMember m;
    bool has = false;
    std::string last;
  };
  Reader a(older);
  Reader b(newer);
  TreeDifference out;
  auto keep = [](TextBlocks& texts, std::vector<TreeMember>& list, const TreeMember& m) {
    list.push_back(TreeMember{texts.keep(m.key), texts.keep(m.value)});
  };
  bool alike = false;  // a.m and b.m are known to be the same bytes
  if (!a.fits() || !b.fits()) return std::nullopt;
  while (a.has || b.has) {
    const int order = alike ? 0 : !a.has ? 1 : !b.has ? -1 : a.m.key.compare(b.m.key);
    bool fits = true;
    if (order < 0) {
      keep(out.olderTexts, out.older, a.m);
      fits = a.step();
    } else if (order > 0) {
      keep(out.newerTexts, out.newer, b.m);
      fits = b.step();
    } else {
      const SharedMember taken =
          alike || a.m.value == b.m.value ? shared(a.m) : SharedMember::kKeep;
      if (taken == SharedMember::kGiveUp) return std::nullopt;
      if (taken == SharedMember::kKeep) {
        keep(out.olderTexts, out.older, a.m);
        keep(out.newerTexts, out.newer, b.m);
      }
      fits = a.step();
      b.last.assign(b.m.key);
      alike = fits && a.has && b.members.nextAsIn(a.members, a.m, b.m);
      if (!alike) b.read();
      fits = fits && b.fits();
    }
    if (!fits) return std::nullopt;
  }
  if (a.members.failed() || b.members.failed()) return std::nullopt;
  return out;
}

std::optional<std::vector<TreeMember>> treeMembersWriterForm(std::string_view text,
                                                             TextBlocks* unescaped) {
  std::vector<TreeMember> members;
  // A view that is not of the text is of a string with escapes, copied out
  // (std::less orders pointers into different objects too).
  const std::less<const char*> before;
  const auto held = [&](std::string_view s) {
    const bool inText = s.empty() || (!before(s.data(), text.data()) &&
                                      before(s.data(), text.data() + text.size()));
    return inText ? s : unescaped->keep(s);
  };
  if (!scanWriterForm(
          text,
          [&](std::string_view key, std::string_view value) {
            members.push_back(TreeMember{held(key), held(value)});
          },
          /*escapes=*/unescaped != nullptr)) {
    return std::nullopt;
  }
  // The writer's members come in key order, each key once; any others are
  // put in that order, the last of equal keys kept, as a Tree keeps them.
  auto less = [](const TreeMember& a, const TreeMember& b) { return a.key < b.key; };
  const bool ordered =
      std::adjacent_find(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return !(a.key < b.key);
      }) == members.end();
  if (!ordered) {
    std::stable_sort(members.begin(), members.end(), less);
    keepLastOfRuns(members,
                   [](const TreeMember& a, const TreeMember& b) { return a.key == b.key; });
  }
  return members;
}

bool readMembers(TreeMembers& tree) {
  tree.parsed.clear();
  tree.members.clear();
  if (std::optional<std::vector<TreeMember>> members =
          treeMembersWriterForm(tree.text, &tree.unescaped)) {
    tree.members = std::move(*members);
    return true;
  }
  std::optional<Tree> parsed = parseTreeStrict(tree.text);
  if (!parsed) return false;
  tree.parsed = std::move(*parsed);
  tree.members.reserve(tree.parsed.size());
  for (const auto& [key, blob] : tree.parsed) tree.members.push_back(TreeMember{key, blob});
  return true;
}

std::optional<Tree> parseTreeStrict(std::string_view text, const TreeKeyFilter* keep) {
  if (Tree tree; parseWriterForm(text, keep, tree)) return tree;
  TreeSax sax(keep);
  if (!runSax(text, sax)) return std::nullopt;
  return std::move(sax.tree);
}

Tree parseTree(std::string_view text) {
  return parseTreeStrict(text).value_or(Tree{});
}

std::string writeTree(const Tree& tree) {
  return json::writeObject(tree);
}

std::string writeTree(size_t count, const std::function<TreeMember(size_t i)>& member) {
  // The text's size without escapes, so that it is not moved as it grows.
  size_t size = 2;
  for (size_t i = 0; i < count; ++i) {
    const TreeMember m = member(i);
    size += m.key.size() + m.value.size() + 6;
  }
  std::string out;
  out.reserve(size);
  out.push_back('{');
  for (size_t i = 0; i < count; ++i) {
    const TreeMember m = member(i);
    if (i > 0) out.push_back(',');
    json::appendString(out, m.key);
    out.push_back(':');
    json::appendString(out, m.value);
  }
  out.push_back('}');
  return out;
}

void BlobListing::add(const FolderEntry& e) {
  Blob b;
  b.name = names_.keep(e.name);
  b.examined = e.error.ok();
  if (b.examined) {
    b.kind = e.info.kind;
    b.kindOnly = e.kindOnly;
    b.size = e.info.size;
    b.fileId = e.info.fileId;
    const FileState state = fileStateOf(e.info);
    b.stateKnown = state.known();
    b.stamp = stampOf(state);
  }
  blobs_.push_back(b);
  const size_t index = blobs_.size() - 1;
  const uint64_t n = blobNumber(b.name);
  if (n != 0 && n <= blobNumbersUpTo(blobs_.size())) {
    if (n >= byNumber_.size()) byNumber_.resize(std::max<size_t>(n + 1, 2 * byNumber_.size()), 0);
    byNumber_[n] = static_cast<uint32_t>(index + 1);
    return;
  }
  byName_.add(contentDigest(b.name), index,
              [this](size_t i) { return contentDigest(blobs_[i].name); });
}

void BlobListing::takeState(std::string_view name, uint64_t size, uint64_t stamp, uint64_t fileId) {
  const std::optional<size_t> i = indexOf(name);
  if (!i) return;
  Blob& b = blobs_[*i];
  if (!b.examined || !b.kindOnly || b.kind != FileKind::kRegular) return;
  b.kindOnly = false;
  b.stateKnown = true;
  b.size = size;
  b.stamp = stamp;
  b.fileId = fileId;
}

void BlobListing::lookAtTheRest(Platform& os, const std::string& folder) {
  for (Blob& b : blobs_) {
    if (!b.examined || !b.kindOnly || b.kind != FileKind::kRegular) continue;
    b.kindOnly = false;
    const Result<FileInfo> info = os.stat(os.join(folder, b.name));
    b.examined = info.ok();
    if (!b.examined) continue;
    b.kind = info->kind;
    b.size = info->size;
    b.fileId = info->fileId;
    const FileState state = fileStateOf(*info);
    b.stateKnown = state.known();
    b.stamp = stampOf(state);
  }
}

void BlobListing::addFileByNumber(uint64_t n) {
  if (n >= filesByNumber_.size())
    filesByNumber_.resize(std::max<size_t>(n + 1, 2 * filesByNumber_.size()));
  filesByNumber_[n] = true;
}

std::optional<size_t> BlobListing::indexOf(std::string_view name) const {
  // A numbered name is looked for by its number (blobName spells each
  // number one way only), and by name when it was listed too far ahead to
  // go by number.
  const uint64_t n = blobNumber(name);
  if (n != 0 && n < byNumber_.size() && byNumber_[n] != 0) return byNumber_[n] - 1;
  return byName_.find(contentDigest(name), [&](size_t k) { return blobs_[k].name == name; });
}

const BlobListing::Blob* BlobListing::find(std::string_view name) const {
  const uint64_t n = blobNumber(name);
  std::optional<size_t> i;
  if (n != 0 && n < byNumber_.size() && byNumber_[n] != 0) {
    i = byNumber_[n] - 1;
  } else if (n != 0 && n < filesByNumber_.size() && filesByNumber_[n]) {
    static const Blob kFile = [] {
      Blob b;
      b.kind = FileKind::kRegular;
      b.examined = true;
      b.kindOnly = true;
      return b;
    }();
    return &kFile;
  } else {
    i = indexOf(name);
  }
  return i && blobs_[*i].examined ? &blobs_[*i] : nullptr;
}

namespace {

BlobListing listFilesFolder(Platform& os, const std::string& storePath, bool kindsOnly) {
  BlobListing listing;
  const Status listed =
      os.visitFolderInfo(filesFolderPath(os, storePath), /*followLinks=*/true, kindsOnly,
                         [&](const FolderEntry& e) { listing.add(e); });
  return listed.ok() ? std::move(listing) : BlobListing{};
}

}  // namespace

BlobListing listBlobs(Platform& os, const std::string& storePath) {
  return listFilesFolder(os, storePath, /*kindsOnly=*/false);
}

BlobListing listBlobKinds(Platform& os, const std::string& storePath) {
  return listFilesFolder(os, storePath, /*kindsOnly=*/true);
}

Result<std::string> readBlob(Platform& os, const std::string& storePath,
                             const std::string& blobName) {
  if (!isPlainName(blobName)) {
    return Status::Failure("the blob name \"" + blobName + "\" is not a file name");
  }
  return os.readFile(blobFilePath(os, storePath, blobName));
}

std::string formatDateTime(const LocalTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
  std::string out = buf;
  if (!t.zoneAbbreviation.empty()) return out + t.zoneAbbreviation;
  const int offset = t.utcOffsetSeconds;
  const int minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return out + buf;
}

std::string formatDateTime(Platform& os, int64_t unixSeconds) {
  return formatDateTime(os.localTime(unixSeconds));
}

}  // namespace tmbr
