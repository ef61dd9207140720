// Every unit test runs with the user's cache folder moved into a temporary
// folder of its own, so that no test reads or writes the real one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/locations.h"

namespace {

class CacheSandbox : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("tmbr-cache-" + tmbr::UntestedRandomString(16));
    std::filesystem::create_directories(folder_);
    const std::string path = folder_.string();
#ifdef _WIN32
    _putenv_s("LOCALAPPDATA", path.c_str());
#else
    setenv("XDG_CACHE_HOME", path.c_str(), 1);
#endif
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

 private:
  std::filesystem::path folder_;
};

const ::testing::Environment* const kCacheSandbox =
    ::testing::AddGlobalTestEnvironment(new CacheSandbox);

}  // namespace
