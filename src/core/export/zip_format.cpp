/*
 * Turns an Entry, or the totals of an archive, into the bytes of zip records, little-endian
 * throughout and without touching a file. The functions keep no state, so the caller keeps the
 * order: local header, data, a data descriptor if its flag is set, and the central record once
 * checksum, sizes and offset are final. In a central record a value too large for its 32-bit field
 * is replaced there by kMax32 and carried in 64 bits by the Zip64 extra field.
 */
#include "core/export/zip_format.h"

#include <chrono>

namespace tmbr::zipfmt {

namespace {

constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // needed to read Zip64 fields
// The high byte names the host system, here Unix, which tells readers that the upper half of the
// external attributes is a Unix mode.
constexpr uint16_t kMadeByUnix = 3u << 8;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTimestamp = 0x5455;

// Writes the low byte first and drops bits above 16. The wider writers build on it, so 0x04034b50
// comes out as 50 4B 03 04.
void put16(std::string& s, uint32_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v & kMax32));
  put32(s, static_cast<uint32_t>(v >> 32));
}
uint32_t clamp32(uint64_t v) {
  return v >= kMax32 ? kMax32 : static_cast<uint32_t>(v);
}

// The extended-timestamp field with the modification time only; absent when
// the time does not fit its signed 32-bit seconds.
std::string timestampExtra(int64_t modifiedUnix) {
  std::string s;
  if (modifiedUnix < INT32_MIN || modifiedUnix > INT32_MAX) return s;
  put16(s, kExtraTimestamp);
  // One flag byte and four bytes of time; the id and this length are not counted.
  put16(s, 5);
  s.push_back(1);  // modification time present
  put32(s, static_cast<uint32_t>(static_cast<int32_t>(modifiedUnix)));
  return s;
}

uint16_t nameFlags(const Entry& e) {
  return static_cast<uint16_t>(e.flags | (needsUtf8Flag(e.name) ? kFlagUtf8 : 0));
}

}  // namespace

DosTime toDosTime(int64_t unixSeconds) {
  using namespace std::chrono;
  const int64_t lowest = 315532800;    // 1980-01-01 00:00:00
  const int64_t highest = 4354819198;  // 2107-12-31 23:59:58
  // The date field has seven bits for the years since 1980, so 2107 is the last one; a year
  // outside the range would spill into other bits.
  if (unixSeconds < lowest) unixSeconds = lowest;
  if (unixSeconds > highest) unixSeconds = highest;
  const sys_seconds t{seconds{unixSeconds}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{t - day};
  DosTime d;
  // 2024-03-15 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  d.date = static_cast<uint16_t>(((static_cast<int>(ymd.year()) - 1980) << 9) |
                                 (static_cast<int>(static_cast<unsigned>(ymd.month())) << 5) |
                                 static_cast<int>(static_cast<unsigned>(ymd.day())));
  // Seconds are kept in steps of two: 13:45:31 gives 13 << 11 | 45 << 5 | 15 = 0x6DAF.
  d.time = static_cast<uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                 (hms.seconds().count() / 2));
  return d;
}

uint32_t externalAttributes(uint32_t unixMode) {
  // A folder with mode 0040755 becomes 0x41ED0010; a regular file with mode 0100444 becomes
  // 0x81240001.
  uint32_t a = unixMode << 16;
  if ((unixMode & 0170000) == kUnixFolder) a |= 0x10;
  if ((unixMode & 0200) == 0) a |= 0x01;
  return a;
}

