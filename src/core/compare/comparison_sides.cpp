#include "core/compare/comparison_sides.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "base/runs.h"
#include "base/words.h"
#include "core/console.h"
#include "core/locations.h"
#include "core/selection/file_selection.h"
#include "core/store/blob_kinds.h"
#include "core/store/store.h"
#include "core/store/tree_keys.h"
#include "core/store/unpack.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

// Of files with one rel, in a run next to each other, only the last stays.
void keepLastOfEach(std::vector<SideFile>& files) {
  keepLastOfRuns(files, [](const SideFile& a, const SideFile& b) { return a.rel == b.rel; });
}

}  // namespace

std::string Side::source(Platform& os, const SideFile& f) const {
  if (!f.blob.empty()) return blobFilePath(os, storePath, std::string(f.blob));
  return os.join(root, f.rel);
}

namespace {

// The length of the longest common start of `a` and `b`. Paths next to each
// other in a listing share most of their bytes: eight are compared at once.
size_t commonStart(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  if constexpr (words::kReadable) {
    for (; i + 8 <= n; i += 8) {
      // The lowest differing bit is in the first differing byte.
      const uint64_t differ = words::load(a, i) ^ words::load(b, i);
      if (differ != 0) return i + words::bytesBefore(differ);
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

bool walkOrderLess(char separator, std::string_view a, std::string_view b) {
  // Names are compared one by one, so at the first byte where the paths
  // differ a name that ends there (at a separator or the path's end) comes
  // before one that goes on; otherwise the bytes decide. One pass, no split.
  const size_t at = commonStart(a, b);
  if (at == a.size()) return at != b.size();
  if (at == b.size()) return false;
  if (a[at] == separator) return true;
  if (b[at] == separator) return false;
  return static_cast<unsigned char>(a[at]) < static_cast<unsigned char>(b[at]);
}

Side sideFromPaths(Platform& os, const std::string& root, const std::vector<std::string>& paths,
                   const std::vector<uint64_t>* sizes, const std::vector<FileState>* states) {
  Side side;
  side.root = root;
  side.files.reserve(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    std::string_view rel = paths[i];
    if (rel.compare(0, root.size(), root) == 0) rel.remove_prefix(root.size());
    while (!rel.empty() && paths::isSeparator(os.pathStyle(), rel.front())) rel.remove_prefix(1);
    std::optional<uint64_t> size;
    if (sizes != nullptr && i < sizes->size()) size = (*sizes)[i];
    const FileState* state = states != nullptr && i < states->size() ? &(*states)[i] : nullptr;
    side.files.push_back(SideFile{rel, {}, size, state, 0});
  }
  // The walk lists in this order already; anything else is put in it.
  const char sep = os.separator();
  auto less = [sep](const SideFile& x, const SideFile& y) {
    return walkOrderLess(sep, x.rel, y.rel);
  };
  sortMostlySorted(side.files, less);
  keepLastOfEach(side.files);
  return side;
}

namespace {

// A save point's side from its texts, `read` calling `each` for its files.
template <typename Read>
Result<Side> sideFromTexts(Platform& os, const std::string& storePath, SideOrder order,
                           std::unique_ptr<SavePointTexts> texts, Read&& read) {
  Side side;
  side.texts = std::move(texts);
  const Status listed = read(
      *side.texts,
      [&side](std::string_view rel, std::string_view blob, std::optional<uint64_t> size,
              uint64_t blobStamp) {
        side.files.push_back(SideFile{rel, blob, size, nullptr, blobStamp});
      },
      [&side](size_t count) { side.files.reserve(count); });
  if (!listed.ok()) return listed;
  side.storePath = storePath;
  side.order = order;
  // Tree order is byte order, which is walk order unless a name sorts
  // before the separator ("a.c" before "a/b"): mostly already sorted.
  auto putInOrder = [&side](auto less) { sortMostlySorted(side.files, less); };
  if (order == SideOrder::kBytes) {
    putInOrder([](const SideFile& x, const SideFile& y) { return x.rel < y.rel; });
  } else {
    const char sep = os.separator();
    putInOrder(
        [sep](const SideFile& x, const SideFile& y) { return walkOrderLess(sep, x.rel, y.rel); });
  }
  // Two keys that land on one file: the later one is what unpacking leaves.
  keepLastOfEach(side.files);
  return side;
}

// The sides of two save points without the files they hold alike, which no
// comparison of the two can count as changed: a key of both trees with one
// blob name, a blob the listing has as a file. Only the rest of each tree
// is kept and looked at, each side's messages as its whole tree gives them.
// Only for tree files that can be read to the end, in the writer's form,
// in order, whose keys all name their own relative paths (so that no two
// keys land on one file); nullopt, with nothing printed, for anything else.
// Each tree is read a piece at a time, never whole.
std::optional<TwoSides> sidesWithoutShared(Platform& os, Console& console,
                                           const std::string& storePath,
                                           const std::string& olderName,
                                           const std::string& newerName,
                                           const BlobListingWhenDone& whenListed,
                                           const std::function<void(const Status&)>& afterSide) {
  Result<std::unique_ptr<ReadableFile>> olderFile = openTreeFile(os, storePath, olderName);
  Result<std::unique_ptr<ReadableFile>> newerFile = openTreeFile(os, storePath, newerName);
  if (!olderFile.ok() || !newerFile.ok()) return std::nullopt;
  // Both read a piece at a time, side by side, on this thread; the listing
  // is waited for only when the first shared file is met.
  WriterFormMembers olderMembers(**olderFile, kReadChunkBytes);
  WriterFormMembers newerMembers(**newerFile, kReadChunkBytes);
  const BlobListing* listed = nullptr;
  std::optional<TreeDifference> differ =
      treeMembersThatDiffer(olderMembers, newerMembers, [&](const TreeMember& m) {
        if (!isHostPlainKey(os, m.key)) return SharedMember::kGiveUp;
        if (listed == nullptr) listed = whenListed();
        const BlobListing::Blob* e = isPlainName(m.value) ? listed->find(m.value) : nullptr;
        return e != nullptr && e->kind == FileKind::kRegular ? SharedMember::kLeaveOut
                                                             : SharedMember::kKeep;
      });
  if (!differ) return std::nullopt;
  auto plain = [&os](const std::vector<TreeMember>& members) {
    return std::all_of(members.begin(), members.end(),
                       [&os](const TreeMember& m) { return isHostPlainKey(os, m.key); });
  };
  if (!plain(differ->older) || !plain(differ->newer)) return std::nullopt;
  auto textsOf = [](std::vector<TreeMember> members, TextBlocks held) {
    auto texts = std::make_unique<SavePointTexts>();
    texts->tree.members = std::move(members);
    texts->places = std::move(held);
    return texts;
  };
  std::unique_ptr<SavePointTexts> olderTexts =
      textsOf(std::move(differ->older), std::move(differ->olderTexts));
  std::unique_ptr<SavePointTexts> newerTexts =
      textsOf(std::move(differ->newer), std::move(differ->newerTexts));

  auto side = [&](std::unique_ptr<SavePointTexts> texts) {
    return sideFromTexts(os, storePath, SideOrder::kBytes, std::move(texts),
                         [&](SavePointTexts& t, const UnpackEntryVisitor& each,
                             const std::function<void(size_t)>& expect) {
                           forEachTreeMember(os, console, storePath, whenListed, t, each, expect);
                           return Status::Ok();
                         });
  };
  TwoSides out;
  out.older = std::move(side(std::move(olderTexts))).value();
  afterSide(Status::Ok());
  out.newer = std::move(side(std::move(newerTexts))).value();
  afterSide(Status::Ok());
  return out;
}

}  // namespace

Result<Side> sideFromSavePoint(Platform& os, Console& console, const std::string& storePath,
                               const std::string& logName, const BlobListingWhenDone& blobs,
                               SideOrder order) {
  uint64_t treeDigest = 0;
  Result<Side> side =
      sideFromTexts(os, storePath, order, std::make_unique<SavePointTexts>(),
                    [&](SavePointTexts& texts, const UnpackEntryVisitor& each,
                        const std::function<void(size_t)>& expect) {
                      return forEachSavePointEntry(os, console, storePath, logName, &treeDigest,
                                                   blobs, texts, each, expect);
                    });
  if (side.ok()) side->treeDigest = treeDigest;
  return side;
}

TwoSides sidesOfTwoSavePoints(Platform& os, Console& console, const std::string& storePath,
                              const std::string& olderName, const std::string& newerName,
                              const std::function<void(const Status&)>& afterSide) {
  // The files folder is listed (or its listing remembered) on a thread of
  // its own while both trees are read; only the few blobs whose sizes
  // matter are looked at later.
  BlobListing blobs;
  std::promise<void> listing;
  const std::shared_future<void> listed = listing.get_future().share();
  std::jthread lister([&] {
    blobs = listBlobKindsRemembered(os, storePath);
    listing.set_value();
  });
  const BlobListingWhenDone whenListed = [&]() -> const BlobListing* {
    listed.wait();
    return &blobs;
  };
  if (std::optional<TwoSides> lean =
          sidesWithoutShared(os, console, storePath, olderName, newerName, whenListed, afterSide)) {
    return std::move(*lean);
  }
  Result<Side> newer = Side{};
  std::string newerPrinted;
  std::jthread reader([&] {
    Console held([&](std::string_view t) { newerPrinted.append(t); }, console.colour());
    newer = sideFromSavePoint(os, held, storePath, newerName, whenListed, SideOrder::kBytes);
  });
  Result<Side> older =
      sideFromSavePoint(os, console, storePath, olderName, whenListed, SideOrder::kBytes);
  afterSide(older.status());
  reader.join();
  console.write(newerPrinted);
  afterSide(newer.status());
  TwoSides out;
  if (older.ok()) out.older = std::move(*older);
  if (newer.ok()) out.newer = std::move(*newer);
  return out;
}

std::string readOrEmpty(Platform& os, const std::string& path) {
  Result<std::string> r = os.readFile(path);
  return r.ok() ? std::move(r).value() : std::string();
}

bool sameContent(Platform& os, const SideFile& a, const std::string& aSource, const SideFile& b,
                 const std::string& bSource) {
  if (!a.blob.empty() && a.blob == b.blob) return true;
  auto sizeOf = [&os](const SideFile& f, const std::string& source) -> std::optional<uint64_t> {
    if (f.size()) return f.size();
    Result<FileInfo> info = os.stat(source);
    if (!info.ok() || info->kind != FileKind::kRegular) return std::nullopt;
    return info->size;
  };
  const std::optional<uint64_t> sa = sizeOf(a, aSource);
  const std::optional<uint64_t> sb = sizeOf(b, bSource);
  // Different sizes differ, unless one side is empty: a file that cannot be
  // read counts as empty, so that case is settled by reading below.
  if (sa && sb && *sa != *sb && *sa != 0 && *sb != 0) return false;
  if (sa && sb && *sa == *sb) {
    auto fa = os.openRead(aSource);
    auto fb = os.openRead(bSource);
    if (fa.ok() && fb.ok()) {
      constexpr size_t kChunk = kReadChunkBytes;
      auto bufA = std::make_unique<std::array<char, kChunk>>();
      auto bufB = std::make_unique<std::array<char, kChunk>>();
      for (;;) {
        Result<size_t> na = (*fa)->read(bufA->data(), kChunk);
        if (!na.ok()) break;
        size_t got = 0;
        bool failed = false;
        while (got < *na) {  // read the same amount from the other file
          Result<size_t> nb = (*fb)->read(bufB->data() + got, *na - got);
          if (!nb.ok() || *nb == 0) {
            failed = !nb.ok();
            break;
          }
          got += *nb;
        }
        if (failed) break;
        if (got != *na) return false;  // the other file ended early: it changed meanwhile
        if (*na == 0) {
          Result<size_t> tail = (*fb)->read(bufB->data(), 1);
          return tail.ok() && *tail == 0;
        }
        if (std::memcmp(bufA->data(), bufB->data(), *na) != 0) return false;
      }
    }
  }
  // Something could not be read: an unreadable file counts as empty content.
  return readOrEmpty(os, aSource) == readOrEmpty(os, bSource);
}

}  // namespace tmbr
