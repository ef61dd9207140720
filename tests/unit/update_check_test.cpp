/*
 * Tests the check for a newer version against real folders on disk, with the web server, clock and
 * local day under the test's control. The fixture makes a scratch folder, and its check() builds
 * an UpdateCheck over it; a test sets the canned answer and the cache text, calls hasUpdate, then
 * looks at the result, the request count, the printed text and the files left behind. The other
 * tests cover the day stamp and its 720-hour limit, downloadFile by itself, and the address of the
 * version file. The expectations take 1.24 as the running version, so 1.25 means an update.
 */
#include "core/update_check.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/console.h"
#include "core/locations.h"
#include "forwarding_platform.h"

namespace tmbr {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Clock::time_point midnightUtc(int y, unsigned m, unsigned d) {
  return Clock::time_point(std::chrono::sys_days(std::chrono::year_month_day{
      std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}));
}

// A host whose web server and temporary folder are the test's own.
class FakeWebPlatform : public testing::ForwardingPlatform {
 public:
  // Unless a test replaces it, a fetch succeeds with 1.24 and so ends in "no update".
  Result<HttpResponse> answer = HttpResponse{200, "1.24", std::nullopt};
  int requests = 0;
  std::string lastUrl;
  std::string temp;

  Result<HttpResponse> httpGet(const std::string& url, size_t) override {
    // Counted before the answer is given, so a request that fails counts too.
    ++requests;
    lastUrl = url;
    return answer;
  }
  std::string tempFolder() override { return temp; }
};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The permission bits a file created with `mode` gets on this host.
fs::perms createdWith(unsigned mode) {
#ifdef _WIN32
  (void)mode;
  return fs::perms::all;  // not compared there
#else
  // The mask can only be read by setting it, so it is cleared for a moment and put back at once; a
  // file created by another thread in between would get unmasked permissions.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022, 0777 becomes 0755 and 0666 becomes 0644.
  return fs::perms(mode & ~static_cast<unsigned>(mask));
#endif
}

bool posixHost() {
  return Platform::host().pathStyle() == PathStyle::kPosix;
}

void writeAll(const fs::path& p, std::string_view data) {
  // Binary mode keeps CR and LF as given on every host, which the cache cases with CR LF depend
  // on. The stream closes on return, so the data can be read back straight away.
  std::ofstream out(p, std::ios::binary);
  out << data;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps tests that run at the same time out of each other's folders.
    top_ = fs::temp_directory_path() / ("tmbr-upd-" + UntestedRandomString(12));
    fs::create_directories(top_ / "root");
    fs::create_directories(top_ / "tmp");
    os_.temp = (top_ / "tmp").string();
  }
  void TearDown() override { fs::remove_all(top_); }

  // `now` sets the clock that the cache's age is measured by. The local day stays 2026-12-16
  // whatever `now` is, so a cache written by any fetch ends in 20261216.
  UpdateCheck check(Clock::time_point now) {
    os_.fixedNow = now;
    LocalTime today;  // the local day the cache is stamped with
    today.year = 2026;
    today.month = 12;
    today.day = 16;
    os_.fixedLocalTime = today;
    // Nothing connects to this address: os_ answers httpGet itself and only records the URL.
    return UpdateCheck{os_, console_, (top_ / "root").string(),
                       "http://127.0.0.1:9/static/tmbr.txt"};
  }
  fs::path cache() const { return top_ / "root" / "update.txt"; }
  fs::path download() const { return top_ / "tmp" / "tmbr.txt"; }

  fs::path top_;
  FakeWebPlatform os_;
  std::string out_;
  // The callback appends to out_, which is declared earlier so that it is built before the console
  // and destroyed after it.
  Console console_{[this](std::string_view t) { out_.append(t); }, false};
};

TEST(DayStamp, ParsesOnlyExactValidDays) {
  EXPECT_EQ(parseDayStamp("20261216"), midnightUtc(2026, 12, 16));
  EXPECT_EQ(parseDayStamp("20240229"), midnightUtc(2024, 2, 29));
  // Refused are wrong lengths, month 13, day 0, 29 February in a year that is not a leap year,
  // stray characters, and digits that are full-width rather than ASCII.
  for (std::string_view bad :
       {"", "2026121", "202612160", "20261301", "20261200", "20230229", "20261216\r", "2026121\r",
        "2026-1-1", " 2026121", "+2026121", "２０２６１２１６"}) {
    EXPECT_FALSE(parseDayStamp(bad).has_value()) << bad;
  }
}

