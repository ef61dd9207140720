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
set(TAMBERLOCK_ZLIB_TARGET ZLIB::ZLIB)

# On Linux the program takes RE2, zlib and the C++ runtime into itself where
# their archives are installed (Debian's -dev packages have them): the
# loader then binds 102 symbols at start instead of 1,806 (2.4 -> 1.6 ms a
# start; volc on 50,000 files 17.2 -> 15.8 ms, docs/performance.md).
# Not under the sanitizers, whose runtimes expect the shared C++ runtime;
# only the program itself takes the C++ runtime in (see src/CMakeLists.txt),
# as the tests and benchmarks also link shared C++ libraries.
option(TAMBERLOCK_STATIC_LIBS "Link RE2, zlib and the C++ runtime into the program on Linux" ON)
set(TAMBERLOCK_STATIC_RUNTIME OFF)
if(NOT WIN32 AND TAMBERLOCK_STATIC_LIBS AND NOT CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  find_library(TAMBERLOCK_RE2_ARCHIVE NAMES libre2.a)
  find_library(TAMBERLOCK_ZLIB_ARCHIVE NAMES libz.a)
  if(TAMBERLOCK_RE2_ARCHIVE AND TAMBERLOCK_ZLIB_ARCHIVE)
    add_library(tamberlock_re2_archive INTERFACE)
    target_include_directories(tamberlock_re2_archive SYSTEM INTERFACE ${RE2_INCLUDE_DIRS})
    target_link_libraries(tamberlock_re2_archive INTERFACE ${TAMBERLOCK_RE2_ARCHIVE}
                          Threads::Threads)
    set(TAMBERLOCK_RE2_TARGET tamberlock_re2_archive)
    set(TAMBERLOCK_ZLIB_TARGET ${TAMBERLOCK_ZLIB_ARCHIVE})
    set(TAMBERLOCK_STATIC_RUNTIME ON)
  endif()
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
