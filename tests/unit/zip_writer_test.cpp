/*
 * Runs WriteZip on a real temporary folder, through a platform whose newly created files run out
 * of space after a set number of bytes. The fixture builds the input tree and an empty output
 * folder, and removes both afterwards. Tests set the budget before calling WriteZip, then judge
 * the returned status and what is left in the output folder.
 */
#include "core/export/zip_writer.h"
#include "support/write_zip.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/console.h"
#include "core/locations.h"
#include "forwarding_platform.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

// An archive file that takes `budget` bytes and then reports a full disk.
class FullDiskFile final : public WritableFile {
 public:
  FullDiskFile(std::unique_ptr<WritableFile> base, uint64_t budget)
      : base_(std::move(base)), budget_(budget) {}
  Status append(std::string_view data) override {
    // Like a real disk, this stores the part that fits before failing: with 100 bytes of budget, a
    // first append of 60 leaves 40, and a second of 60 writes 40 and fails. From then on only
    // empty appends succeed.
    if (data.size() > budget_) {
      (void)base_->append(data.substr(0, budget_));
      budget_ = 0;
      return Status::Failure("write t.zip: no space left on device");
    }
    budget_ -= data.size();
    return base_->append(data);
  }
  Status sync() override { return base_->sync(); }
  Status close() override { return base_->close(); }

 private:
  std::unique_ptr<WritableFile> base_;
  uint64_t budget_;
};

class FullDisk : public testing::ForwardingPlatform {
 public:
  // Copied into each file as it is created, so files do not draw on a common total and a second
  // run starts with the full amount.
  uint64_t budget = 0;
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
    auto f = base_.createNew(p, m);
    if (!f.ok()) return f;
    return std::unique_ptr<WritableFile>(new FullDiskFile(std::move(*f), budget));
  }
};

class ZipWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("tmbr-zipw-" + UntestedRandomString(12));
    fs::create_directories(top_ / "in" / "sub");
    fs::create_directories(top_ / "out");
    // Data that does not compress, so that the archive is about as large.
    std::string noise(600 * 1024, '\0');
    // The fixed seed gives the same bytes on every run. The top byte is taken because the low bits
    // of such a generator repeat quickly.
    uint64_t x = 1;
    for (char& c : noise) {
      x = x * 6364136223846793005u + 1442695040888963407u;
      c = static_cast<char>(x >> 56);
    }
    std::ofstream(top_ / "in" / "sub" / "f") << noise;
    std::ofstream(top_ / "in" / "g") << "g";
  }
  void TearDown() override { fs::remove_all(top_); }
  std::vector<std::string> outNames() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(top_ / "out")) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
  fs::path top_;
  std::string printed_;
  // Declared after printed_, which its callback appends to, so the string outlives the console.
  Console console_{[this](std::string_view t) { printed_.append(t); }, false};
};

TEST_F(ZipWriterTest, FullDiskIsAFailureAndKeepsThePreviousArchive) {
  const std::string out = (top_ / "out" / "t.zip").string();
  std::ofstream(out) << "previous";
  // The budgets stop the write at different depths: 0 refuses the first byte, while 300 << 10 is
  // half of the 600 KiB of noise.
  for (uint64_t budget : {0u, 100u, 2000u, 300u << 10}) {
    FullDisk os;
    os.budget = budget;
    for (unsigned threads : {1u, 2u}) {
      ZipOptions options;
      options.threads = threads;
      options.centralBuffer = threads == 2 ? 1 : options.centralBuffer;  // spilled too
      Status s = WriteZip(os, console_, (top_ / "in").string(), out, options);
      EXPECT_FALSE(s.ok()) << budget;
      EXPECT_NE(s.message().find("no space left on device"), std::string::npos) << s.message();
      EXPECT_EQ(outNames(), std::vector<std::string>{"t.zip"}) << budget;  // no partial file
      std::ifstream in(out);
      std::string content;
      std::getline(in, content);
      EXPECT_EQ(content, "previous");
    }
  }
  // Checked after all eight runs: the error comes back in the status alone.
  EXPECT_EQ(printed_, "");
}

TEST_F(ZipWriterTest, EnoughRoomWritesTheArchive) {
  FullDisk os;
  os.budget = 1u << 30;
  const std::string out = (top_ / "out" / "t.zip").string();
  EXPECT_TRUE(WriteZip(os, console_, (top_ / "in").string(), out).ok());
  EXPECT_EQ(outNames(), std::vector<std::string>{"t.zip"});
  EXPECT_GT(fs::file_size(out), 100u);
}

}  // namespace
}  // namespace tmbr
