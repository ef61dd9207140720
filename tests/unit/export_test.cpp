/*
 * Checks the export to a USB drive, from finding the drives to writing the archives. Mount table
 * text is parsed into partitions, getUSBs narrows these to the mount points on offer, and
 * formatDriveTable numbers them. pushToUSB then empties the "tamberlock" folder on the chosen
 * drive and writes one archive there for each project of the root folder. Because it removes
 * before it writes, many checks here are about refusing a destination that overlaps the root
 * folder. The parsing tests work on fixed text and lists, while the PushTest ones use real folders
 * under the temporary directory.
 */
#include "core/export/export.h"

#include <gtest/gtest.h>

#include <vector>

#include <filesystem>
#include <fstream>

#include "core/console.h"
#include "core/locations.h"
#include "forwarding_platform.h"
#include "platform/mount_table.h"
#include "temp_folder.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;

// A mount is kept if its type is listed without "nodev", which drops sysfs and tmpfs; the broken
// and the empty line are skipped without an error. Of the three kept, getUSBs refuses "/" for its
// place and the RO stick for its "ro" option.
TEST(MountTable, KeepsPhysicalFileSystemsAndDecodesFields) {
  const std::string filesystems =
      "nodev\tsysfs\nnodev\tproc\nnodev\ttmpfs\n\text4\n\tvfat\nnodev\tfuse\n";
  // The doubled backslash puts the four characters \040 into the text, the octal form in which the
  // mount table writes a space.
  const std::string mounts =
      "sysfs /sys sysfs rw,nosuid,nodev,noexec,relatime 0 0\n"
      "/dev/sda1 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw,nosuid,nodev,size=1627436k,mode=755 0 0\n"
      "/dev/sdb1 /media/ann/MY\\040STICK vfat rw,nosuid,nodev,uid=1000 0 0\n"
      "/dev/sdc1 /run/media/ann/RO vfat ro,nosuid 0 0\n"
      "broken line\n"
      "\n";
  std::vector<Partition> got = parseMountTable(mounts, filesystems);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].mountPoint, "/");
  EXPECT_EQ(got[1].device, "/dev/sdb1");
  EXPECT_EQ(got[1].mountPoint, "/media/ann/MY STICK");
  EXPECT_EQ(got[1].fsType, "vfat");
  EXPECT_EQ(got[1].options, (std::vector<std::string>{"rw", "nosuid", "nodev", "uid=1000"}));
  EXPECT_EQ(got[2].options, (std::vector<std::string>{"ro", "nosuid"}));
  EXPECT_EQ(getUSBs(got, PathStyle::kPosix), std::vector<std::string>{"/media/ann/MY STICK"});
}

// A drive needs both a fitting mount point and the option "rw" at any position. d3 fails on its
// place and d2 on "ro". d4 passes because only the start of the path is compared, and d6 fails
// because options must match whole and in lower case.
TEST(GetUSBs, PrefixAndReadWriteRules) {
  const std::vector<Partition> parts = {
      {"d1", "/media/ann/STICK", "vfat", {"rw", "nosuid"}},
      {"d2", "/run/media/ann/STICK", "vfat", {"ro"}},
      {"d3", "/mnt/stick", "vfat", {"rw"}},
      {"d4", "/mediabox", "ext4", {"nosuid", "rw"}},
      {"d5", "/run/media/bob/CARD", "exfat", {"rw"}},
      {"d6", "/media/x", "vfat", {"rwx", "RW"}},
  };
  EXPECT_EQ(getUSBs(parts, PathStyle::kPosix),
            (std::vector<std::string>{"/media/ann/STICK", "/mediabox", "/run/media/bob/CARD"}));
  // The Windows lister yields removable drives only; each one writable is offered.
  const std::vector<Partition> drives = {{"E:", "E:\\", "FAT32", {"rw"}},
                                         {"F:", "F:\\", "CDFS", {"ro"}},
                                         {"G:", "G:\\", "NTFS", {"rw", "compress"}}};
  EXPECT_EQ(getUSBs(drives, PathStyle::kWindows), (std::vector<std::string>{"E:\\", "G:\\"}));
}

TEST(GetUSBs, DriveTable) {
  EXPECT_EQ(formatDriveTable({}), "No  MountPoint  \n");
  EXPECT_EQ(formatDriveTable({"/media/ann/STICK"}),
            "No  MountPoint        \n"
            "1   /media/ann/STICK  \n");
  std::vector<std::string> ten(10, "/media/a");
  std::string table = formatDriveTable(ten);
  // Header and row are 17 characters each with their newlines, so 34 covers exactly the first two
  // lines.
  EXPECT_EQ(table.substr(0, 34), "No  MountPoint  \n1   /media/a    \n");
  // "10" is as wide as "No", so the second column stays where it was. The leading newline ties the
  // match to the start of a row.
  EXPECT_NE(table.find("\n10  /media/a    \n"), std::string::npos);
}

