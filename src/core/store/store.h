// The store folder beside a project: its layout, the log, the tree files and
// the blobs. The on-disk format is described in docs/store-format.md; every
// reader and writer of the store goes through this file and json_writer.h.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash_slots.h"
#include "base/status.h"
#include "base/text_blocks.h"
#include "platform/platform.h"

namespace tmbr {

struct LocalTime;

// ---- layout ----
inline constexpr const char* kLogFileName = "logs.json";
inline constexpr const char* kTreesFolderName = "trees";
inline constexpr const char* kFilesFolderName = "files";
inline constexpr const char* kTreeSuffix = ".json";
inline constexpr const char* kBlobSuffix = ".tmbrf";
inline constexpr const char* kSaveNamePrefix = "SAVE_";

std::string logFilePath(Platform& os, const std::string& storePath);
std::string treesFolderPath(Platform& os, const std::string& storePath);
std::string filesFolderPath(Platform& os, const std::string& storePath);
// trees/<saveName>.json; only meaningful for a plain name.
std::string treeFilePath(Platform& os, const std::string& storePath, const std::string& saveName);
// files/<blobName>; only meaningful for a plain name.
std::string blobFilePath(Platform& os, const std::string& storePath, const std::string& blobName);

// The name of blob number n (n >= 1): "<n>.tmbrf".
std::string blobName(uint64_t n);
// n when `name` is blobName(n) exactly (no leading zeros, this suffix);
// else 0.
uint64_t blobNumber(std::string_view name);
// "SAVE_<n>".
std::string saveName(uint64_t n);

// A name that can stand for one entry of a folder: not empty, not "." or
// "..", and holding neither "/" nor "\". Save point names and blob names
// are looked up only when they are plain.
bool isPlainName(std::string_view name);

// ---- the log ----
struct LogEntry {
  std::string datetime, msg, name;
};

// Parses the text of logs.json. nullopt when the text is not a JSON array
// (or null) of objects (or nulls) whose member values are all strings (or
// null). A null list is an empty log, a null element an entry with empty
// fields, a null value the empty string; of two equal member names the later
// counts; members other than the three are allowed when they hold strings.
std::optional<std::vector<LogEntry>> parseLog(std::string_view text);

// The text of logs.json for `entries`, in the store's exact JSON form.
std::string writeLog(const std::vector<LogEntry>& entries);

// What reading logs.json of a store found.
struct LogRead {
  enum class State { kMissing, kUnreadable, kUnparsable, kParsed };
  State state = State::kMissing;
  std::vector<LogEntry> entries;  // kParsed only
  Status error;                   // kMissing and kUnreadable: the read's failure
  bool parsed() const { return state == State::kParsed; }
};
LogRead readLog(Platform& os, const std::string& storePath);

// The name of the last save point, or "" when the log is missing, unreadable,
// unparsable or empty. Never prints, never fails.
std::string getLatestLog(Platform& os, const std::string& backupsPath);

// "SAVE_" and one more than the number of log entries; "SAVE_1" when the log
// is missing, unreadable or unparsable.
std::string getNextSaveName(Platform& os, const std::string& storePath);

// ---- tree files ----
// Relative path (host separators, no leading separator) -> blob name.
using Tree = std::map<std::string, std::string>;

// Which members of a tree file a reader keeps, by their keys.
using TreeKeyFilter = std::function<bool(std::string_view key)>;

// The members of a tree file whose values are strings (of those, only the
// ones `keep` accepts, when given); nullopt when the text is not a JSON
// object.
std::optional<Tree> parseTreeStrict(std::string_view text, const TreeKeyFilter* keep = nullptr);
// The same, but text that is not a JSON object yields no members.
Tree parseTree(std::string_view text);
// A member of a tree file, as views of its text.
struct TreeMember {
  std::string_view key;
  std::string_view value;
};
// The members of a tree file's text in the writer's own form (writeTree's,
// with no escapes), one at a time in the order written, as views of the
// text. `next` is false at the end of the members, and for text of any
// other form (a string that is not UTF-8 included) or a file that cannot
// be read (then `failed` is true, after some members perhaps).
class WriterFormMembers {
 public:
  // Over a whole text, which the views point into.
  explicit WriterFormMembers(std::string_view text) : text_(text) {}
  // Over a file read `pieceBytes` at a time, holding about a piece: the
  // views of a member stay good until the next call on this reader.
  WriterFormMembers(ReadableFile& file, size_t pieceBytes)
      : file_(&file), pieceBytes_(pieceBytes) {}
  WriterFormMembers(const WriterFormMembers&) = delete;
  WriterFormMembers& operator=(const WriterFormMembers&) = delete;

