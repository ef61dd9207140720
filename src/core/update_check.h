// The update check at every start: a cached copy of the published version
// text in the root folder (update.txt), refreshed from the maker's web server
// when it is missing or older than 720 hours.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.h"
#include "core/build_settings.h"

namespace tmbr {

class Platform;
class Console;

// The cached copy is used while it is at most this old.
inline constexpr std::chrono::hours kCacheLifetime{720};

// The version file is a few bytes; anything much longer is not one.
inline constexpr size_t kMaxVersionFileBytes = 64 * 1024;

inline constexpr uint32_t kDownloadMode = 0666;

using Clock = std::chrono::system_clock;

// The address of the version file: the web server's base address (the
// environment variable TAMBERLOCK_UPDATE_URL when set and not empty, else the
// built-in one), trailing slashes dropped, followed by "/static/tmbr.txt".
std::string versionFileUrl(Platform& os);

// The download site named in the update notice.
std::string downloadSiteUrl();

struct UpdateCheck {
  Platform& os;
  Console& console;
  std::string rootPath;    // holds update.txt
  std::string versionUrl;  // see versionFileUrl
};

// True when the published version differs from kOwnVersion. Failures are
// printed as plain lines and never end the run; a fetch that fails answers
// false, since nothing was learned.
bool hasUpdate(const UpdateCheck& check);

// Fetches the version file into tmbr.txt in the temporary folder, reads it
// back and caches its trimmed text with today's day in `cachePath`. Returns
// that text, or nothing after a failure (whose line is printed).
std::optional<std::string> fetchLatestVersion(const UpdateCheck& check,
                                              const std::string& cachePath);

// GETs `url` and, when the answer's status is 200, saves its body as
// `outPath`. Errors: "http error: ..." when no answer came, "io error: ..."
// when its body could not be read or written, "os error: ..." when `outPath`
// cannot be made, and for any other status the answer's body itself.
Status downloadFile(Platform& os, const std::string& url, const std::string& outPath);

// Midnight UTC of an eight-digit day (year, month, day); nothing when the text
// is not exactly such a valid day.
std::optional<Clock::time_point> parseDayStamp(std::string_view text);

// True when the day text is unparsable or lies more than kCacheLifetime
// before `now`. A day in the future is fresh.
bool cacheIsStale(std::string_view dayText, Clock::time_point now);

}  // namespace tmbr
