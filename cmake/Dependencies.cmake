# Every dependency comes from the host's packages (scripts/setup.sh installs
# them on Debian). Header-only libraries are found by their headers.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

add_library(tamberlock_thirdparty INTERFACE)
target_include_directories(tamberlock_thirdparty SYSTEM INTERFACE
  ${NLOHMANN_JSON_INCLUDE_DIR} ${XXHASH_INCLUDE_DIR})
# xxHash is used header-only (XXH_INLINE_ALL) so no library is linked.
target_link_libraries(tamberlock_thirdparty INTERFACE PkgConfig::RE2 ZLIB::ZLIB Threads::Threads)

if(NOT WIN32)
  # Only libcurl's headers are used at build time: the library itself is
  # loaded at run time when a fetch is due (src/platform/http_curl.cpp).
  find_package(CURL REQUIRED)
  target_include_directories(tamberlock_thirdparty SYSTEM INTERFACE ${CURL_INCLUDE_DIRS})
  target_link_libraries(tamberlock_thirdparty INTERFACE ${CMAKE_DL_LIBS})
endif()

if(TAMBERLOCK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(TAMBERLOCK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
