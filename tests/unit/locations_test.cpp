/*
 * Checks which root folder is chosen from the environment, how a project's two companion folders
 * are named, and that random names keep to their alphabet. The root tests run on a
 * ForwardingPlatform whose env map they fill, with a new temporary folder standing in as the home
 * folder. The other tests need no fixture: they set the path style by hand or ask the host
 * platform.
 */
#include "core/locations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "forwarding_platform.h"

namespace tmbr {
namespace {

class RootPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random part gives each test a folder of its own, so remove_all in TearDown can't take
    // one that another run is using.
    home_ = std::filesystem::temp_directory_path() / ("tmbr-loc-" + UntestedRandomString(12));
    std::filesystem::create_directories(home_);
    os_.env[homeVariable()] = home_.string();
  }
  std::string homeVariable() const {
    return os_.pathStyle() == PathStyle::kWindows ? "USERPROFILE" : "HOME";
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  std::filesystem::path home_;
  testing::ForwardingPlatform os_;
};

TEST_F(RootPathTest, SnapVariableRule) {
  const std::string home = home_.string();
  // Joining an empty part adds nothing, so at("snap", "gopher") is just home/snap/gopher.
  auto at = [this, &home](std::string_view a, std::string_view b = "", std::string_view c = "") {
    return os_.join(os_.join(home, a, b), c);
  };
  const std::string def = at("tamberlock");
  struct Case {
    std::optional<std::string> value;
    std::string want;
  } cases[] = {
      {std::nullopt, def},
      {"", def},
      {at("snap", "go", "common"), def},
      {at("snap", "gopher"), def},  // only the first characters are compared
      {at("snap", "Go", "common"), at("snap", "Go", "common")},
      {"/elsewhere//projects/", "/elsewhere//projects/"},  // returned unchanged
      {"relative/root", "relative/root"},
  };
  // A value under home/snap/go falls back to the default, "gopher" included, while "Go" is kept:
  // the comparison heeds case.
  for (const Case& c : cases) {
    os_.env["SNAP_USER_COMMON"] = c.value;
    Result<std::string> r = GetRootPath(os_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.want) << c.value.value_or("<unset>");
  }
  // SetUp made only home_, so GetRootPath itself created the default folder; the relative root was
  // returned without being created.
  EXPECT_TRUE(std::filesystem::is_directory(def));
  EXPECT_FALSE(std::filesystem::exists("relative/root"));
}

TEST_F(RootPathTest, NoHomeFolderIsAnOsError) {
  os_.env[homeVariable()] = std::nullopt;
  // Even a usable value doesn't help: the home folder is looked up regardless, and its absence is
  // the error.
  os_.env["SNAP_USER_COMMON"] = "/somewhere";
  Result<std::string> r = GetRootPath(os_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().message().rfind("os error: ", 0), 0u);
}

TEST(Locations, StoreAndReadOutFolders) {
  testing::ForwardingPlatform os;
  struct Case {
    PathStyle style;
    const char* project;
    const char* store;
    const char* out;
  } cases[] = {
      {PathStyle::kWindows, "C:\\src\\app", "C:\\src\\app_tmbr", "C:\\src\\app_tbout"},
      {PathStyle::kWindows, "C:\\", "C:\\_tmbr", "C:\\_tbout"},
      {PathStyle::kPosix, "/src/app", "/src/app_tmbr", "/src/app_tbout"},
      {PathStyle::kPosix, "/", "/_tmbr", "/_tbout"},
  };
  for (const Case& c : cases) {
    os.style = c.style;
    // The suffix is glued to the project path, giving a sibling and not a subfolder; a drive root
    // keeps its separator, as in C:\_tmbr.
    EXPECT_EQ(getStorePath(os, c.project), c.store);
    EXPECT_EQ(getProjectOutPath(os, c.project), c.out);
  }
}

TEST(Locations, PathExistence) {
  Platform& os = Platform::host();
  EXPECT_FALSE(DoesPathExists(os, ""));
  EXPECT_FALSE(DoesPathExists(os, "/no/such/path/for/tamberlock"));
  EXPECT_TRUE(DoesPathExists(os, std::filesystem::temp_directory_path().string()));
}

TEST(Locations, RandomNamesUseTheAlphabetAndDiffer) {
  const std::string alphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::set<char> seen;
  const std::string a = UntestedRandomString(50);
  const std::string b = UntestedRandomString(50);
  EXPECT_EQ(a.size(), 50u);
  EXPECT_NE(a, b);
  for (int i = 0; i < 200; ++i) {
    for (char c : UntestedRandomString(50)) {
      ASSERT_NE(alphabet.find(c), std::string::npos) << c;
      seen.insert(c);
    }
  }
  EXPECT_EQ(seen.size(), 62u);  // 10000 draws reach every character
}

}  // namespace
}  // namespace tmbr