class ListerFails : public testing::ForwardingPlatform {
 public:
  Result<std::vector<Partition>> listPartitions() override {
    return Status::Failure("open /proc/self/mounts: permission denied");
  }
};

// The lister's message comes through unchanged, with nothing put before it.
TEST(GetUSBs, ListerFailureIsReturned) {
  ListerFails os;
  Result<std::vector<std::string>> r = getUSBs(os);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message(), "open /proc/self/mounts: permission denied");
}

// Archives named in `failing` cannot be created.
class FailingArchives : public testing::ForwardingPlatform {
 public:
  std::vector<std::string> failing;
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& p, uint32_t m) override {
    for (const std::string& name : failing) {
      // An archive is first created under a hidden temporary name, such as "/.a.zip." with more
      // after it, so that is what must match, not the final name. The separator in front keeps
      // "a.zip" from also matching "aa.zip".
      if (p.find(std::string(1, separator()) + "." + name + ".") != std::string::npos) {
        return Status::Failure("open " + p + ": permission denied");
      }
    }
    return base_.createNew(p, m);
  }
};

class PushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("tmbr-export-" + UntestedRandomString(12));
    root_ = top_ / "home" / "tamberlock";
    // Only a and e have both a folder and a store folder beside it. b lacks the store, c lacks the
    // folder, and d is made a plain file below.
    for (const char* d : {"a", "a_tmbr", "b", "c_tmbr", ".tmp", "d_tmbr", "e", "e_tmbr"}) {
      fs::create_directories(root_ / d);
    }
    // The tests for refused destinations look for this file and update.txt afterwards, to prove
    // that nothing was removed.
    std::ofstream(root_ / "a" / "x.txt") << "x";
    std::ofstream(root_ / "update.txt") << "1.24";
    std::ofstream(root_ / "d") << "a file beside a store folder";
    // A link to a folder is no project (where the host makes links at all).
    std::error_code noLinks;
    fs::create_directory_symlink(root_ / "a", root_ / "l", noLinks);
    // Where the link could not be made, this is a store without a project, so the expected
    // selection is the same on every host.
    fs::create_directory(root_ / "l_tmbr");
  }
  void TearDown() override { fs::remove_all(top_); }
  // work is the working folder, against which a relative usbPath is resolved.
  Result<ExportOutcome> push(Platform& os, const std::string& usbPath,
                             const std::string& work = "/") {
    return pushToUSB(os, console_, root_.string(), work, usbPath);
  }
  fs::path top_, root_;
  // Declared before console_, whose callback appends to it.
  std::string printed_;
  Console console_{[this](std::string_view t) { printed_.append(t); }, false};
};

TEST_F(PushTest, SelectsProjects) {
  testing::ForwardingPlatform os;
  Result<std::vector<std::string>> p = selectProjects(os, root_.string());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (std::vector<std::string>{(root_ / "a").string(), (root_ / "e").string()}));
  Result<std::vector<std::string>> missing = selectProjects(os, (top_ / "none").string());
  ASSERT_FALSE(missing.ok());
}

// The destination is emptied before the root folder is read, so "old" is gone even though no
// archive follows. The call itself succeeds, and the trouble is told through rootUnreadable.
TEST_F(PushTest, UnreadableRootStopsAfterEmptyingTheDestination) {
  testing::ForwardingPlatform os;
  fs::create_directories(top_ / "usb" / "tamberlock" / "old");
  Result<ExportOutcome> r =
      pushToUSB(os, console_, (top_ / "none").string(), "/", (top_ / "usb").string());
  ASSERT_TRUE(r.ok());
  ASSERT_TRUE(r->rootUnreadable.has_value());
  EXPECT_NE(r->rootUnreadable->find("none"), std::string::npos) << *r->rootUnreadable;
  EXPECT_TRUE(r->archives.empty());
  EXPECT_FALSE(fs::exists(top_ / "usb" / "tamberlock" / "old"));
}

