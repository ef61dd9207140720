#include "core/store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/selection/file_selection.h"
#include "platform/platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

// A text read as a file, in pieces as large as asked; reading fails once
// `failAt` bytes have been read.
class TextFile : public ReadableFile {
 public:
  explicit TextFile(std::string text, size_t failAt = std::string::npos)
      : text_(std::move(text)), failAt_(failAt) {}
  Result<size_t> read(char* buffer, size_t n) override {
    if (at_ >= failAt_) return Status::Failure("read: input/output error");
    n = std::min(n, text_.size() - at_);
    std::copy_n(text_.data() + at_, n, buffer);
    at_ += n;
    return n;
  }
  Result<size_t> readAt(uint64_t offset, char* buffer, size_t n) override {
    if (offset >= failAt_) return Status::Failure("read: input/output error");
    const size_t from = std::min<size_t>(offset, text_.size());
    n = std::min(n, text_.size() - from);
    std::copy_n(text_.data() + from, n, buffer);
    return n;
  }

 private:
  std::string text_;
  size_t failAt_;
  size_t at_ = 0;
};

// The members of a file that `keep` accepts, read by the piece-at-a-time
// reader in pieces of `piece` bytes (with the writer's escapes when
// `escapes`); nullopt for text the reader leaves to the general parser, or
// a file that cannot be read.
std::optional<Tree> scanInPieces(
    ReadableFile& file, size_t piece, bool escapes = false,
    const TreeKeyFilter& keep = [](std::string_view) { return true; }) {
  WriterFormMembers members(file, piece);
  if (escapes) members.allowEscapes();
  Tree tree;
  TreeMember m;
  while (members.next(m)) {
    if (keep(m.key)) tree.insert_or_assign(std::string(m.key), std::string(m.value));
  }
  if (members.failed()) return std::nullopt;
  return tree;
}
std::optional<Tree> scanInPieces(
    const std::string& text, size_t piece, bool escapes = false,
    const TreeKeyFilter& keep = [](std::string_view) { return true; }) {
  TextFile file(text);
  return scanInPieces(file, piece, escapes, keep);
}

std::string names(const std::optional<std::vector<LogEntry>>& log) {
  if (!log) return "unparsable";
  std::string out;
  for (const LogEntry& e : *log) out += "[" + e.datetime + "|" + e.msg + "|" + e.name + "]";
  return out;
}

TEST(Store, ParseLogAcceptanceRules) {
  struct Case {
    std::string text, want;
  } cases[] = {
      {"[]", ""},
      {"null", ""},
      {" [ ] \n", ""},
      {R"([{"datetime":"d","msg":"m","name":"SAVE_1"}])", "[d|m|SAVE_1]"},
      // members in any order, blanks, escapes of any form
      {"[ {\"name\" : \"SAVE_\\u0032\", \"msg\":\"a\\/b\"} ,\n{\"datetime\":\"x\"}]",
       "[|a/b|SAVE_2][x||]"},
      {R"([null,{"name":null,"msg":"m"}])", "[||][|m|]"},
      {R"([{"name":"a","name":"b"}])", "[||b]"},   // the later one counts
      {R"([{"name":"a","other":"x"}])", "[||a]"},  // other string members are fine
      {R"([{}])", "[||]"},
      // unparsable
      {"", "unparsable"},
      {"   ", "unparsable"},
      {"{}", "unparsable"},
      {R"("SAVE_1")", "unparsable"},
      {R"([{"name":1}])", "unparsable"},
      {R"([{"name":"a","name":1}])", "unparsable"},
      {R"([{"name":1,"name":"a"}])", "unparsable"},  // every value is checked
      {R"([{"name":"a","other":true}])", "unparsable"},
      {R"([{"name":["a"]}])", "unparsable"},
      {R"([{"name":{"x":"y"}}])", "unparsable"},
      {R"(["SAVE_1"])", "unparsable"},
      {R"([[]])", "unparsable"},
      {R"([1])", "unparsable"},
      {R"([{"name":"a"}] x)", "unparsable"},
      {R"([{"name":"a"})", "unparsable"},
  };
  for (const Case& c : cases) EXPECT_EQ(names(parseLog(c.text)), c.want) << c.text;
}