TEST(DayStamp, StaleOnlyStrictlyAfter720Hours) {
  // 720 hours are 30 days, so a stamp of 16 November reaches its limit at midnight UTC on 16
  // December.
  const Clock::time_point day = midnightUtc(2026, 11, 16);
  EXPECT_FALSE(cacheIsStale("20261116", day + hours(720)));
  EXPECT_TRUE(cacheIsStale("20261116", day + hours(720) + nanoseconds(1)));
  EXPECT_TRUE(cacheIsStale("20261116", day + hours(721)));
  EXPECT_FALSE(cacheIsStale("20261116", day));
  EXPECT_FALSE(cacheIsStale("20261116", day - hours(24 * 365)));  // a day in the future
  EXPECT_TRUE(cacheIsStale("2026111", day));                      // unparsable: remotest past
  EXPECT_TRUE(cacheIsStale("20261116\r", day));
}

TEST_F(UpdateCheckTest, FreshCacheAnswersWithoutARequestAndStaleOneFetches) {
  const Clock::time_point day = midnightUtc(2026, 11, 16);
  struct Case {
    std::string cacheText;
    Clock::time_point now;
    // A case that fetches gets the default 1.24, so its `update` is false even where the stale
    // cache said 1.25.
    bool fetches;
    bool update;
  } cases[] = {
      {"1.25\n20261116", day + hours(720), false, true},     // exactly 720 hours: fresh
      {" 1.24 \n20261116", day + hours(720), false, false},  // line 1 is trimmed
      {"1.24\r\n20261116", day + hours(1), false, false},    // CR LF: the day parses
      {"1.25\n20261116", day + hours(720) + nanoseconds(1), true, false},  // just past it
      {"1.25\n20261116\n1.26\nrest", day, false, true},                    // only two lines matter
      {"1.25\n20301116", day, false, true},                                // future day: fresh
      {"1.25\r\n20261116\r\n", day, true, false},                          // CR on the day: stale
      {"1.25\n2026111", day, true, false},                                 // unparsable day: stale
      {"1.24.0\n20261116", day, false, true},                              // compared exactly
      {"v1.24\n20261116", day, false, true},
  };
  for (const Case& c : cases) {
    // Written afresh for each case, because a case that fetches replaces the file.
    writeAll(cache(), c.cacheText);
    os_.requests = 0;
    out_.clear();
    EXPECT_EQ(hasUpdate(check(c.now)), c.update) << c.cacheText;
    EXPECT_EQ(os_.requests, c.fetches ? 1 : 0) << c.cacheText;
    EXPECT_EQ(out_, "") << c.cacheText;
    // A fetch rewrites the cache with the fetched version and the local day; a fresh cache must
    // stay byte for byte as it was, extra lines included.
    EXPECT_EQ(readAll(cache()), c.fetches ? "1.24\n20261216" : c.cacheText);
  }
}

// With no second line there is no day to judge. The answer is no, although 1.25 would be an
// update, and the cache is not treated as stale, so nothing is fetched.
TEST_F(UpdateCheckTest, CacheWithoutLineFeedAnswersNoAndPrintsNothing) {
  writeAll(cache(), "1.25");
  EXPECT_FALSE(hasUpdate(check(Clock::now())));
  EXPECT_EQ(os_.requests, 0);
  EXPECT_EQ(out_, "");
}

// A cache that exists but fails to read is not treated like a missing one: the error is printed
// and no request is made.
TEST_F(UpdateCheckTest, UnreadableCachePrintsItsErrorAndAnswersNo) {
  fs::create_directories(cache());  // exists, but cannot be read as a file
  EXPECT_FALSE(hasUpdate(check(Clock::now())));
  EXPECT_EQ(os_.requests, 0);
  EXPECT_NE(out_.find("update.txt"), std::string::npos) << out_;
  EXPECT_EQ(out_.back(), '\n');
}

TEST_F(UpdateCheckTest, MissingCacheFetchesWritesTrimmedVersionAndDay) {
  os_.answer = HttpResponse{200, " 1.25 \n", std::nullopt};
  EXPECT_TRUE(hasUpdate(check(Clock::now())));
  EXPECT_EQ(os_.lastUrl, "http://127.0.0.1:9/static/tmbr.txt");
  EXPECT_EQ(readAll(cache()), "1.25\n20261216");
  // The downloaded copy keeps the body as sent, spaces and line feed included; only the version
  // put in the cache is trimmed.
  EXPECT_EQ(readAll(download()), " 1.25 \n");
  if (posixHost()) {
    EXPECT_EQ(fs::status(cache()).permissions(), createdWith(0777));
  }
  EXPECT_EQ(out_, "");
}

