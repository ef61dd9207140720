#include "core/store/unpack.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/path_rules.h"
#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_index.h"
#include "core/store/tree_index.h"
#include "core/store/tree_keys.h"
#include "platform/platform.h"

namespace tmbr {
namespace {

// The path of save point `logName`'s tree file; NotFound for an unknown name.
// `looked`, when given, receives what the look for the file told of it.
Result<std::string> treeFileOf(Platform& os, const std::string& storePath,
                               const std::string& logName, Result<FileInfo>* looked = nullptr) {
  if (!isPlainName(logName)) return Status::NotFound(kUnknownSavePoint);
  std::string path = treeFilePath(os, storePath, logName);
  Result<FileInfo> info = os.stat(path);
  if (!info.ok() && info.status().isNotFound()) return Status::NotFound(kUnknownSavePoint);
  if (looked != nullptr) *looked = std::move(info);
  return path;
}

}  // namespace

Result<std::unique_ptr<ReadableFile>> openTreeFile(Platform& os, const std::string& storePath,
                                                   const std::string& logName) {
  Result<std::string> path = treeFileOf(os, storePath, logName);
  if (!path.ok()) return path.status();
  return os.openRead(*path);
}

namespace {

// The text of save point `logName`'s tree file: NotFound for an unknown
// name; nullopt, after its "os" line, for a file that cannot be read.
// `treeDigest`, when given, receives the text's digest.
Result<std::optional<std::string>> readTreeText(Platform& os, Console& console,
                                                const std::string& storePath,
                                                const std::string& logName, uint64_t* treeDigest) {
  Result<std::string> path = treeFileOf(os, storePath, logName);
  if (!path.ok()) return path.status();
  Result<std::string> text = os.readFile(*path);
  if (!text.ok()) {
    console.plainLine({"os:", text.status().message()});
    return std::optional<std::string>();
  }
  if (treeDigest != nullptr) *treeDigest = contentDigest(*text);
  return std::optional<std::string>(std::move(text).value());
}

// The tree of save point `logName`: NotFound for an unknown name; an empty
// tree, after its "os" line, for a tree file that cannot be read.
Result<Tree> readTreeForUnpack(Platform& os, Console& console, const std::string& storePath,
                               const std::string& logName, uint64_t* treeDigest = nullptr,
                               const TreeKeyFilter* keep = nullptr) {
  Result<std::optional<std::string>> text =
      readTreeText(os, console, storePath, logName, treeDigest);
  if (!text.ok()) return text.status();
  if (!*text) return Tree{};
  return parseTreeStrict(**text, keep).value_or(Tree{});
}

// The tree of save point `logName` as members in key order (the members
// are views of `out`): as readTreeForUnpack, but a tree file in the writer's
// form (nearly every one) costs its text and two views a member, not a Tree.
Status readTreeMembers(Platform& os, Console& console, const std::string& storePath,
                       const std::string& logName, uint64_t* treeDigest, TreeMembers& out) {
  Result<std::optional<std::string>> text =
      readTreeText(os, console, storePath, logName, treeDigest);
  if (!text.ok()) return text.status();
  if (!*text) return Status::Ok();
  out.text = std::move(**text);
  (void)readMembers(out);  // text that is not a JSON object: no members
  return Status::Ok();
}

// The group of a tree key (TreeRun): the host's form of its first name
// when the key is plain, empty when not. Keys come sorted, so the first name
// is mostly the last one's, whose form is kept.
class KeyGroups {
 public:
  struct Group {
    std::string_view name;  // lasts until the next call
    // The same number as the key before means the same group; 0 for a key
    // that is not plain.
    uint64_t number = 0;
  };
  explicit KeyGroups(Platform& os) : os_(os), style_(os.pathStyle()) {}
  Group of(std::string_view key) {
    const std::string_view first = plainFirstName(style_, key);
    if (first.empty()) return {};
    if (number_ == 0 || first != lastFirst_) {
      lastFirst_ = first;
      lastGroup_ = os_.nameKey(lastFirst_);
      ++number_;
    }
    return {lastGroup_, number_};
  }