TEST(Store, ParseLogTakesInvalidUtf8AsReplacementCharacters) {
  EXPECT_EQ(names(parseLog("[{\"msg\":\"a\xff\"}]")), "[|a\xef\xbf\xbd|]");
}

TEST(Store, WriteLogRoundTripsAndHasTheStoreForm) {
  std::vector<LogEntry> log = {{"2026-01-02 03:04:05 CET", "fix <b>\r\n", "SAVE_1"},
                               {"2026-07-02 03:04:05 CEST", "", "SAVE_2"}};
  const std::string text = writeLog(log);
  EXPECT_EQ(
      text,
      R"([{"datetime":"2026-01-02 03:04:05 CET","msg":"fix \u003cb\u003e\r\n","name":"SAVE_1"},)"
      R"({"datetime":"2026-07-02 03:04:05 CEST","msg":"","name":"SAVE_2"}])");
  EXPECT_EQ(names(parseLog(text)), names(log));
}

TEST(Store, ParseTree) {
  struct Case {
    std::string text;
    std::optional<Tree> strict;
  } cases[] = {
      {"{}", Tree{}},
      {R"({"b.txt":"2.tmbrf","a\\b.c":"1.tmbrf"})",
       Tree{{"a\\b.c", "1.tmbrf"}, {"b.txt", "2.tmbrf"}}},
      // values that are not strings are skipped, at any depth
      {R"({"a":1,"b":null,"c":{"d":"e"},"f":["g"],"h":"3.tmbrf","i":true})",
       Tree{{"h", "3.tmbrf"}}},
      {R"({"a":"1.tmbrf","a":"2.tmbrf"})", Tree{{"a", "2.tmbrf"}}},
      {R"({"b":"2.tmbrf","a":"1.tmbrf","b":"3.tmbrf"})", Tree{{"a", "1.tmbrf"}, {"b", "3.tmbrf"}}},
      {"", std::nullopt},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {R"("x")", std::nullopt},
      {R"({"a":"1.tmbrf")", std::nullopt},
      {R"({"a":"1.tmbrf"}{})", std::nullopt},
      // near the writer's form: blanks, escapes, control characters, bytes
      // that are not UTF-8, a missing or extra token
      {R"( {"a":"1.tmbrf"})", Tree{{"a", "1.tmbrf"}}},
      {"{\"a\":\"1.tmbrf\"}\n", Tree{{"a", "1.tmbrf"}}},
      {R"({"a" :"1.tmbrf","b": "2.tmbrf"})", Tree{{"a", "1.tmbrf"}, {"b", "2.tmbrf"}}},
      {R"({"\u0061\/b":"1.tmbrf","c\"":"2\\"})", Tree{{"a/b", "1.tmbrf"}, {"c\"", "2\\"}}},
      {"{\"a\tb\":\"1.tmbrf\"}", std::nullopt},
      {"{\"a\xff\":\"1.tmbrf\"}", Tree{{"a\xef\xbf\xbd", "1.tmbrf"}}},
      {R"({"a":"1.tmbrf",})", std::nullopt},
      {R"({"a":"1.tmbrf","b"})", std::nullopt},
      {R"({"a":"1.tmbrf")", std::nullopt},
      {R"({"a:"1.tmbrf"})", std::nullopt},
      {R"({"a":"1.tmbrf"}})", std::nullopt},
      {"{", std::nullopt},
  };
  // Only the members whose keys pass the filter, read as without it.
  const TreeKeyFilter keepA = [](std::string_view key) { return key.substr(0, 1) == "a"; };
  for (const Case& c : cases) {
    EXPECT_EQ(parseTreeStrict(c.text), c.strict) << c.text;
    EXPECT_EQ(parseTree(c.text), c.strict.value_or(Tree{})) << c.text;
    std::optional<Tree> filtered = c.strict;
    if (filtered) std::erase_if(*filtered, [&](const auto& m) { return !keepA(m.first); });
    EXPECT_EQ(parseTreeStrict(c.text, &keepA), filtered) << c.text;
  }
  // Read a piece at a time, a text in the writer's form gives what the
  // whole text gives, wherever the pieces end; anything the scan cannot
  // take (escapes, blanks, damage) is left to the whole text's reader.
  for (const Case& c : cases) {
    std::optional<Tree> filtered = c.strict;
    if (filtered) std::erase_if(*filtered, [&](const auto& m) { return !keepA(m.first); });
    const bool writerForm = c.strict && writeTree(*c.strict) == c.text;
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, kReadChunkBytes}) {
      const std::optional<Tree> scanned = scanInPieces(c.text, piece, false, keepA);
      if (scanned) {
        EXPECT_EQ(scanned, filtered) << c.text << " in pieces of " << piece;
      } else {
        EXPECT_FALSE(writerForm) << c.text << " in pieces of " << piece;
      }
    }
  }
  // As views in key order, the members are the Tree's, for any text in the
  // writer's syntax (keys out of order or twice included).
  for (const Case& c : cases) {
    const std::optional<std::vector<TreeMember>> members = treeMembersWriterForm(c.text);
    if (!members) {
      EXPECT_FALSE(c.strict && writeTree(*c.strict) == c.text) << c.text;
      continue;
    }
    Tree asTree;
    std::string lastKey;
    for (const TreeMember& m : *members) {
      EXPECT_TRUE(asTree.empty() || lastKey < m.key) << c.text;
      lastKey = m.key;
      asTree.emplace(m.key, m.value);
    }
    EXPECT_EQ(asTree, c.strict) << c.text;
  }
  // A tree larger than a piece, and a read that fails on the way.
  Tree big;
  for (int i = 0; i < 5000; ++i) big["d" + std::to_string(i % 7) + "/f" + std::to_string(i)] = "x";
  big["a\xc3\xa9/b"] = "1.tmbrf";
  TextFile whole(writeTree(big));
  EXPECT_EQ(scanInPieces(whole, 4096), big);
  TextFile failing(writeTree(big), /*failAt=*/50000);
  EXPECT_EQ(scanInPieces(failing, 4096), std::nullopt);

  const Tree t = {{"B.txt", "1.tmbrf"}, {"a.txt", "1.tmbrf"}};
  EXPECT_EQ(writeTree(t), R"({"B.txt":"1.tmbrf","a.txt":"1.tmbrf"})");
  EXPECT_EQ(parseTree(writeTree(t)), t);
}

