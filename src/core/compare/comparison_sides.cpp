#include "core/compare/comparison_sides.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "core/console.h"
#include "core/locations.h"
#include "core/store/store.h"
#include "core/store/unpack.h"
#include "platform/platform.h"

namespace tmbr {

void Side::add(SideFile f) {
  auto it = byRel.find(f.rel);
  if (it != byRel.end()) {
    files[it->second] = std::move(f);  // the later entry wins, as a rewrite would
    return;
  }
  byRel.emplace(f.rel, files.size());
  files.push_back(std::move(f));
}

const SideFile* Side::find(const std::string& rel) const {
  auto it = byRel.find(rel);
  return it == byRel.end() ? nullptr : &files[it->second];
}

bool walkOrderLess(char separator, const std::string& a, const std::string& b) {
  size_t i = 0;
  size_t j = 0;
  for (;;) {
    size_t ea = a.find(separator, i);
    size_t eb = b.find(separator, j);
    std::string_view ca(a.data() + i, (ea == std::string::npos ? a.size() : ea) - i);
    std::string_view cb(b.data() + j, (eb == std::string::npos ? b.size() : eb) - j);
    if (ca != cb) return ca < cb;
    if (ea == std::string::npos || eb == std::string::npos) {
      return ea == std::string::npos && eb != std::string::npos;
    }
    i = ea + 1;
    j = eb + 1;
  }
}

Side sideFromPaths(Platform& os, const std::string& root, const std::vector<std::string>& paths,
                   const std::vector<uint64_t>* sizes, const std::vector<FileState>* states) {
  Side side;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string& p = paths[i];
    std::string rel = p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p;
    size_t start = 0;
    while (start < rel.size() && paths::isSeparator(os.pathStyle(), rel[start])) ++start;
    rel.erase(0, start);
    std::optional<uint64_t> size;
    if (sizes != nullptr && i < sizes->size()) size = (*sizes)[i];
    const FileState* state = states != nullptr && i < states->size() ? &(*states)[i] : nullptr;
    side.add(SideFile{rel, p, {}, size, state, 0});
  }
  return side;
}

Result<Side> sideFromSavePoint(Platform& os, Console& console, const std::string& storePath,
                               const std::string& logName) {
  uint64_t treeDigest = 0;
  Result<std::vector<UnpackEntry>> entries =
      savePointEntries(os, console, storePath, logName, &treeDigest);
  if (!entries.ok()) return entries.status();
  Side side;
  side.treeDigest = treeDigest;
  for (UnpackEntry& e : *entries) {
    std::string source = blobFilePath(os, storePath, e.blob);
    side.add(SideFile{std::move(e.rel), std::move(source), std::move(e.blob), e.size, nullptr,
                      e.blobStamp});
  }
  const char sep = os.separator();
  std::sort(side.files.begin(), side.files.end(), [sep](const SideFile& x, const SideFile& y) {
    return walkOrderLess(sep, x.rel, y.rel);
  });
  side.byRel.clear();
  for (size_t i = 0; i < side.files.size(); ++i) side.byRel.emplace(side.files[i].rel, i);
  return side;
}

std::string readOrEmpty(Platform& os, const std::string& path) {
  Result<std::string> r = os.readFile(path);
  return r.ok() ? std::move(r).value() : std::string();
}

bool sameContent(Platform& os, const SideFile& a, const SideFile& b) {
  if (!a.blob.empty() && a.blob == b.blob) return true;
  auto sizeOf = [&os](const SideFile& f) -> std::optional<uint64_t> {
    if (f.size) return f.size;
    Result<FileInfo> info = os.stat(f.source);
    if (!info.ok() || info->kind != FileKind::kRegular) return std::nullopt;
    return info->size;
  };
  const std::optional<uint64_t> sa = sizeOf(a);
  const std::optional<uint64_t> sb = sizeOf(b);
  // Different sizes differ, unless one side is empty: a file that cannot be
  // read counts as empty, so that case is settled by reading below.
  if (sa && sb && *sa != *sb && *sa != 0 && *sb != 0) return false;
  if (sa && sb && *sa == *sb) {
    auto fa = os.openRead(a.source);
    auto fb = os.openRead(b.source);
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
  return readOrEmpty(os, a.source) == readOrEmpty(os, b.source);
}

}  // namespace tmbr