 private:
  Platform& os_;
  PathStyle style_;
  std::string lastFirst_;
  std::string lastGroup_;
  uint64_t number_ = 0;
};

// The members of tree file `path` in the runs of group `wanted` and in those
// of keys that are not plain, as a text in the writer's form; nullopt when
// a part cannot be read whole.
std::optional<std::string> keptRunsText(Platform& os, const std::string& path,
                                        const std::vector<TreeRun>& runs, std::string_view wanted) {
  Result<std::unique_ptr<ReadableFile>> file = os.openRead(path);
  if (!file.ok()) return std::nullopt;
  std::string text = "{";
  for (const TreeRun& r : runs) {
    if (!r.group.empty() && r.group != wanted) continue;
    if (text.size() > 1) text.push_back(',');
    const size_t from = text.size();
    const size_t n = static_cast<size_t>(r.end - r.begin);
    text.resize(from + n);
    for (size_t got = 0; got < n;) {
      Result<size_t> read = (*file)->readAt(r.begin + got, text.data() + from + got, n - got);
      if (!read.ok() || *read == 0) return std::nullopt;
      got += *read;
    }
  }
  text.push_back('}');
  return text;
}

// The tree of save point `logName` with the members whose keys are not
// plain or whose group (KeyGroups) is `wanted`: NotFound for an unknown
// name. A tree file in the writer's form is read through its index in
// `indexes` where the index still holds, else a piece at a time, never
// whole, and its index noted; any other form, or a file that cannot be
// read, as any reader reads it.
Result<Tree> readTreeKept(Platform& os, Console& console, const std::string& storePath,
                          const std::string& logName, const std::string& wanted,
                          TreeIndexes& indexes) {
  // The file's state before and after it is read: an index is used, or
  // noted, only for a file that stayed in one known state throughout.
  const int64_t taken = os.nowNs();
  Result<FileInfo> info = Status::Failure("not looked at");
  Result<std::string> path = treeFileOf(os, storePath, logName, &info);
  if (!path.ok()) return path.status();
  KeyGroups groups(os);
  const TreeKeyFilter keep = [&](std::string_view key) {
    const KeyGroups::Group group = groups.of(key);
    return group.number == 0 || group.name == wanted;
  };
  const FileState state = info.ok() ? fileStateOf(*info) : FileState{};
  const uint64_t stamp = state.known() ? stampOf(state) : 0;
  auto stillSame = [&] {
    const Result<FileInfo> now = os.stat(*path);
    return now.ok() && fileStateOf(*now) == state;
  };
  if (const std::vector<TreeRun>* runs = indexes.find(logName, stamp, state.size)) {
    if (std::optional<std::string> text = keptRunsText(os, *path, *runs, wanted)) {
      if (std::optional<Tree> tree = parseTreeStrict(*text, &keep); tree && stillSame()) {
        return std::move(*tree);
      }
    }
  }
  if (Result<std::unique_ptr<ReadableFile>> file = os.openRead(*path); file.ok()) {
    WriterFormMembers members(**file, kReadChunkBytes);
    members.allowEscapes();  // a Windows key's separators
    Tree tree;
    // The runs, as the members come, until there are too many to keep.
    std::vector<TreeRun> runs;
    bool noting = stamp != 0;
    uint64_t lastGroup = UINT64_MAX;
    bool kept = false;
    TreeMember m;
    while (members.next(m)) {
      const KeyGroups::Group group = groups.of(m.key);
      const uint64_t at = members.lastMemberOffset();  // of its separator
      const uint64_t end = at + members.lastMemberBytes().size();
      if (group.number != lastGroup) {
        lastGroup = group.number;
        kept = group.number == 0 || group.name == wanted;
        noting = noting && runs.size() < kMostTreeRuns;
        if (noting) runs.push_back(TreeRun{std::string(group.name), at + 1, end});
      } else if (noting) {
        runs.back().end = end;
      }
      if (kept) tree.insert_or_assign(std::string(m.key), std::string(m.value));
    }
    if (!members.failed()) {
      // A file changed within a tick of the clock around the read could
      // change again and keep its state.
      if (noting && worthIndexing(runs, state.size) &&
          settledBefore(state, taken, os.timeStepNs(*path, *info)) && stillSame()) {
        indexes.note(logName, stamp, state.size, std::move(runs));
      }
      return tree;
    }
  }
  return readTreeForUnpack(os, console, storePath, logName, nullptr, &keep);
}

// Decides where a tree key may be written below the unpack folder. A store
// can come from elsewhere (an exported archive, say), so its keys are not
// trusted: the target must lie strictly inside the folder, and no folder on
// the way down, nor the target itself, may be a link that leads elsewhere.
class UnpackTargets {
 public:
  UnpackTargets(Platform& os, std::string root) : os_(os), root_(std::move(root)) {}