TEST(Store, LatestLogAndNextSaveName) {
  Platform& os = Platform::host();
  struct Case {
    std::optional<std::string> log;  // nullopt: no logs.json
    std::string latest, next;
  } cases[] = {
      {std::nullopt, "", "SAVE_1"},
      {"[]", "", "SAVE_1"},
      {"null", "", "SAVE_1"},
      {"", "", "SAVE_1"},
      {R"([{"name":"SAVE_1"},{"name":"SAVE_2"},{"name":"SAVE_7"}])", "SAVE_7", "SAVE_4"},
      {R"([{"name":"SAVE_1"},{"name":2}])", "", "SAVE_1"},
      {R"([{"name":"SAVE_1"},{"msg":"no name"}])", "", "SAVE_3"},
      {R"([{"name":"SAVE_9"},null])", "", "SAVE_3"},
  };
  for (const Case& c : cases) {
    testing::TempFolder store;
    if (c.log) store.write("logs.json", *c.log);
    EXPECT_EQ(getLatestLog(os, store.path()), c.latest) << c.log.value_or("<none>");
    EXPECT_EQ(getNextSaveName(os, store.path()), c.next) << c.log.value_or("<none>");
  }
  testing::TempFolder store;
  EXPECT_EQ(readLog(os, store.path()).state, LogRead::State::kMissing);
  store.makeFolder("logs.json");  // a folder where the log should be: unreadable
  EXPECT_EQ(readLog(os, store.path()).state, LogRead::State::kUnreadable);
  EXPECT_EQ(getLatestLog(os, store.path()), "");
  EXPECT_EQ(getNextSaveName(os, store.path()), "SAVE_1");
  testing::TempFolder other;
  other.write("logs.json", "[1]");
  EXPECT_EQ(readLog(os, other.path()).state, LogRead::State::kUnparsable);
  other.write("logs.json", R"([{"name":"SAVE_1","msg":"m"}])");
  LogRead r = readLog(os, other.path());
  ASSERT_TRUE(r.parsed());
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].msg, "m");
}

