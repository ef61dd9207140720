// The records of a zip archive, as byte strings: local headers, data
// descriptors, central directory records and the end records, with the
// 64-bit extensions where a size, offset or count needs them.
#pragma once

#include <cstdint>
#include <string>

namespace tmbr::zipfmt {

constexpr uint32_t kMax32 = 0xFFFFFFFFu;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;
constexpr uint16_t kFlagUtf8 = 1u << 11;

// Record signatures ("PK" and two bytes), little-endian.
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr uint32_t kCentralRecordSignature = 0x02014b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kEndSignature = 0x06054b50;

// Unix file-type bits as stored in the upper half of the external attributes.
constexpr uint32_t kUnixFolder = 0040000;
constexpr uint32_t kUnixRegular = 0100000;
constexpr uint32_t kUnixLink = 0120000;

struct DosTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// Seconds since 1970 (UTC) in the MS-DOS fields, clamped to 1980..2107.
DosTime toDosTime(int64_t unixSeconds);

// What the records of one entry are made of.
struct Entry {
  std::string name;  // "/"-separated, a trailing "/" for a folder
  uint16_t flags = 0;
  uint16_t method = kMethodDeflate;
  int64_t modifiedUnix = 0;
  uint32_t unixMode = 0;  // type and permission bits
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t size = 0;
  uint64_t localHeaderOffset = 0;
  // Sizes go in 64-bit fields: the local header carries the Zip64 field and
  // the data descriptor holds 8-byte sizes.
  bool zip64 = false;
};

// Unix mode in the upper half; MS-DOS folder bit, and read-only bit when the
// owner may not write.
uint32_t externalAttributes(uint32_t unixMode);

// True when `name` is valid UTF-8 with at least one byte outside ASCII.
bool needsUtf8Flag(const std::string& name);

std::string localHeader(const Entry& e);
std::string dataDescriptor(const Entry& e);
// `zip64Threshold`: offsets at or above it go in the Zip64 field (tests lower it).
std::string centralRecord(const Entry& e, uint64_t zip64Threshold = kMax32);
std::string endRecords(uint64_t entryCount, uint64_t centralOffset, uint64_t centralSize,
                       uint64_t zip64Threshold = kMax32);

}  // namespace tmbr::zipfmt