  Result<std::string> target(const std::string& key) {
    Result<std::string> lexical = treeKeyTarget(os_, root_, key);
    if (!lexical.ok()) return lexical;
    const std::string& path = *lexical;
    if (Status s = sameFile_.claim(key, path); !s.ok()) return s;
    if (!wayDownIsPlain(os_.dir(path))) return refuse(key, "passes through a link");
    Result<FileInfo> existing = os_.lstat(path);
    if (existing.ok() && existing->kind == FileKind::kSymlink) {
      return refuse(key, "names a link");
    }
    return path;
  }

 private:
  Status refuse(const std::string& key, const char* why) const { return refuseTreeKey(key, why); }

  // True when every existing folder from below the root down to `folder` is
  // a real folder and not a link.
  bool wayDownIsPlain(const std::string& folder) {
    std::vector<std::string> chain;
    for (std::string f = folder; f != root_ && os_.isStrictlyInside(root_, f); f = os_.dir(f)) {
      if (plainFolders_.count(f) != 0) break;
      chain.push_back(f);
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      Result<FileInfo> info = os_.lstat(*it);
      if (!info.ok()) return true;  // missing: made below as real folders
      if (info->kind == FileKind::kSymlink) return false;
      if (info->kind == FileKind::kFolder) plainFolders_.insert(*it);
    }
    return true;
  }