TEST(Store, NamesAndBlobs) {
  EXPECT_EQ(saveName(12), "SAVE_12");
  EXPECT_EQ(blobName(3), "3.tmbrf");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/x"})
    EXPECT_FALSE(isPlainName(bad)) << bad;
  for (const char* good : {"SAVE_1", "...", ".x", "a b"}) EXPECT_TRUE(isPlainName(good)) << good;

  Platform& os = Platform::host();
  testing::TempFolder store;
  store.write("files/1.tmbrf", std::string("\x00\x01", 2));
  store.write("secret", "outside");
  Result<std::string> blob = readBlob(os, store.path(), "1.tmbrf");
  ASSERT_TRUE(blob.ok());
  EXPECT_EQ(*blob, std::string("\x00\x01", 2));
  EXPECT_FALSE(readBlob(os, store.path(), "2.tmbrf").ok());
  EXPECT_FALSE(readBlob(os, store.path(), "../secret").ok());
}

TEST(Store, BlobListingFindsExaminedBlobsByName) {
  Platform& os = Platform::host();
  testing::TempFolder dir;
  const std::string store = dir.path("app_tmbr");
  dir.write("app_tmbr/files/1.tmbrf", "one");
  dir.write("app_tmbr/files/10.tmbrf", "");
  dir.write("app_tmbr/files/2.tmbrf", "two!");
  dir.makeFolder("app_tmbr/files/sub");
  const bool link =
      testing::TempFolder::makeLink(dir.path("nowhere"), dir.path("app_tmbr/files/3.tmbrf"));

  const BlobListing full = listBlobs(os, store);
  std::vector<std::string> names;
  for (const BlobListing::Blob& b : full.entries()) names.emplace_back(b.name);
  std::vector<std::string> expected = {"1.tmbrf", "10.tmbrf", "2.tmbrf", "sub"};
  if (link) expected.insert(expected.begin() + 3, "3.tmbrf");
  EXPECT_EQ(names, expected);

  const BlobListing::Blob* two = full.find("2.tmbrf");
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->kind, FileKind::kRegular);
  EXPECT_EQ(two->size, 4u);
  EXPECT_FALSE(two->kindOnly);
  // What the host's own listing tells of it (on Windows more than a stat).
  Result<std::vector<FolderEntry>> hostListing =
      os.listFolderInfo(dir.path("app_tmbr/files"), /*followLinks=*/true);
  ASSERT_TRUE(hostListing.ok());
  auto hostTwo = std::find_if(hostListing->begin(), hostListing->end(),
                              [](const FolderEntry& e) { return e.name == "2.tmbrf"; });
  ASSERT_NE(hostTwo, hostListing->end());
  EXPECT_EQ(two->stamp, stampOf(fileStateOf(hostTwo->info)));
  EXPECT_TRUE(two->stateKnown);
  ASSERT_NE(full.find("10.tmbrf"), nullptr);
  EXPECT_EQ(full.find("10.tmbrf")->size, 0u);
  EXPECT_EQ(full.find("sub")->kind, FileKind::kFolder);
  EXPECT_EQ(full.find("4.tmbrf"), nullptr);
  EXPECT_EQ(full.find("1.tmbr"), nullptr);
  if (link) {
    EXPECT_EQ(full.find("3.tmbrf"), nullptr);  // listed, but it could not be looked at
  }

  const BlobListing kinds = listBlobKinds(os, store);
  ASSERT_NE(kinds.find("1.tmbrf"), nullptr);
  EXPECT_EQ(kinds.find("1.tmbrf")->kind, FileKind::kRegular);
  EXPECT_TRUE(listBlobs(os, dir.path("none_tmbr")).entries().empty());
}