  bool next(TreeMember& out);
  // When this text goes on with the very bytes that `other` took for the
  // member `read` it gave last (from a state like this one's), takes that
  // member here too, without looking at its bytes again; else takes
  // nothing and is false.
  bool nextAsIn(const WriterFormMembers& other, const TreeMember& read, TreeMember& out);
  bool failed() const { return failed_; }
  // From now on, strings with the escapes the writer makes (\\ \" \/ \b \f
  // \n \r \t and \u of a character outside the surrogates: a Windows
  // key's separators, say) are read as well, as the general parser reads
  // them; such a string's view then points into this reader's own copy,
  // good until the next member. Not for nextAsIn.
  void allowEscapes() { escapes_ = true; }
  // The bytes of the member taken last, from the separator before it ("{"
  // or ","), and where that separator lies in the whole text (of a file:
  // counted from its first byte).
  std::string_view lastMemberBytes() const { return text_.substr(from_, at_ - from_); }
  uint64_t lastMemberOffset() const { return dropped_ + from_; }

 private:
  enum class Step { kMember, kEnd, kOut };
  Step step(TreeMember& out);
  bool take(char c);
  bool string(std::string_view& out, std::string& unescaped);
  // The rest of a string from the escape at at_ on, unescaped after the
  // bytes from `start`: false for an escape not allowed.
  bool escapedString(size_t start, std::string_view& out, std::string& unescaped);
  bool atEnd();
  // Reads the next piece of the file onto what is held from `at_` on;
  // false at the file's end, or when it cannot be read (then failed_).
  bool more();

  ReadableFile* file_ = nullptr;
  size_t pieceBytes_ = 0;
  std::unique_ptr<char[]> held_;  // of a file: room for the text read and not yet done with
  size_t room_ = 0;
  bool ended_ = false;    // of a file: all of it is held
  uint64_t dropped_ = 0;  // of a file: the bytes before those held
  bool escapes_ = false;
  std::string keyUnescaped_, valueUnescaped_;  // of strings with escapes
  bool short_ = false;                         // the last look ran past the text held
  std::string_view text_;
  size_t at_ = 0;
  size_t from_ = 0;  // where the last member taken began (its separator)
  bool started_ = false;
  bool startedBefore_ = false;  // started_ before the last member was taken
  bool done_ = false;
  bool failed_ = false;
};
// What becomes of a member that two tree texts hold alike (one key, one
// value), for treeMembersThatDiffer.
enum class SharedMember {
  kLeaveOut,  // left out of both lists
  kKeep,      // kept in both, as a member that differs is
  kGiveUp,    // the texts are to be read whole after all
};
struct TreeDifference {
  // In key order, as views of `olderTexts` and `newerTexts`.
  std::vector<TreeMember> older, newer;
  TextBlocks olderTexts, newerTexts;
};
// The members of two tree texts, each in the writer's own form, valid UTF-8
// and with its keys in strictly rising byte order (nearly every tree file),
// without the members both hold alike that `shared` leaves out (it is asked
// about each of those, in key order). nullopt for a text of any other kind,
// or when `shared` gives up: the caller then reads both texts whole. The
// readers may be over whole texts or over files.
std::optional<TreeDifference> treeMembersThatDiffer(
    WriterFormMembers& older, WriterFormMembers& newer,
    const std::function<SharedMember(const TreeMember&)>& shared);
// The members of a tree file's text in the writer's own form (writeTree's,
// with no escapes) as views of the text, in key order, each key once (the
// last of equal keys, as parseTreeStrict keeps it); nullopt for text of any
// other form, which parseTreeStrict reads. Far smaller than a Tree. With
// `unescaped`, strings with the writer's escapes are taken too (a Windows
// tree's keys), their members views of copies kept there.
std::optional<std::vector<TreeMember>> treeMembersWriterForm(std::string_view text,
                                                             TextBlocks* unescaped = nullptr);
// A tree file's members in key order, each key once, as views of its own
// `text` or, for text in any other form than the writer's, of `parsed`.
// Never copied or moved: the members point into it (a short text lives
// inside the string itself).
struct TreeMembers {
  TreeMembers() = default;
  TreeMembers(const TreeMembers&) = delete;
  TreeMembers& operator=(const TreeMembers&) = delete;