  Platform& os_;
  std::string root_;
  std::set<std::string> plainFolders_;
  SameFileKeys sameFile_{os_};
};

// Writes `data` as the file `path`; a file cut short (a full disk) is removed.
Status writeUnpacked(Platform& os, const std::string& path, const std::string& data) {
  Result<std::unique_ptr<WritableFile>> file = os.openWrite(path, kFileMode);
  if (!file.ok()) return file.status();
  Status s = (*file)->append(data);
  Status c = (*file)->close();
  if (s.ok()) s = c;
  if (!s.ok()) (void)os.removeAll(path);
  return s;
}

}  // namespace

std::vector<NotWritten> unpackTree(Platform& os, Console& console, const std::string& storePath,
                                   const std::string& unpackPath, const Tree& tree) {
  std::vector<NotWritten> notWritten;
  UnpackTargets targets(os, os.clean(unpackPath));
  console.progress().stage("Writing files", tree.size());
  for (const auto& [key, blob] : tree) {
    console.progress().advance(1);
    Result<std::string> path = targets.target(key);
    if (!path.ok()) {
      console.plainLine({"os:", path.status().message()});
      continue;
    }
    Result<std::string> data = readBlob(os, storePath, blob);
    if (!data.ok()) {
      console.plainLine({"os:", data.status().message()});
      continue;
    }
    Status s = os.makeFolders(os.dir(*path), kFolderMode);
    if (s.ok()) s = writeUnpacked(os, *path, *data);
    if (!s.ok()) {
      console.plainLine({"os:", s.message()});
      notWritten.push_back(NotWritten{key, s});
    }
  }
  return notWritten;
}

namespace {

Status unpackSavePoint(Platform& os, Console& console, const std::string& storePath,
                       const std::string& unpackPath, const std::string& logName,
                       std::vector<NotWritten>& notWritten) {
  Status made = os.makeFolders(unpackPath, kFolderMode);
  Result<Tree> tree = readTreeForUnpack(os, console, storePath, logName);
  if (!tree.ok()) return tree.status();
  if (!made.ok() && !tree->empty()) {
    // Nothing can be written: one line says why, every file is named.
    console.plainLine({"os:", made.message()});
    for (const auto& [key, blob] : *tree) notWritten.push_back(NotWritten{key, made});
    return Status::Ok();
  }
  notWritten = unpackTree(os, console, storePath, unpackPath, *tree);
  return Status::Ok();
}

}  // namespace

Status readFromStore(Platform& os, Console& console, const std::string& storePath,
                     const std::string& unpackPath, const std::string& logName) {
  std::vector<NotWritten> notWritten;
  return unpackSavePoint(os, console, storePath, unpackPath, logName, notWritten);
}

Status forEachSavePointEntry(Platform& os, Console& console, const std::string& storePath,
                             const std::string& logName, uint64_t* treeDigest,
                             const BlobListingWhenDone& blobs, SavePointTexts& texts,
                             const UnpackEntryVisitor& each,
                             const std::function<void(size_t count)>& expect) {
  if (Status read = readTreeMembers(os, console, storePath, logName, treeDigest, texts.tree);
      !read.ok()) {
    return read;
  }
  forEachTreeMember(os, console, storePath, blobs, texts, each, expect);
  return Status::Ok();
}

void forEachTreeMember(Platform& os, Console& console, const std::string& storePath,
                       const BlobListingWhenDone& blobs, SavePointTexts& texts,
                       const UnpackEntryVisitor& each,
                       const std::function<void(size_t count)>& expect) {
  TreeMembers& tree = texts.tree;
  if (expect) expect(tree.members.size());
  const BlobListing* given = blobs ? blobs() : nullptr;
  BlobListing ownListing;
  if (given == nullptr && !tree.members.empty()) ownListing = listBlobs(os, storePath);
  const BlobListing& listed = given != nullptr ? *given : ownListing;
  const std::string root = os.clean(std::string(1, os.separator()) + "unpack");
  for (const auto& [key, blobName] : tree.members) {
    // Nearly every key is its own relative path; any other goes through the
    // rules of unpacking.
    std::string_view rel = key;
    if (!isHostPlainKey(os, key)) {
      Result<std::string> path = treeKeyTarget(os, root, key);
      if (!path.ok()) {
        console.plainLine({"os:", path.status().message()});
        continue;
      }
      rel = texts.places.keep(std::string_view(*path).substr(root.size() + 1));
    }
    // The listing answers for a readable-looking blob; anything else is
    // looked at on its own, for unpacking's own message.
    if (const BlobListing::Blob* e = isPlainName(blobName) ? listed.find(blobName) : nullptr;
        e != nullptr && e->kind == FileKind::kRegular) {
      if (e->kindOnly) {
        each(rel, blobName, std::nullopt, 0);
      } else {
        each(rel, blobName, e->size, e->stamp);
      }
      continue;
    }
    const std::string blob(blobName);
    Result<FileInfo> info = os.stat(blobFilePath(os, storePath, blob));
    if (!isPlainName(blob) || !info.ok() || info->kind != FileKind::kRegular) {
      Result<std::string> data = readBlob(os, storePath, blob);  // for unpacking's own message
      if (!data.ok()) {
        console.plainLine({"os:", data.status().message()});
        continue;
      }
    }
    uint64_t size = info.ok() ? info->size : 0;
    uint64_t stamp = info.ok() ? stampOf(fileStateOf(*info)) : 0;
    if (!info.ok() || info->kind != FileKind::kRegular) {
      Result<FileInfo> target = os.stat(blobFilePath(os, storePath, blob));
      size = target.ok() ? target->size : 0;
      stamp = target.ok() ? stampOf(fileStateOf(*target)) : 0;
    }
    each(rel, blobName, size, stamp);
  }
  // The entries point into the texts; the list of members is done with.
  std::vector<TreeMember>().swap(tree.members);
}

Result<SavedFile> readSavedFile(Platform& os, Console& console, const std::string& storePath,
                                const std::string& logName, const std::string& fileName) {
  TreeIndexes indexes = TreeIndexes::load(os, storePath);
  Result<SavedFile> saved = readSavedFile(os, console, storePath, logName, fileName, indexes);
  indexes.save(os, storePath);
  return saved;
}

Result<SavedFile> readSavedFile(Platform& os, Console& console, const std::string& storePath,
                                const std::string& logName, const std::string& fileName,
                                TreeIndexes& indexes) {
  const PathStyle style = os.pathStyle();
  // A root that no real path can meet: only the relative part matters.
  const std::string root = os.clean(std::string(1, os.separator()) + "unpack");
  const std::string wanted = os.join(root, fileName);
  const bool inside = os.isStrictlyInside(root, wanted);

  // Only keys that can land at or below the first folder on the way to the
  // file can change what unpacking leaves there (a plain key spelled as the
  // file's name is one of them, so its "os" line is kept), and two keys
  // whose first names the host tells apart never name one file. Every other
  // plain key is dropped while the tree is read; the rest go through the
  // whole of unpacking's rules below.
  const std::string wantedFirst =
      inside ? os.nameKey(std::string(plainFirstName(style, wanted.substr(root.size() + 1)))) : "";
  Result<Tree> tree = readTreeKept(os, console, storePath, logName, wantedFirst, indexes);
  if (!tree.ok()) return tree.status();

  // What unpacking would leave at each place from the root down to the file:
  // the keys are written in tree order, each after its folders are made,
  // which fails where a file stands, and a file cannot replace a folder.
  enum class Place { kNone, kFile, kFolder };
  // In the host's form of names (nameKey), from below the root down to `wanted`.
  std::vector<std::string> chain;
  const std::string rootKey = os.nameKey(root);
  for (std::string p = os.nameKey(wanted); inside && p != rootKey; p = os.dir(p)) {
    chain.push_back(p);
  }
  std::reverse(chain.begin(), chain.end());
  std::vector<Place> places(chain.size(), Place::kNone);
  auto onChain = [&](const std::string& p) -> std::optional<size_t> {
    for (size_t i = 0; i < chain.size(); ++i) {
      if (chain[i] == p) return i;
    }
    return std::nullopt;
  };

  SavedFile out;
  SameFileKeys claimed(os);
  for (const auto& [key, blob] : *tree) {
    Result<std::string> target = treeKeyTarget(os, root, key);
    Status refused = target.ok() ? claimed.claim(key, *target) : target.status();
    if (!refused.ok()) {
      if (os.toSlash(key) == os.toSlash(fileName)) console.plainLine({"os:", refused.message()});
      continue;
    }
    if (!inside) continue;
    const std::string at = os.nameKey(*target);
    const std::optional<size_t> atIndex = onChain(at);
    const bool isWanted = atIndex && *atIndex + 1 == chain.size();
    // The blob is read before anything is made for the key.
    Result<std::string> data = std::string();
    if (isWanted) {
      data = readBlob(os, storePath, blob);
      if (!data.ok()) {
        console.plainLine({"os:", data.status().message()});
        continue;
      }
    }
    // Its folders, top down, as far as they lie on the chain.
    bool blocked = false;
    for (size_t i = 0; i < chain.size() && !blocked; ++i) {
      if (!paths::isStrictlyInsideClean(style, chain[i], at)) continue;  // both are clean
      if (places[i] == Place::kFile) blocked = true;
      places[i] = blocked ? places[i] : Place::kFolder;
    }
    if (blocked || !atIndex || places[*atIndex] == Place::kFolder) continue;
    places[*atIndex] = Place::kFile;
    if (isWanted) out.bytes = std::move(data).value();
  }
  out.found = inside && !places.empty() && places.back() == Place::kFile;
  if (!out.found) out.bytes.clear();
  return out;
}

Result<ReadOutcome> readOut(Platform& os, Console& console, const std::string& inFolder,
                            const std::string& storePath, const std::string& logName) {
  if (!isPlainName(logName)) return Status::NotFound(kUnknownSavePoint);
  ReadOutcome out;
  out.target = os.join(getProjectOutPath(os, inFolder), logName);
  (void)os.removeAll(out.target);  // a missing target is no error; failures are not reported
  out.lookup = unpackSavePoint(os, console, storePath, out.target, logName, out.notWritten);
  return out;
}

}  // namespace tmbr