TEST(Store, BlobNumbers) {
  const std::pair<const char*, uint64_t> cases[] = {
      {"1.tmbrf", 1},
      {"37653.tmbrf", 37653},
      {"18446744073709551615.tmbrf", 0},
      {"0.tmbrf", 0},
      {"01.tmbrf", 0},
      {".tmbrf", 0},
      {"1.TMBRF", 0},
      {"1.tmbrf.tmp", 0},
      {"1a.tmbrf", 0},
      {"-1.tmbrf", 0},
      {"9999999999999999999.tmbrf", 9999999999999999999u}};
  for (const auto& [name, n] : cases) {
    EXPECT_EQ(blobNumber(name), n) << name;
    if (n != 0) {
      EXPECT_EQ(blobName(n), name);
    }
  }
}

TEST(Store, BlobListingFindsEverySpellingItListedAndNoOther) {
  // Numbered names go by number, the rest (and numbers far past the
  // entries) by name; both kinds must answer for exactly what was listed.
  std::vector<std::string> listed = {"01.tmbrf",    "1.TMBRF", "1.tmbrf",        "2.tmbrf",
                                     "3.tmbrf.tmp", "4.tmbrf", "90000000.tmbrf", "x"};
  for (int n = 10; n < 300; n += 3) listed.push_back(blobName(static_cast<uint64_t>(n)));
  std::sort(listed.begin(), listed.end());
  BlobListing listing;
  for (const std::string& name : listed) {
    FolderEntry e;
    e.name = name;
    e.info.kind = FileKind::kRegular;
    e.info.size = name.size();
    listing.add(e);
  }
  FolderEntry unexamined;
  unexamined.name = "~";
  unexamined.error = Status::Failure("gone");
  listing.add(unexamined);
  for (const std::string& name : listed) {
    const BlobListing::Blob* b = listing.find(name);
    ASSERT_NE(b, nullptr) << name;
    EXPECT_EQ(b->name, name);
    EXPECT_EQ(b->size, name.size());
  }
  // Files added by number alone are found by their one spelling, as files
  // told by kind only.
  for (const uint64_t n : {5u, 6000u}) listing.addFileByNumber(n);
  for (const char* byNumber : {"5.tmbrf", "6000.tmbrf"}) {
    const BlobListing::Blob* b = listing.find(byNumber);
    ASSERT_NE(b, nullptr) << byNumber;
    EXPECT_EQ(b->kind, FileKind::kRegular);
    EXPECT_TRUE(b->examined && b->kindOnly) << byNumber;
  }
  EXPECT_EQ(listing.entries().size(), listed.size() + 1);
  for (const char* absent : {"3.tmbrf", "11.tmbrf", "301.tmbrf", "90000001.tmbrf", "001.tmbrf",
                             "2.TMBRF", "0.tmbrf", "~", "", "05.tmbrf", "6.tmbrf", "5999.tmbrf"}) {
    EXPECT_EQ(listing.find(absent), nullptr) << absent;
  }
}