TEST_F(UpdateCheckTest, FailedFetchPrintsItsLineAnswersNoAndKeepsTheCache) {
  // Old enough to force a request. Its 1.25 would count as an update, so the "no" below also shows
  // that a failed fetch does not fall back on the stale version.
  const std::string stale = "1.25\n20200101";
  struct Case {
    Result<HttpResponse> answer;
    std::string line;
  } cases[] = {
      {Status::Failure("connection refused"), "http error: connection refused\n"},
      {HttpResponse{200, "1.2", std::string("connection reset")}, "io error: connection reset\n"},
      {HttpResponse{404, "Not Found", std::nullopt}, "Not Found\n"},
      {HttpResponse{500, "", std::nullopt}, "\n"},
  };
  for (bool withCache : {false, true}) {
    for (const Case& c : cases) {
      fs::remove(cache());
      if (withCache) writeAll(cache(), stale);
      os_.answer = c.answer;
      out_.clear();
      EXPECT_FALSE(hasUpdate(check(Clock::now()))) << c.line;
      EXPECT_EQ(out_, c.line);
      EXPECT_EQ(fs::exists(cache()), withCache);
      if (withCache) {
        EXPECT_EQ(readAll(cache()), stale);
      }
      // Even the answer with status 200 whose body broke off leaves no partial copy.
      EXPECT_FALSE(fs::exists(download()));
    }
  }
}

// With the root folder gone the cache can't be stored. The fetched version still decides the
// answer, nothing is printed, and the folder is not made again.
TEST_F(UpdateCheckTest, CacheThatCannotBeWrittenStillAnswersFromTheFetch) {
  fs::remove_all(top_ / "root");
  os_.answer = HttpResponse{200, "1.25", std::nullopt};
  EXPECT_TRUE(hasUpdate(check(Clock::now())));
  EXPECT_EQ(out_, "");
  EXPECT_FALSE(fs::exists(top_ / "root"));
}

TEST_F(UpdateCheckTest, DownloadErrors) {
  os_.answer = Status::Failure("no route");
  EXPECT_EQ(downloadFile(os_, "u", download().string()).message(), "http error: no route");
  os_.answer = HttpResponse{200, "x", std::string("truncated")};
  EXPECT_EQ(downloadFile(os_, "u", download().string()).message(), "io error: truncated");
  os_.answer = HttpResponse{301, "Moved", std::nullopt};
  EXPECT_EQ(downloadFile(os_, "u", download().string()).message(), "Moved");
  EXPECT_FALSE(fs::exists(download()));
  os_.answer = HttpResponse{200, "1.24", std::nullopt};
  // The answer is good this time, so the failure can only come from writing into a folder that
  // does not exist.
  const Status s = downloadFile(os_, "u", (top_ / "missing" / "tmbr.txt").string());
  // rfind from position 0 tests for a prefix; the text after it comes from the system and differs
  // between hosts.
  EXPECT_EQ(s.message().rfind("os error: ", 0), 0u) << s.message();
}

TEST_F(UpdateCheckTest, DownloadReplacesTheCopyAndNeverWritesThroughALink) {
  if (!posixHost()) GTEST_SKIP() << "making links needs rights on Windows";
  const fs::path victim = top_ / "victim.txt";
  writeAll(victim, "precious");
  // The link sits where the copy goes. Opening that path for writing would follow it and overwrite
  // victim.txt, so the download has to replace the link itself.
  fs::create_symlink(victim, download());
  os_.answer = HttpResponse{200, "1.25\n", std::nullopt};
  ASSERT_TRUE(downloadFile(os_, "u", download().string()).ok());
  EXPECT_EQ(readAll(victim), "precious");
  EXPECT_FALSE(fs::is_symlink(download()));
  EXPECT_EQ(readAll(download()), "1.25\n");
  if (posixHost()) {
    EXPECT_EQ(fs::status(download()).permissions(), createdWith(0666));
  }
  // Nothing but the copy is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(top_ / "tmp"), fs::directory_iterator()), 1);
}

TEST(UpdateSettings, EnvironmentReplacesTheBaseAddress) {
  testing::ForwardingPlatform os;
  os.env["TAMBERLOCK_UPDATE_URL"] = "http://127.0.0.1:8000";
  EXPECT_EQ(versionFileUrl(os), "http://127.0.0.1:8000/static/tmbr.txt");
  // A base that already ends in a slash must not give a double slash before "static".
  os.env["TAMBERLOCK_UPDATE_URL"] = "http://127.0.0.1:8000/v/";
  EXPECT_EQ(versionFileUrl(os), "http://127.0.0.1:8000/v/static/tmbr.txt");
  for (std::optional<std::string> unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    os.env["TAMBERLOCK_UPDATE_URL"] = unset;
    EXPECT_EQ(versionFileUrl(os), std::string(kDefaultUpdateBaseUrl) + "/static/tmbr.txt");
  }
}

}  // namespace
}  // namespace tmbr
