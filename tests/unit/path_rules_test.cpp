/*
 * Checks the path rules on plain strings, for both path styles whatever system runs the tests.
 * Most tests walk a table of inputs and wanted results through one function of paths. Several
 * tables lean on the same cleaning of dots and doubled separators, so a change to that rule shows
 * up in more than one test.
 */
#include "base/path_rules.h"

#include <gtest/gtest.h>

namespace tmbr {
namespace {

constexpr PathStyle P = PathStyle::kPosix;
constexpr PathStyle W = PathStyle::kWindows;

struct JoinCase {
  PathStyle style;
  const char* a;
  const char* b;
  const char* want;
};

// Both parts count as pieces of one path, and the result is cleaned: "/srv/app" and "../../../x"
// give "/x", since the surplus ".." stops at the root. A bare drive gets no separator, so "E:" and
// "tamberlock" stay relative to the drive's current folder.
TEST(PathRules, Join) {
  const JoinCase cases[] = {
      {P, "/srv/app", "src/a.c", "/srv/app/src/a.c"},
      {P, "/srv/app", "/src/a.c", "/srv/app/src/a.c"},  // a leading separator never replaces
      {P, "/srv/app/", "//src//a.c", "/srv/app/src/a.c"},
      {P, "/srv/app", "../x", "/srv/x"},
      {P, "/srv/app", "../../../x", "/x"},
      {P, "", "a", "a"},
      {P, "a", "", "a"},
      {P, "", "", ""},
      {P, "/", "_tmbr", "/_tmbr"},
      {W, "C:\\work\\app", "src\\a.c", "C:\\work\\app\\src\\a.c"},
      {W, "C:\\work\\app", "\\src\\a.c", "C:\\work\\app\\src\\a.c"},
      {W, "C:\\work\\app", "/src/a.c", "C:\\work\\app\\src\\a.c"},
      {W, "C:\\", "_tmbr", "C:\\_tmbr"},
      {W, "E:", "tamberlock", "E:tamberlock"},
      {W, "E:", "\\tamberlock", "E:\\tamberlock"},
      {W, "E:\\", "tamberlock", "E:\\tamberlock"},
      {W, "C:\\a", "..\\..\\..\\b", "C:\\b"},
      {W, "\\\\host\\share", "x", "\\\\host\\share\\x"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(paths::join(c.style, c.a, c.b), c.want) << c.a << " + " << c.b;
  }
}

struct OneCase {
  PathStyle style;
  const char* in;
  const char* want;
};

// Cleaning works on the text alone. In "a/../.." the first ".." cancels "a" and the second
// remains, while after a root it is dropped. A drive with nothing after it gets a dot: "C:"
// becomes "C:.".
TEST(PathRules, Clean) {
  const OneCase cases[] = {
      {P, "", "."},           {P, "a/./b/", "a/b"},      {P, "a/../..", ".."},
      {P, "/../a", "/a"},     {P, "//a//b", "/a/b"},     {P, "a/b/../../c", "c"},
      {W, "C:", "C:."},       {W, "C:/a/b", "C:\\a\\b"}, {W, "C:\\..\\a", "C:\\a"},
      {W, "a\\..\\..", ".."}, {W, "C:a\\..\\b", "C:b"},
  };
  for (const OneCase& c : cases) EXPECT_EQ(paths::clean(c.style, c.in), c.want) << c.in;
}

// Trailing separators are dropped first; a path with nothing left gives a separator, and an empty
// Posix path gives ".".
TEST(PathRules, Base) {
  const OneCase cases[] = {
      {P, "/srv/app", "app"},     {P, "/srv/app/", "app"}, {P, "/", "/"},   {P, "", "."},
      {W, "C:\\src\\app", "app"}, {W, "C:\\", "\\"},       {W, "C:", "\\"}, {W, "C:\\a/b", "b"},
  };
  for (const OneCase& c : cases) EXPECT_EQ(paths::base(c.style, c.in), c.want) << c.in;
}

// A root is its own parent, and a drive or share root keeps its trailing separator.
TEST(PathRules, Dir) {
  const OneCase cases[] = {
      {P, "/srv/app", "/srv"},
      {P, "/app", "/"},
      {P, "/", "/"},
      {P, "app", "."},
      {W, "C:\\src\\app", "C:\\src"},
      {W, "C:\\app", "C:\\"},
      {W, "C:\\", "C:\\"},
      {W, "\\\\host\\share\\x", "\\\\host\\share\\"},
  };
  for (const OneCase& c : cases) EXPECT_EQ(paths::dir(c.style, c.in), c.want) << c.in;
}

// A folder's join prefix and a one-element name give what joining them gives.
TEST(PathRules, JoinPrefixIsJoinWithoutTheName) {
  const struct {
    PathStyle style;
    const char* folder;
  } cases[] = {{P, "/srv/app"}, {P, "/srv/app/"}, {P, "/"},    {P, "a/../b"}, {P, "a/.."},
               {P, ""},         {W, "C:\\work"},  {W, "C:\\"}, {W, "E:"},     {W, "c:/x/./y"}};
  for (const auto& c : cases) {
    // "..x" and ".hidden" start with dots but are ordinary names, so cleaning must leave them
    // whole. For the folder "a/.." the prefix has to be empty, as the join gives just the name.
    for (const char* name : {"a.c", "..x", ".hidden", "x y"}) {
      EXPECT_EQ(paths::joinPrefix(c.style, c.folder) + name, paths::join(c.style, c.folder, name))
          << c.folder << " + " << name;
    }
  }
}

// Whole elements are compared after cleaning: "/s/xy/a" only shares letters with "/s/x", and
// "/s/x/../y" is really "/s/y". The folder itself doesn't count as inside.
TEST(PathRules, StrictlyInside) {
  EXPECT_TRUE(paths::isStrictlyInside(P, "/s/x", "/s/x/a"));
  EXPECT_TRUE(paths::isStrictlyInside(P, "/", "/a"));
  EXPECT_FALSE(paths::isStrictlyInside(P, "/s/x", "/s/x"));
  EXPECT_FALSE(paths::isStrictlyInside(P, "/s/x", "/s/xy/a"));
  EXPECT_FALSE(paths::isStrictlyInside(P, "/s/x", "/s/x/../y"));
  EXPECT_TRUE(paths::isStrictlyInside(W, "C:\\s", "C:\\s\\a/b"));
  EXPECT_FALSE(paths::isStrictlyInside(W, "C:\\s", "C:\\s\\..\\t"));
}

// On Windows it takes both a drive or share and a separator after it; "C:a" and "\a" each lack
// one.
TEST(PathRules, Absolute) {
  EXPECT_TRUE(paths::isAbsolute(P, "/a"));
  EXPECT_FALSE(paths::isAbsolute(P, "a/b"));
  EXPECT_TRUE(paths::isAbsolute(W, "C:\\a"));
  EXPECT_FALSE(paths::isAbsolute(W, "C:a"));
  EXPECT_FALSE(paths::isAbsolute(W, "\\a"));
  EXPECT_TRUE(paths::isAbsolute(W, "\\\\host\\share\\a"));
}

TEST(PathRules, WindowsNameFault) {
  const std::string_view none;
  struct Case {
    std::string_view name;
    bool fault;
  };
  // Device names are matched without regard to case against the part before the first dot, so
  // "aux.tar.gz" is a fault but "CONSOLE" and "COM10" are not. "." and ".." pass although they end
  // in a dot.
  const Case cases[] = {
      {"a.txt", false},     {"CONSOLE", false}, {"COM0", false},  {"COM10", false},
      {".git", false},      {".", false},       {"..", false},    {"x y", false},
      {"\xc3\xa9", false},  {"CON", true},      {"con", true},    {"Nul.txt", true},
      {"aux.tar.gz", true}, {"COM1", true},     {"lpt9.c", true}, {"x.", true},
      {"sp ", true},        {"a\tb", true},     {"a:b", true},    {"a*", true},
      {"q?", true},         {"<x>", true},      {"a|b", true},    {"\"", true},
  };
  for (const Case& c : cases) {
    // An empty answer means no fault; otherwise the answer is the reason, as the two checks below
    // show.
    EXPECT_EQ(paths::windowsNameFault(c.name) != none, c.fault) << c.name;
  }
  EXPECT_EQ(paths::windowsNameFault("x."), "ends in a dot or a space");
  EXPECT_EQ(paths::windowsNameFault("CON"), "is a device name that Windows reserves");
}

}  // namespace
}  // namespace tmbr