TEST(Store, WriterFormStringsEndAndFailWhereverTheByteFalls) {
  // A key long enough to be read eight bytes at a time, with one byte of
  // each kind at every place, and near the end of the key: a quote ends it
  // (leaving the text out of the form), a backslash, a control character or
  // bytes that are not UTF-8 are out of the form, anything else (a blank,
  // DEL, a letter of two bytes) belongs to the key.
  const std::string base(40, 'k');
  const std::pair<std::string, bool> bytes[] = {{"\"", false},
                                                {"\\", false},
                                                {"\x01", false},
                                                {"\x1f", false},
                                                {std::string(1, '\0'), false},
                                                {"\xff", false},
                                                {"\xc3", false},
                                                {"\xa9", false},
                                                {" ", true},
                                                {"\x7f", true},
                                                {"\xc3\xa9", true}};
  for (const std::string_view tail :
       {std::string_view(base), std::string_view(base).substr(0, 3)}) {
    for (size_t at = 0; at < 24; ++at) {
      for (const auto& [byte, inForm] : bytes) {
        const std::string key = base.substr(0, at) + byte + std::string(tail);
        const std::string text = "{\"" + key + "\":\"1.tmbrf\"}";
        const std::optional<std::vector<TreeMember>> members = treeMembersWriterForm(text);
        ASSERT_EQ(members.has_value(), inForm) << at << " " << static_cast<int>(byte[0]);
        if (inForm) {
          ASSERT_EQ(members->size(), 1u);
          EXPECT_EQ((*members)[0].key, key);
          EXPECT_EQ((*members)[0].value, "1.tmbrf");
        }
      }
    }
  }
}

TEST(Store, WithEscapesAllowedTheReaderReadsWhatTheGeneralParserReads) {
  // Every character the writer escapes, in keys long enough to be read
  // eight bytes at a time, and a Windows key's separators.
  Tree written;
  std::string every;
  for (int c = 1; c < 0x20; ++c) every.push_back(static_cast<char>(c));
  every += "\"\\/<>&\xc3\xa9\xe2\x82\xac";
  written["src\\deep\\file.c"] = "1.tmbrf";
  written["k" + every + "k"] = "2.tmbrf";
  written[std::string("nul\0byte", 8)] = "3.tmbrf";
  written["plain/key"] = "a\\b";
  const std::string text = writeTree(written);
  ASSERT_NE(text.find('\\'), std::string::npos);
  for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{7}, kReadChunkBytes}) {
    EXPECT_EQ(scanInPieces(text, piece, /*escapes=*/true), written) << "pieces of " << piece;
  }
  // Escapes in other spellings are read as JSON reads them, or left to the
  // general parser (nullopt) where this reader does not take them.
  const std::pair<std::string, std::optional<Tree>> cases[] = {
      {R"({"\u0061\/b\u00E9\u20ac":"1.tmbrf"})", Tree{{"a/b\xc3\xa9\xe2\x82\xac", "1.tmbrf"}}},
      {R"({"a\tb\n":"x\\y","\"q\"":"\b\f\r"})", Tree{{"a\tb\n", "x\\y"}, {"\"q\"", "\b\f\r"}}},
      {R"({"\ud83d\ude00":"1.tmbrf"})", std::nullopt},  // a surrogate pair
      {R"({"a\qb":"1.tmbrf"})", std::nullopt},
      {R"({"a\u00g1":"1.tmbrf"})", std::nullopt},
      {R"({"a\u00":"1.tmbrf"})", std::nullopt},
      {R"({"a\":"1.tmbrf"})", std::nullopt},
      {"{\"a\\\\\tb\":\"1.tmbrf\"}", std::nullopt},   // a raw control character after an escape
      {"{\"a\\\\\xff\":\"1.tmbrf\"}", std::nullopt},  // not UTF-8 after an escape
  };
  for (const auto& [escaped, expected] : cases) {
    for (size_t piece : {size_t{1}, size_t{3}, kReadChunkBytes}) {
      EXPECT_EQ(scanInPieces(escaped, piece, /*escapes=*/true), expected)
          << escaped << " in pieces of " << piece;
    }
    // Those the general parser reads alike.
    if (expected) {
      EXPECT_EQ(parseTreeStrict(escaped), expected) << escaped;
    }
  }
  // A Windows tree is held as views, of the text or of the unescaped copies,
  // never as a Tree.
  TreeMembers held;
  held.text = text;
  ASSERT_TRUE(readMembers(held));
  EXPECT_TRUE(held.parsed.empty());
  Tree asTree;
  for (const TreeMember& m : held.members) asTree.emplace(m.key, m.value);
  EXPECT_EQ(asTree, written);
  EXPECT_EQ(held.members.size(), written.size());
  // Without the switch, an escape leaves the text to the general parser.
  EXPECT_EQ(scanInPieces(text, kReadChunkBytes), std::nullopt);
}

