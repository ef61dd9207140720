/*
 * Decides whether the published version differs from this one. hasUpdate takes the version text
 * from the cache file while its day stamp is fresh, and otherwise from a fetch. The fetch goes
 * through a download copy in the temporary folder, is trimmed, and is written to the cache as the
 * version, a newline and the day. A failed fetch returns before the cache is touched, so an old
 * stamp stays and the next check tries again.
 */
#include "core/update_check.h"

#include <cstdio>

#include "core/console.h"
#include "core/locations.h"
#include "core/whole_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

constexpr std::string_view kVersionFilePath = "/static/tmbr.txt";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string trimmed(std::string_view s) {
  const size_t first = s.find_first_not_of(kWhiteSpace);
  // Empty or all-blank text has no character to keep; past this check find_last_not_of must find
  // one too.
  if (first == std::string_view::npos) return {};
  const size_t last = s.find_last_not_of(kWhiteSpace);
  return std::string(s.substr(first, last - first + 1));
}

// The cache and the download copy appear whole or not at all, and a link
// planted at their names (in a shared temporary folder, say) is replaced,
// never written through.
Status replaceWholeFile(Platform& os, const std::string& path, std::string_view data,
                        uint32_t mode) {
  std::unique_ptr<WholeFileFailure> failed =
      replaceWhole(os, path, data, mode, ".part-" + UntestedRandomString(12));
  // A null result means success. Only the write stage is worded as an io error; failing to create
  // or to rename the temporary file is an os error.
  if (!failed) return Status::Ok();
  const char* context = failed->stage == WholeFileStage::kWrite ? "io error: " : "os error: ";
  return Status::Failure(context + failed->status.message());
}

// Today by the local clock as eight digits: year, month, day.
std::string localDay(Platform& os) {
  const LocalTime t = os.localTime(os.nowUnix());
  char text[16] = {};
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

}  // namespace

std::string versionFileUrl(Platform& os) {
  std::string base = os.getEnv("TAMBERLOCK_UPDATE_URL").value_or("");
  if (base.empty()) base = kDefaultUpdateBaseUrl;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base + std::string(kVersionFilePath);
}

std::string downloadSiteUrl() {
  return std::string(kDownloadSiteUrl);
}

std::optional<Clock::time_point> parseDayStamp(std::string_view text) {
  if (text.size() != 8) return std::nullopt;
  int digits[8];
  for (size_t i = 0; i < 8; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    digits[i] = text[i] - '0';
  }
  const int year = digits[0] * 1000 + digits[1] * 100 + digits[2] * 10 + digits[3];
  const unsigned month = static_cast<unsigned>(digits[4] * 10 + digits[5]);
  const unsigned day = static_cast<unsigned>(digits[6] * 10 + digits[7]);
  // Eight digits can still name no day: 20230230 is refused by ok(), while 20240229 passes.
  const std::chrono::year_month_day ymd{std::chrono::year{year}, std::chrono::month{month},
                                        std::chrono::day{day}};
  if (!ymd.ok()) return std::nullopt;
  return Clock::time_point(std::chrono::sys_days(ymd));
}

bool cacheIsStale(std::string_view dayText, Clock::time_point now) {
  const std::optional<Clock::time_point> fetched = parseDayStamp(dayText);
  if (!fetched) return true;  // as though fetched in the remotest past
  // The comparison is strict, so an age of exactly 720 hours (30 days) still counts as fresh. A
  // future day gives a negative age and passes the same way.
  return now - *fetched > kCacheLifetime;
}

Status downloadFile(Platform& os, const std::string& url, const std::string& outPath) {
  Result<HttpResponse> answer = os.httpGet(url, kMaxVersionFileBytes);
  if (!answer.ok()) return Status::Failure("http error: " + answer.status().message());
  // Checked before the status, so a broken body is reported as such even under an error status,
  // whose partial text would otherwise become the message.
  if (answer->bodyError) return Status::Failure("io error: " + *answer->bodyError);
  if (answer->status != 200) return Status::Failure(answer->body);
  return replaceWholeFile(os, outPath, answer->body, kDownloadMode);
}

std::optional<std::string> fetchLatestVersion(const UpdateCheck& check,
                                              const std::string& cachePath) {
  Platform& os = check.os;
  const std::string downloadPath = os.join(os.tempFolder(), "tmbr.txt");
  Status s = downloadFile(os, check.versionUrl, downloadPath);
  if (!s.ok()) {
    check.console.plainLine(s.message());
    return std::nullopt;
  }
  Result<std::string> body = os.readFile(downloadPath);
  if (!body.ok()) {
    check.console.plainLine(body.status().message());
    return std::nullopt;
  }
  // Trimming drops the file's final newline. Kept, it would put an empty line where hasUpdate
  // looks for the day, and the cache would count as stale at the next check.
  std::string version = trimmed(*body);
  const std::string day = localDay(os);
  // A cache that cannot be written only means fetching again next time.
  (void)replaceWholeFile(os, cachePath, version + "\n" + day, kFileMode);
  return version;
}

bool hasUpdate(const UpdateCheck& check) {
  Platform& os = check.os;
  const std::string cachePath = os.join(check.rootPath, "update.txt");
  std::optional<std::string> latest;
  if (DoesPathExists(os, cachePath)) {
    Result<std::string> cache = os.readFile(cachePath);
    if (!cache.ok()) {
      check.console.plainLine(cache.status().message());
      return false;
    }
    const std::string_view text = *cache;
    const size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos) return false;
    std::string_view day = text.substr(lineEnd + 1);
    // With no second newline find gives npos, and substr then keeps the whole rest.
    day = day.substr(0, day.find('\n'));  // only the first two lines matter
    if (cacheIsStale(day, os.now())) {
      latest = fetchLatestVersion(check, cachePath);
    } else {
      latest = trimmed(text.substr(0, lineEnd));
    }
  } else {
    latest = fetchLatestVersion(check, cachePath);
  }
  // Nothing learned (the fetch failed and printed why): no notice.
  if (!latest) return false;
  // Any difference counts, with no ordering of versions: a published text older than kOwnVersion
  // also answers true.
  return *latest != kOwnVersion;
}

}  // namespace tmbr
