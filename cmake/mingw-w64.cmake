# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 toolchain, the
# variant with POSIX threads (std::thread and friends need it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAMBERLOCK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAMBERLOCK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAMBERLOCK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAMBERLOCK_MINGW_TRIPLET}-windres)

# Libraries built by scripts/build-mingw-deps.sh live in build/mingw-deps.
get_filename_component(_tmbr_repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/${TAMBERLOCK_MINGW_TRIPLET} "${_tmbr_repo}/build/mingw-deps")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: no MinGW runtime DLLs to ship beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