TEST(Store, TreeMembersThatDiffer) {
  using Members = std::vector<std::pair<std::string, std::string>>;
  auto asPairs = [](const std::vector<TreeMember>& members) {
    Members out;
    for (const TreeMember& m : members) out.emplace_back(m.key, m.value);
    return out;
  };
  // Shared members with key "keep" are kept, "stop" gives up, others go.
  const auto shared = [](const TreeMember& m) {
    if (m.key == "keep") return SharedMember::kKeep;
    return m.key == "stop" ? SharedMember::kGiveUp : SharedMember::kLeaveOut;
  };
  struct Case {
    const char* older;
    const char* newer;
    std::optional<std::pair<Members, Members>> differ;
  } cases[] = {
      {"{}", "{}", std::pair<Members, Members>{}},
      {R"({"a":"1","b":"2"})", R"({"a":"1","b":"2"})", std::pair<Members, Members>{}},
      {R"({"a":"1","b":"2","c":"3"})", R"({"a":"1","b":"9","c":"3"})",
       std::pair<Members, Members>{{{"b", "2"}}, {{"b", "9"}}}},
      {R"({"a":"1","c":"3"})", R"({"b":"2","c":"3","d":"4"})",
       std::pair<Members, Members>{{{"a", "1"}}, {{"b", "2"}, {"d", "4"}}}},
      {"{}", R"({"a":"1"})", std::pair<Members, Members>{{}, {{"a", "1"}}}},
      {R"({"a":"1","keep":"2"})", R"({"keep":"2"})",
       std::pair<Members, Members>{{{"a", "1"}, {"keep", "2"}}, {{"keep", "2"}}}},
      {R"({"stop":"1"})", R"({"stop":"1"})", std::nullopt},
      {R"({"stop":"1"})", R"({"stop":"2"})",  // not shared: nothing to ask
       std::pair<Members, Members>{{{"stop", "1"}}, {{"stop", "2"}}}},
      // keys out of order, or twice; text of any other form
      {R"({"b":"1","a":"1"})", "{}", std::nullopt},
      {"{}", R"({"a":"1","a":"1"})", std::nullopt},
      {R"({"a":"1"})", R"({"a" :"1"})", std::nullopt},
      {R"({"a\u0062":"1"})", "{}", std::nullopt},
      {"{\"a\xff\":\"1\"}", "{}", std::nullopt},
      {R"({"a":"1"},)", "{}", std::nullopt},
      {"{}", R"({"a":"1")", std::nullopt},
      // the newer text going on with the older one's bytes, then not
      {R"({"a":"1","bb":"2"})", R"({"a":"1","b":"2"})",
       std::pair<Members, Members>{{{"bb", "2"}}, {{"b", "2"}}}},
      {R"({"a":"1","b":"2"})", R"({"a":"1","b":"2")", std::nullopt},
      {R"({"a":"1","b":"2"})", R"({"a":"1","b":"2","a":"3"})", std::nullopt},
      {"{}", "", std::nullopt},
  };
  // Read as whole texts, and as files in pieces of every small size.
  auto differ = [&](std::string_view older, std::string_view newer, size_t piece,
                    const std::function<SharedMember(const TreeMember&)>& ask) {
    if (piece == 0) {
      WriterFormMembers o(older);
      WriterFormMembers n(newer);
      return treeMembersThatDiffer(o, n, ask);
    }
    TextFile olderFile{std::string(older)};
    TextFile newerFile{std::string(newer)};
    WriterFormMembers o(olderFile, piece);
    WriterFormMembers n(newerFile, piece);
    return treeMembersThatDiffer(o, n, ask);
  };
  const size_t pieces[] = {0, 1, 2, 3, 5, 7, 16, kReadChunkBytes};
  for (const Case& c : cases) {
    for (const size_t piece : pieces) {
      SCOPED_TRACE(std::string(c.older) + " / " + c.newer + " in pieces of " +
                   std::to_string(piece));
      const std::optional<TreeDifference> got = differ(c.older, c.newer, piece, shared);
      ASSERT_EQ(got.has_value(), c.differ.has_value());
      if (!got) continue;
      EXPECT_EQ(asPairs(got->older), c.differ->first);
      EXPECT_EQ(asPairs(got->newer), c.differ->second);
    }
  }
  // A file that cannot be read to its end.
  const std::string one = R"({"a":"1","b":"2"})";
  TextFile whole(one);
  TextFile failing(one, /*failAt=*/8);
  WriterFormMembers o(whole, 4);
  WriterFormMembers n(failing, 4);
  EXPECT_FALSE(treeMembersThatDiffer(o, n, shared).has_value());

  // Two large trees that share most members: what is left is exactly what
  // either holds and the other does not hold alike.
  Tree older;
  Tree newer;
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "d" + std::to_string(i % 13) + "/f" + std::to_string(i);
    if (i % 7 != 0) older[key] = blobName(static_cast<uint64_t>(i % 500 + 1));
    if (i % 11 != 0)
      newer[key] = blobName(static_cast<uint64_t>((i % 17 == 0 ? i + 1 : i) % 500 + 1));
  }
  const std::string olderText = writeTree(older);
  const std::string newerText = writeTree(newer);
  auto notAlikeIn = [](const Tree& from, const Tree& other) {
    Members out;
    for (const auto& [key, blob] : from) {
      const auto it = other.find(key);
      if (it == other.end() || it->second != blob) out.emplace_back(key, blob);
    }
    return out;
  };
  for (const size_t piece : pieces) {
    SCOPED_TRACE(piece);
    const std::optional<TreeDifference> got = differ(
        olderText, newerText, piece, [](const TreeMember&) { return SharedMember::kLeaveOut; });
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(asPairs(got->older), notAlikeIn(older, newer));
    EXPECT_EQ(asPairs(got->newer), notAlikeIn(newer, older));
  }
}