bool needsUtf8Flag(const std::string& name) {
  bool nonAscii = false;
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    size_t len = 1;
    if (c < 0x80) {
      ++i;
      continue;
    }
    nonAscii = true;
    // C0 and C1 could only begin overlong forms of ASCII characters, so they are refused as lead
    // bytes.
    if ((c & 0xE0) == 0xC0 && c >= 0xC2) {
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
    } else if ((c & 0xF8) == 0xF0 && c <= 0xF4) {
      len = 4;
    } else {
      return false;
    }
    // Must come before the loop, which would otherwise read past the end of a name that stops
    // within a sequence.
    if (i + len > name.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(name[i + k]) & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return nonAscii;
}

std::string localHeader(const Entry& e) {
  std::string extra;
  if (e.zip64) {
    put16(extra, kExtraZip64);
    put16(extra, 16);
    const bool known = (e.flags & kFlagDataDescriptor) == 0;
    // The Zip64 field holds the uncompressed size first, the reverse of the order in the fixed
    // part of the header.
    put64(extra, known ? e.size : 0);
    put64(extra, known ? e.compressedSize : 0);
  }
  extra += timestampExtra(e.modifiedUnix);
  const bool streamed = (e.flags & kFlagDataDescriptor) != 0;
  const DosTime dt = toDosTime(e.modifiedUnix);
  std::string s;
  put32(s, kLocalHeaderSignature);
  put16(s, e.zip64 ? kVersion45 : kVersion20);
  put16(s, nameFlags(e));
  put16(s, e.method);
  put16(s, dt.time);
  put16(s, dt.date);
  put32(s, streamed ? 0 : e.crc);
  put32(s, e.zip64 ? kMax32 : (streamed ? 0 : clamp32(e.compressedSize)));
  put32(s, e.zip64 ? kMax32 : (streamed ? 0 : clamp32(e.size)));
  put16(s, static_cast<uint32_t>(e.name.size()));
  put16(s, static_cast<uint32_t>(extra.size()));
  s += e.name;
  s += extra;
  return s;
}

std::string dataDescriptor(const Entry& e) {
  std::string s;
  put32(s, kDataDescriptorSignature);
  put32(s, e.crc);
  // The width follows the same flag that put the Zip64 field in the local header, so `zip64` must
  // not change between the two calls: a reader has to know whether 24 or 16 bytes follow the data.
  if (e.zip64) {
    put64(s, e.compressedSize);
    put64(s, e.size);
  } else {
    put32(s, clamp32(e.compressedSize));
    put32(s, clamp32(e.size));
  }
  return s;
}

std::string centralRecord(const Entry& e, uint64_t zip64Threshold) {
  const bool bigSizes = e.zip64 || e.size >= kMax32 || e.compressedSize >= kMax32;
  // The test against kMax32 stands beside the threshold so that a threshold set higher cannot cut
  // an offset short.
  const bool bigOffset = e.localHeaderOffset >= zip64Threshold || e.localHeaderOffset >= kMax32;
  std::string extra;
  if (bigSizes || bigOffset) {
    std::string fields;
    if (bigSizes) {
      put64(fields, e.size);
      put64(fields, e.compressedSize);
    }
    // The extra field holds just the values whose 32-bit fields say kMax32. A small entry 5 GiB
    // into the archive has 8 bytes here and its sizes in the plain fields.
    if (bigOffset) put64(fields, e.localHeaderOffset);
    put16(extra, kExtraZip64);
    put16(extra, static_cast<uint32_t>(fields.size()));
    extra += fields;
  }
  extra += timestampExtra(e.modifiedUnix);
  const uint16_t needed = (bigSizes || bigOffset) ? kVersion45 : kVersion20;
  const DosTime dt = toDosTime(e.modifiedUnix);
  std::string s;
  put32(s, kCentralRecordSignature);
  put16(s, kMadeByUnix | kVersion45);
  put16(s, needed);
  put16(s, nameFlags(e));
  put16(s, e.method);
  put16(s, dt.time);
  put16(s, dt.date);
  put32(s, e.crc);
  put32(s, bigSizes ? kMax32 : static_cast<uint32_t>(e.compressedSize));
  put32(s, bigSizes ? kMax32 : static_cast<uint32_t>(e.size));
  put16(s, static_cast<uint32_t>(e.name.size()));
  put16(s, static_cast<uint32_t>(extra.size()));
  put16(s, 0);  // comment
  put16(s, 0);  // disk number
  put16(s, 0);  // internal attributes
  put32(s, externalAttributes(e.unixMode));
  put32(s, bigOffset ? kMax32 : static_cast<uint32_t>(e.localHeaderOffset));
  s += e.name;
  s += extra;
  return s;
}

std::string endRecords(uint64_t entryCount, uint64_t centralOffset, uint64_t centralSize,
                       uint64_t zip64Threshold) {
  // The plain count has 16 bits and 0xFFFF is its mark, so by default 65534 entries still fit and
  // 65535 need the Zip64 records.
  const uint64_t countLimit = zip64Threshold < 0xFFFF ? zip64Threshold : 0xFFFF;
  const bool big = entryCount >= countLimit || centralOffset >= zip64Threshold ||
                   centralSize >= zip64Threshold || centralOffset >= kMax32 ||
                   centralSize >= kMax32;
  std::string s;
  if (big) {
    // The Zip64 end record is taken to start right behind the central directory, so the result
    // must be written there with nothing between.
    const uint64_t recordOffset = centralOffset + centralSize;
    put32(s, kZip64EndSignature);
    put64(s, 44);  // size of the rest of this record
    put16(s, kMadeByUnix | kVersion45);
    put16(s, kVersion45);
    put32(s, 0);  // this disk
    put32(s, 0);  // disk of the central directory
    put64(s, entryCount);
    put64(s, entryCount);
    put64(s, centralSize);
    put64(s, centralOffset);
    put32(s, kZip64LocatorSignature);
    put32(s, 0);
    put64(s, recordOffset);
    put32(s, 1);  // disks in all
  }
  // One value over its limit marks the count, size and offset together; readers then take all
  // three from the Zip64 record.
  const uint32_t count16 = big ? 0xFFFF : static_cast<uint32_t>(entryCount);
  put32(s, kEndSignature);
  put16(s, 0);
  put16(s, 0);
  put16(s, count16);
  put16(s, count16);
  put32(s, big ? kMax32 : static_cast<uint32_t>(centralSize));
  put32(s, big ? kMax32 : static_cast<uint32_t>(centralOffset));
  put16(s, 0);  // comment
  return s;
}

}  // namespace tmbr::zipfmt