  std::string text;
  TextBlocks unescaped;  // strings of `text` that hold escapes, unescaped
  Tree parsed;
  std::vector<TreeMember> members;
};
// Fills `tree.members` (and `tree.unescaped` or `tree.parsed` where needed)
// from `tree.text`; false, with no members, when the text is not a JSON
// object (as parseTreeStrict). In the writer's form (every tree file the
// program writes) the members cost two views each, not a Tree.
bool readMembers(TreeMembers& tree);
// The text of a tree file in the store's exact JSON form.
std::string writeTree(const Tree& tree);
// The same for `count` members that `member(i)` gives in key order, each
// key once: a writer that holds its members otherwise than in a Tree.
std::string writeTree(size_t count, const std::function<TreeMember(size_t i)>& member);

// ---- blobs ----
// The highest blob number a listing of `entries` entries keeps by number
// (in a table or as bits); one further past, which would take much room,
// goes by name.
inline uint64_t blobNumbersUpTo(size_t entries) {
  return 2 * static_cast<uint64_t>(entries) + 4096;
}

// One listing of a store's files folder, in byte order of the names, kept
// in about a third of the room of the host's own entries: a store holds a
// blob for nearly every file.
class BlobListing {
 public:
  struct Blob {
    std::string_view name;
    FileKind kind = FileKind::kOther;
    bool examined = false;    // false: it could not be looked at (nothing else is known)
    bool kindOnly = false;    // the listing told only its kind
    bool stateKnown = false;  // its state is one a cache may note (FileState::known)
    uint64_t size = 0;
    uint64_t stamp = 0;   // stampOf its state
    uint64_t fileId = 0;  // its file number (inode, file index) when told, else 0
  };
  BlobListing() = default;
  BlobListing(BlobListing&&) = default;
  BlobListing& operator=(BlobListing&&) = default;
  BlobListing(const BlobListing&) = delete;
  BlobListing& operator=(const BlobListing&) = delete;

  // Adds the next entry of the listing (its name after the last one's).
  void add(const FolderEntry& e);
  // Adds file blobName(n), told by its kind alone (kindOnly), held as one
  // bit: find answers for it, entries() does not hold it. For a listing
  // remembered from earlier, whose users only ask about names.
  void addFileByNumber(uint64_t n);
  // Every entry added by add, examined or not.
  const std::vector<Blob>& entries() const { return blobs_; }
  // Gives the regular file `name`, when the listing told it by its kind
  // only (kindOnly), the size, state stamp and file number known elsewhere.
  void takeState(std::string_view name, uint64_t size, uint64_t stamp, uint64_t fileId);
  // Looks at each regular file still told by its kind only, in `folder`
  // (one that cannot be looked at is then not examined, as in a listing
  // that looks at every entry): the listing then answers as listBlobs would.
  void lookAtTheRest(Platform& os, const std::string& folder);
  // The entry `name` when it was examined; else null.
  const Blob* find(std::string_view name) const;

 private:
  TextBlocks names_;
  std::vector<Blob> blobs_;
  // The index into blobs_ of the entry added by add for `name`.
  std::optional<size_t> indexOf(std::string_view name) const;
  // Nearly every blob is named blobName(n), n counting up from 1: those are
  // found by n (the index into blobs_ + 1, 0 for none), without a look at
  // the name, and the others by name. A number too far past the entries
  // listed, which would take much room, goes by name too.
  std::vector<uint32_t> byNumber_;
  HashSlots byName_;
  // The files added by number alone.
  std::vector<bool> filesByNumber_;
};
// The files folder listed with each blob examined as stat examines it (one
// call for all of them); empty when it cannot be listed.
BlobListing listBlobs(Platform& os, const std::string& storePath);
// The same, where the host allows with only the blobs' kinds (kindOnly
// entries): for readers that need the size and state of a few blobs only.
BlobListing listBlobKinds(Platform& os, const std::string& storePath);

// The bytes of blob `blobName`. A name that is not plain is refused, so a
// tree file can never make a reader leave the files folder.
Result<std::string> readBlob(Platform& os, const std::string& storePath,
                             const std::string& blobName);

// ---- date-time text ----
// "YYYY-MM-DD hh:mm:ss ZONE", ZONE being the zone's abbreviation, or the
// offset from UTC as a sign and four digits (+0100) when there is none.
std::string formatDateTime(const LocalTime& t);
std::string formatDateTime(Platform& os, int64_t unixSeconds);

}  // namespace tmbr
