#include "core/store/blob_index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/store/store.h"
#include "forwarding_platform.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

using testing::ForwardingPlatform;
using testing::TempFolder;

class BlobIndexTest : public ::testing::Test {
 protected:
  BlobIndexTest() : store(project.path("app_tmbr")) {}

  void writeBlob(const std::string& name, const std::string& bytes) {
    project.write("app_tmbr/files/" + name, bytes);
  }
  // The files folder listed with the entries in the order given, as a host
  // whose listing is not in name order would give them.
  BlobListing listedInOrder(const std::vector<std::string>& names) {
    Result<std::vector<FolderEntry>> listed =
        os.listFolderInfo(filesFolderPath(os, store), /*followLinks=*/true);
    EXPECT_TRUE(listed.ok());
    BlobListing out;
    for (const std::string& n : names) {
      for (const FolderEntry& e : *listed) {
        if (e.name == n) out.add(e);
      }
    }
    return out;
  }

  TempFolder project;
  ForwardingPlatform os;
  std::string store;
  std::string printed;
  Console console{[this](std::string_view t) { printed.append(t); }, false};
};

// The blob found for a content is the first in the byte order of the names
// that holds it ("10" before "2"), whatever order the host listed them in.
TEST_F(BlobIndexTest, FindsTheFirstEqualBlobInNameOrder) {
  const struct {
    const char* name;
    const char* bytes;
  } blobs[] = {{"1.tmbrf", "ab"}, {"10.tmbrf", "cd"}, {"2.tmbrf", "cd"},
               {"3.tmbrf", "ab"}, {"4.tmbrf", "abc"}, {"5.tmbrf", "ef"}};
  for (const auto& b : blobs) writeBlob(b.name, b.bytes);
  const std::vector<std::vector<std::string>> orders = {
      {"1.tmbrf", "10.tmbrf", "2.tmbrf", "3.tmbrf", "4.tmbrf", "5.tmbrf"},  // name order
      {"5.tmbrf", "4.tmbrf", "3.tmbrf", "2.tmbrf", "10.tmbrf", "1.tmbrf"},  // reversed
      {"2.tmbrf", "5.tmbrf", "1.tmbrf", "4.tmbrf", "10.tmbrf", "3.tmbrf"},
  };
  for (const auto& order : orders) {
    BlobIndex index(os, console, store, nullptr, listedInOrder(order));
    EXPECT_EQ(index.find("ab", contentDigest("ab")), "1.tmbrf") << order[0];
    EXPECT_EQ(index.find("cd", contentDigest("cd")), "10.tmbrf") << order[0];
    EXPECT_EQ(index.find("abc", contentDigest("abc")), "4.tmbrf") << order[0];
    EXPECT_EQ(index.find("zz", contentDigest("zz")), "") << order[0];
    EXPECT_EQ(index.findQuietly("ef", contentDigest("ef")), "5.tmbrf") << order[0];
    EXPECT_EQ(index.findQuietly("zzzz", contentDigest("zzzz")), "") << order[0];
    EXPECT_TRUE(index.hasBlobOfSize(3));
    EXPECT_FALSE(index.hasBlobOfSize(4));
  }
  EXPECT_EQ(printed, "");
}

// Blobs a save adds are searched together with the listed ones, still in
// name order: an added "0.tmbrf" comes before a listed "1.tmbrf".
TEST_F(BlobIndexTest, AddedBlobsTakeTheirPlaceInNameOrder) {
  writeBlob("1.tmbrf", "ab");
  writeBlob("3.tmbrf", "cd");
  TempFolder staged;
  BlobIndex index(os, console, store, nullptr, listBlobs(os, store));
  index.readAddedAt([&](const std::string& name) { return staged.path(name); });
  const struct {
    const char* name;
    const char* bytes;
  } added[] = {{"20.tmbrf", "cd"}, {"0.tmbrf", "ab"}, {"4.tmbrf", "xy"}, {"40.tmbrf", "xy"}};
  for (const auto& a : added) {
    staged.write(a.name, a.bytes);
    index.add(a.name, a.bytes, contentDigest(a.bytes));
  }
  EXPECT_EQ(index.find("ab", contentDigest("ab")), "0.tmbrf");
  EXPECT_EQ(index.find("cd", contentDigest("cd")), "20.tmbrf");
  EXPECT_EQ(index.find("xy", contentDigest("xy")), "4.tmbrf");
  EXPECT_TRUE(index.hasBlobOfSize(2));
  EXPECT_FALSE(index.hasBlobOfSize(5));

  index.add("9.tmbrf", "hello", contentDigest("hello"));  // the only blob of its size
  staged.write("9.tmbrf", "hello");
  EXPECT_TRUE(index.hasBlobOfSize(5));
  EXPECT_EQ(index.find("hello", contentDigest("hello")), "9.tmbrf");
  EXPECT_EQ(printed, "");
}

// A blob that cannot be read is reported once and never given.
TEST_F(BlobIndexTest, AnUnreadableBlobIsSkippedAndReported) {
  writeBlob("1.tmbrf", "ab");
  writeBlob("2.tmbrf", "ab");
  BlobIndex index(os, console, store, nullptr, listBlobs(os, store));
  std::filesystem::remove(project.path("app_tmbr/files/1.tmbrf"));
  EXPECT_EQ(index.findQuietly("ab", contentDigest("ab")), std::nullopt);
  EXPECT_EQ(printed, "");
  EXPECT_EQ(index.find("ab", contentDigest("ab")), "2.tmbrf");
  EXPECT_NE(printed.find("file error:"), std::string::npos) << printed;
  const std::string once = printed;
  EXPECT_EQ(index.find("ab", contentDigest("ab")), "2.tmbrf");
  EXPECT_EQ(printed, once);
}

// A file's digest read a piece at a time is the digest of its bytes, across
// the pieces' edges; a file that cannot be read has none.
TEST_F(BlobIndexTest, AFilesDigestIsTheDigestOfItsBytes) {
  for (const size_t size : {size_t{0}, size_t{1}, kReadChunkBytes - 1, kReadChunkBytes,
                            kReadChunkBytes + 1, 5 * kReadChunkBytes + 17}) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>(i * 31 % 253));
    const std::string path = project.write("f", bytes);
    Result<uint64_t> digest = fileContentDigest(os, path);
    ASSERT_TRUE(digest.ok()) << size;
    EXPECT_EQ(*digest, contentDigest(bytes)) << size;
  }
  EXPECT_FALSE(fileContentDigest(os, project.path("missing")).ok());
}

}  // namespace
}  // namespace tmbr