TEST(Store, DateTimeText) {
  LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 7;
  t.hour = 9;
  t.minute = 5;
  t.second = 4;
  t.zoneAbbreviation = "CET";
  EXPECT_EQ(formatDateTime(t), "2026-03-07 09:05:04 CET");
  t.zoneAbbreviation.clear();
  t.utcOffsetSeconds = 3600;
  EXPECT_EQ(formatDateTime(t), "2026-03-07 09:05:04 +0100");
  t.utcOffsetSeconds = -(9 * 3600 + 30 * 60);
  EXPECT_EQ(formatDateTime(t), "2026-03-07 09:05:04 -0930");
  t.utcOffsetSeconds = 0;
  EXPECT_EQ(formatDateTime(t), "2026-03-07 09:05:04 +0000");
}

#ifndef _WIN32
TEST(Store, DateTimeFromTheHost) {
  // A zone rule given in full needs no zone database on the machine.
  const char* old = std::getenv("TZ");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  Platform& os = Platform::host();
  EXPECT_EQ(formatDateTime(os, 1768478400), "2026-01-15 13:00:00 CET");   // 12:00 UTC
  EXPECT_EQ(formatDateTime(os, 1784116800), "2026-07-15 14:00:00 CEST");  // 12:00 UTC
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
}
#endif

}  // namespace
}  // namespace tmbr
