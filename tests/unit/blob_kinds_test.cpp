#include "core/store/blob_kinds.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

// The host's own listings, counted, with a clock that may run ahead of the
// file system's so that a folder written a moment ago counts as settled.
class CountingListings : public testing::ForwardingPlatform {
 public:
  int listings = 0;
  Status visitFolderInfo(const std::string& path, bool followLinks, bool kindsWhereListed,
                         const std::function<void(const FolderEntry&)>& each) override {
    ++listings;
    return base_.visitFolderInfo(path, followLinks, kindsWhereListed, each);
  }
};

using Kinds = std::vector<std::pair<std::string, FileKind>>;

// What `listing` answers for every name the host's own listing of the same
// folder holds, every name a case makes or removes, and a few no case ever
// makes (kOther: not found).
// A remembered listing holds its numbered files as bits, found by name only.
Kinds kindsOf(const BlobListing& listing, const BlobListing& host) {
  for (const BlobListing::Blob& b : listing.entries()) {
    // Every entry is found by its name as the listing gave it.
    EXPECT_EQ(listing.find(b.name), b.examined ? &b : nullptr) << b.name;
  }
  std::vector<std::string> names = {"1.tmbrf",  "2.tmbrf",  "3.tmbrf", "9.tmbrf",
                                    "10.tmbrf", "x.tmbrf",  "sub",     "4.tmbrf",
                                    "11.tmbrf", "01.tmbrf", "y"};
  for (const BlobListing::Blob& b : host.entries()) names.emplace_back(b.name);
  Kinds out;
  for (const std::string& name : names) {
    const BlobListing::Blob* b = listing.find(name);
    out.emplace_back(name, b != nullptr ? b->kind : FileKind::kOther);
  }
  return out;
}

Kinds kindsOf(const BlobListing& listing, const std::string& store) {
  return kindsOf(listing, listBlobKinds(Platform::host(), store));
}

std::vector<std::filesystem::path> kindsCaches(const testing::TempFolder& dir) {
  std::vector<std::filesystem::path> out;
  if (!std::filesystem::exists(dir.path("cache"))) return out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path("cache"))) {
    if (e.path().extension() == ".kinds") out.push_back(e.path());
  }
  return out;
}

struct KindsCase {
  const char* what;
  // What happens between the listing that is remembered and the next one.
  std::function<void(testing::TempFolder& dir, const std::string& cacheFile)> change;
  bool listsAgain;      // where the host's listing tells kinds by itself
  bool settled = true;  // the clock is far past the folder's last change
};

TEST(BlobKinds, RememberedListingsAnswerAsTheFolderDoes) {
  const std::string files = "app_tmbr/files/";
  const KindsCase cases[] = {
      {"nothing changed", [](auto&, auto&) {}, false},
      {"a blob added", [&](auto& d, auto&) { d.write(files + "9.tmbrf", "nine"); }, true},
      {"a blob removed",
       [&](auto& d, auto&) { std::filesystem::remove(d.path(files + "2.tmbrf")); }, true},
      {"a blob replaced by a folder",
       [&](auto& d, auto&) {
         std::filesystem::remove(d.path(files + "2.tmbrf"));
         d.makeFolder(files + "2.tmbrf");
       },
       true},
      {"the folder changed within a time step", [](auto&, auto&) {}, true, false},
      {"the cache garbled",
       [](auto&, const std::string& cache) {
         std::fstream f(cache, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(20);
         f.put('\x7f');
       },
       true},
      {"the cache cut short",
       [](auto&, const std::string& cache) {
         std::filesystem::resize_file(cache, std::filesystem::file_size(cache) / 2);
       },
       true},
      {"the cache deleted", [](auto&, const std::string& cache) { std::filesystem::remove(cache); },
       true},
  };
  for (const KindsCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempFolder dir;
    CountingListings os;
    os.cacheFolder = dir.path("cache");
    const auto now = std::chrono::system_clock::now();
    os.fixedNow = c.settled ? now + std::chrono::minutes(1) : now;
    const std::string store = dir.path("app_tmbr");
    for (const char* name : {"1.tmbrf", "10.tmbrf", "2.tmbrf", "x.tmbrf"}) {
      dir.write(files + name, name);
    }
    dir.makeFolder(files + "sub");
    dir.makeFolder(files + "12.tmbrf");  // a numbered name that is no file

    const Kinds first = kindsOf(listBlobKindsRemembered(os, store), store);
    EXPECT_EQ(first, kindsOf(listBlobKinds(Platform::host(), store), store));
    // Only a listing that told every kind by itself is remembered.
    const BlobListing host = listBlobKinds(Platform::host(), store);
    const bool remembers = !host.entries().empty() && host.entries().front().kindOnly;
    const std::vector<std::filesystem::path> caches = kindsCaches(dir);
    // Nor one of a folder that changed within a time step: it could never
    // be trusted.
    ASSERT_EQ(caches.size(), remembers && c.settled ? 1u : 0u);
    if (!remembers) continue;

    c.change(dir, caches.empty() ? std::string() : caches.front().string());
    os.listings = 0;
    const Kinds again = kindsOf(listBlobKindsRemembered(os, store), store);
    EXPECT_EQ(again, kindsOf(listBlobKinds(Platform::host(), store), store));
    EXPECT_EQ(os.listings, c.listsAgain ? 1 : 0);
  }
}

TEST(BlobKinds, AListingWithALinkOrOfAnotherStoreIsNotTaken) {
  testing::TempFolder dir;
  CountingListings os;
  os.cacheFolder = dir.path("cache");
  os.fixedNow = std::chrono::system_clock::now() + std::chrono::minutes(1);
  dir.write("a_tmbr/files/1.tmbrf", "one");
  dir.write("b_tmbr/files/1.tmbrf", "one");
  dir.write("b_tmbr/files/2.tmbrf", "two");
  const std::string a = dir.path("a_tmbr");
  const std::string b = dir.path("b_tmbr");
  if (testing::TempFolder::makeLink(dir.path("a_tmbr/files/1.tmbrf"),
                                    dir.path("a_tmbr/files/3.tmbrf"))) {
    // A link's target may change while the folder does not: listed each time.
    for (int round = 0; round < 2; ++round) {
      os.listings = 0;
      EXPECT_EQ(kindsOf(listBlobKindsRemembered(os, a), a),
                kindsOf(listBlobKinds(Platform::host(), a), a));
      EXPECT_EQ(os.listings, 1) << round;
    }
    EXPECT_TRUE(kindsCaches(dir).empty());
    std::filesystem::remove(dir.path("a_tmbr/files/3.tmbrf"));
  }

  // b's remembered listing put where a's belongs: it names another store.
  (void)listBlobKindsRemembered(os, b);
  const std::vector<std::filesystem::path> onlyB = kindsCaches(dir);
  if (onlyB.empty()) GTEST_SKIP() << "the host's listings tell no kinds by themselves";
  ASSERT_EQ(onlyB.size(), 1u);
  (void)listBlobKindsRemembered(os, a);
  const std::vector<std::filesystem::path> both = kindsCaches(dir);
  ASSERT_EQ(both.size(), 2u);
  const std::filesystem::path aCache = both[0] == onlyB[0] ? both[1] : both[0];
  std::filesystem::copy_file(onlyB[0], aCache, std::filesystem::copy_options::overwrite_existing);
  os.listings = 0;
  EXPECT_EQ(kindsOf(listBlobKindsRemembered(os, a), a),
            kindsOf(listBlobKinds(Platform::host(), a), a));
  EXPECT_EQ(os.listings, 1);
}

}  // namespace
}  // namespace tmbr
