# Every dependency comes from the host's packages (scripts/setup.sh installs
# them on Debian). Header-only libraries are found by their headers. A MinGW
# cross build finds RE2, GoogleTest and the headers in build/mingw-deps
# (scripts/build-mingw-deps.sh) and zlib in the MinGW sysroot.
find_package(Threads REQUIRED)
if(WIN32)
  set(ZLIB_USE_STATIC_LIBS ON)
endif()
find_package(ZLIB REQUIRED)
if(WIN32)
  find_package(re2 CONFIG REQUIRED)
  set(TAMBERLOCK_RE2_TARGET re2::re2)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
  set(TAMBERLOCK_RE2_TARGET PkgConfig::RE2)
endif()

find_path(NLOHMANN_JSON_INCLUDE_DIR nlohmann/json.hpp REQUIRED)
find_path(XXHASH_INCLUDE_DIR xxhash.h REQUIRED)

# Header-only libraries: nlohmann/json for reading the store's JSON, xxHash
# (XXH_INLINE_ALL, so no library is linked) for content digests. Included as
# system headers so their warnings never break the build.
add_library(tamberlock_thirdparty INTERFACE)
target_include_directories(tamberlock_thirdparty SYSTEM INTERFACE
  ${NLOHMANN_JSON_INCLUDE_DIR} ${XXHASH_INCLUDE_DIR})

if(NOT WIN32)
  # Only libcurl's headers are used at build time: the library itself is
  # loaded at run time when a fetch is due (src/platform/posix/http_curl.cpp).
  find_package(CURL REQUIRED)
endif()

if(TAMBERLOCK_BUILD_TESTS)
  find_package(GTest REQUIRED)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
if(TAMBERLOCK_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