// One failure does not end the export: a.zip is reported in failures, while archives names only
// what was written.
TEST_F(PushTest, FailedArchiveIsReportedAndTheOthersAreWritten) {
  FailingArchives os;
  os.failing = {"a.zip"};
  Result<ExportOutcome> r = push(os, (top_ / "usb").string());
  ASSERT_TRUE(r.ok());
  const fs::path dest = top_ / "usb" / "tamberlock";
  EXPECT_EQ(r->archives, std::vector<std::string>{(dest / "e.zip").string()});
  ASSERT_EQ(r->failures.size(), 1u);
  const std::string& message = r->failures[0].message();
  // The head stops at "open " because the path that follows is the temporary file's, not that of
  // a.zip.
  const std::string head = "the archive " + (dest / "a.zip").string() + " was not written: open ";
  EXPECT_EQ(message.substr(0, head.size()), head);
  EXPECT_NE(message.find(".part: permission denied"), std::string::npos) << message;
  EXPECT_TRUE(fs::exists(dest / "e.zip"));
  EXPECT_FALSE(fs::exists(dest / "a.zip"));
}

// Emptying such a destination would delete the projects about to be exported, so the refusal has
// to come before anything is removed.
TEST_F(PushTest, RefusesADestinationThatHoldsTheRootFolder) {
  testing::ForwardingPlatform os;
  fs::create_directories(top_ / "other");
  std::error_code noLinks;
  fs::create_directory_symlink(top_ / "home", top_ / "other" / "homelink", noLinks);
  // Tried only if the first link worked, so noLinks tells afterwards whether both exist.
  if (!noLinks) fs::create_directory_symlink(root_, top_ / "other" / "tamberlock", noLinks);
  const bool links = !noLinks;  // MinGW's library and Wine make none
  const std::string home = (top_ / "home").string();
  struct Case {
    std::string usbPath, work;
  };
  // Four spellings of the same folder: a plain path, one with a trailing slash, one with dots, and
  // a relative one. Comparing the texts as given would miss all but the first.
  std::vector<Case> cases = {
      {home, "/"},  // HOME/tamberlock is the root folder
      {home + "/", "/"},
      {home + "/./x/..", "/"},
      {"home", top_.string()},  // relative to the working folder
  };
  if (links) {
    cases.push_back({(top_ / "other" / "homelink").string(), "/"});  // the same through a link
    cases.push_back({(top_ / "other").string(), "/"});  // its "tamberlock" links to the root
  }
  for (const auto& c : cases) {
    Result<ExportOutcome> r = push(os, c.usbPath, c.work);
    ASSERT_FALSE(r.ok()) << c.usbPath;
    EXPECT_FALSE(r.status().isFatal());
    EXPECT_NE(r.status().message().find("nothing was removed"), std::string::npos);
    EXPECT_TRUE(fs::exists(root_ / "a" / "x.txt")) << c.usbPath;
    EXPECT_TRUE(fs::exists(root_ / "update.txt")) << c.usbPath;
  }
  // A root folder below the destination folder.
  Result<ExportOutcome> r =
      pushToUSB(os, console_, root_.string(), "/", (top_ / "home" / "..").string());
  EXPECT_TRUE(r.ok());  // top/tamberlock does not hold top/home/tamberlock
  // This root folder was never created, so the refusal rests on the paths alone and comes before
  // any attempt to read it.
  r = pushToUSB(os, console_, (top_ / "tamberlock" / "deep" / "root").string(), "/", top_.string());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(printed_, "");
}

// A "tamberlock" folder inside a project may hold the user's own work, here mine.c, which emptying
// the destination would destroy.
TEST_F(PushTest, RefusesADestinationInsideTheRootFolder) {
  testing::ForwardingPlatform os;
  fs::create_directories(root_ / "a" / "tamberlock");
  std::ofstream(root_ / "a" / "tamberlock" / "mine.c") << "mine";
  std::error_code noLinks;
  fs::create_directory_symlink(root_ / "a", top_ / "a-link", noLinks);
  struct Case {
    std::string usbPath, work;
  };
  std::vector<Case> cases = {
      {".", (root_ / "a").string()},  // pu . in a project
      {(root_ / "a").string(), "/"},
      {(root_ / "new" / "deeper").string(), "/"},  // not there yet
  };
  // By its text this path lies outside the root folder; only following the link shows that it
  // leads into project a.
  if (!noLinks) cases.push_back({(top_ / "a-link").string(), "/"});
  for (const auto& c : cases) {
    Result<ExportOutcome> r = push(os, c.usbPath, c.work);
    ASSERT_FALSE(r.ok()) << c.usbPath;
    EXPECT_NE(r.status().message().find(": it lies inside the root folder " + root_.string()),
              std::string::npos)
        << r.status().message();
    EXPECT_EQ(testing::TempFolder::read((root_ / "a" / "tamberlock" / "mine.c").string()), "mine");
  }
  // The refusal comes before the destination is created, so no empty folders are left in the root
  // folder.
  EXPECT_FALSE(fs::exists(root_ / "new"));
}

}  // namespace
}  // namespace tmbr
