// Windows time stamps (FILETIME: 100-nanosecond ticks since 1601-01-01 UTC)
// and Unix seconds.
#pragma once

#include <windows.h>

#include <cstdint>

namespace tmbr::win {

inline constexpr int64_t kFileTimeTicksPerSecond = 10000000;
// 1970-01-01 00:00:00 UTC in FILETIME ticks.
inline constexpr int64_t kUnixEpochFileTimeTicks = 116444736000000000;

inline int64_t fileTimeTicks(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

// Whole seconds since 1970, rounded toward 1970.
inline int64_t fileTimeToUnixSeconds(const FILETIME& t) {
  return (fileTimeTicks(t) - kUnixEpochFileTimeTicks) / kFileTimeTicksPerSecond;
}

// Nanoseconds since 1970 (to the 100 ns the file system keeps).
inline int64_t fileTimeToUnixNanoseconds(const FILETIME& t) {
  return (fileTimeTicks(t) - kUnixEpochFileTimeTicks) * 100;
}

// A time stamp that the system hands over as a LARGE_INTEGER of ticks.
inline FILETIME toFileTime(const LARGE_INTEGER& t) {
  return FILETIME{t.LowPart, static_cast<DWORD>(t.HighPart)};
}

inline int64_t unixSecondsToFileTimeTicks(int64_t unixSeconds) {
  return unixSeconds * kFileTimeTicksPerSecond + kUnixEpochFileTimeTicks;
}

}  // namespace tmbr::win
