/*
 * Checks which Windows versions count as showing colour: those from 10.0 build 10586 on, with
 * major, minor and build passed as separate numbers.
 */
#include "platform/windows_version.h"

#include <gtest/gtest.h>

namespace tmbr {
namespace {

TEST(WindowsVersion, ColourFromTen0Build10586On) {
  struct Case {
    uint32_t major, minor, build;
    bool colour;
  };
  // The build decides only within 10.0: 10585 falls one short, while 10.1 passes with build 0.
  const Case cases[] = {
      {6, 1, 7601, false},                          // 7
      {6, 3, 9600, false},                          // 8.1
      {10, 0, 10240, false},                        // 10, first release
      {10, 0, 10585, false}, {10, 0, 10586, true},  // 10, November update
      {10, 0, 19045, true},  {10, 0, 22631, true},  // 11 still reports 10.0
      {10, 1, 0, true},      {11, 0, 0, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsVersionShowsColour(c.major, c.minor, c.build), c.colour)
        << c.major << "." << c.minor << "." << c.build;
  }
}

}  // namespace
}  // namespace tmbr
