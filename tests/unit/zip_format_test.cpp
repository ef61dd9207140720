/*
 * Checks the zip format helpers against values worked out by hand: packed times, attribute words,
 * name flags and raw record bytes. Each test calls the helpers directly on its own inputs. No
 * files or shared state are involved.
 */
#include "core/export/zip_format.h"

#include <gtest/gtest.h>

namespace tmbr::zipfmt {
namespace {

TEST(ZipFormat, DosTimeIsUtcAndClamped) {
  struct Case {
    int64_t unix;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {1700000000, 2023, 11, 14, 22, 13, 20},
      {1700000001, 2023, 11, 14, 22, 13, 20},  // two-second steps
      {951782400, 2000, 2, 29, 0, 0, 0},       // leap day
      {0, 1980, 1, 1, 0, 0, 0},                // before 1980
      {-5, 1980, 1, 1, 0, 0, 0},
      {5000000000, 2107, 12, 31, 23, 59, 58},  // after 2107
  };
  for (const Case& c : cases) {
    const DosTime d = toDosTime(c.unix);
    // The date word holds years since 1980 from bit 9, the month in bits 5 to 8 and the day below:
    // 2023-11-14 is 43 << 9 | 11 << 5 | 14 = 22382.
    EXPECT_EQ(d.date >> 9, c.year - 1980) << c.unix;
    EXPECT_EQ((d.date >> 5) & 15, c.month) << c.unix;
    EXPECT_EQ(d.date & 31, c.day) << c.unix;
    EXPECT_EQ(d.time >> 11, c.hour) << c.unix;
    EXPECT_EQ((d.time >> 5) & 63, c.minute) << c.unix;
    EXPECT_EQ((d.time & 31) * 2, c.second) << c.unix;
  }
}

TEST(ZipFormat, ExternalAttributes) {
  EXPECT_EQ(externalAttributes(kUnixFolder | 0755), ((kUnixFolder | 0755u) << 16) | 0x10u);
  EXPECT_EQ(externalAttributes(kUnixRegular | 0644), (kUnixRegular | 0644u) << 16);
  EXPECT_EQ(externalAttributes(kUnixRegular | 0444), ((kUnixRegular | 0444u) << 16) | 0x01u);
  EXPECT_EQ(externalAttributes(kUnixFolder | 0555), ((kUnixFolder | 0555u) << 16) | 0x11u);
}

TEST(ZipFormat, Utf8FlagOnlyForValidNonAsciiNames) {
  EXPECT_FALSE(needsUtf8Flag("plain/name.txt"));
  EXPECT_TRUE(needsUtf8Flag("caf\xc3\xa9"));
  EXPECT_TRUE(needsUtf8Flag("\xf0\x9f\x98\x80"));
  EXPECT_FALSE(needsUtf8Flag("latin1 \xe9"));  // not UTF-8: leave the flag off
  EXPECT_FALSE(needsUtf8Flag("cut \xc3"));
}

TEST(ZipFormat, StreamedHeaderLeavesSizesToTheDescriptor) {
  Entry e;
  e.name = "a/b.txt";
  e.flags = kFlagDataDescriptor;
  e.crc = 0x12345678;
  e.size = 10;
  e.compressedSize = 12;
  const std::string h = localHeader(e);
  ASSERT_EQ(h.size(), 30 + 7 + 9u);
  EXPECT_EQ(h.substr(14, 12), std::string(12, '\0'));  // crc and sizes follow the data
  const std::string d = dataDescriptor(e);
  // The explicit length keeps the NULs inside the literal. Values are little-endian, with the
  // compressed size (12) before the plain size (10).
  EXPECT_EQ(d, std::string("PK\x07\x08\x78\x56\x34\x12\x0c\0\0\0\x0a\0\0\0", 16));
  e.zip64 = true;
  // Zip64 widens both sizes from 4 to 8 bytes: 16 + 8 = 24.
  EXPECT_EQ(dataDescriptor(e).size(), 24u);
}

TEST(ZipFormat, EndRecordsUseZip64OnlyWhenNeeded) {
  EXPECT_EQ(endRecords(3, 100, 50).size(), 22u);
  // 0xFFFF is itself the zip64 marker in the 16-bit count field, so a count of exactly that
  // already needs the larger records.
  EXPECT_EQ(endRecords(0xFFFF, 100, 50).size(), 22u + 56 + 20);
  EXPECT_EQ(endRecords(3, 0x100000000ull, 50).size(), 22u + 56 + 20);
}

}  // namespace
}  // namespace tmbr::zipfmt
