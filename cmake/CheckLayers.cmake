cmake_policy(SET CMP0057 NEW)  # IN_LIST
# Fails the build when a source under src/ includes one of our headers from a
# layer it may not use. Run in script mode:
#   cmake -DSOURCE_DIR=<src> -DSTAMP=<file> -P cmake/CheckLayers.cmake
# Every folder names the folders whose headers it may include (its own is
# always allowed). "core" is the top of src/core alone: console, locations,
# update check. The layers are drawn in src/CMakeLists.txt and described in
# docs/architecture.md.
set(allowed_base "")
set(allowed_platform base)
set(allowed_platform/posix base platform)
set(allowed_platform/windows base platform)
set(allowed_core base platform)
set(allowed_core/diff "")
set(allowed_core/selection base platform core)
set(allowed_core/store base platform core core/selection)
set(allowed_core/compare base platform core core/selection core/store core/diff)
set(allowed_core/export base platform core)
set(allowed_commands base platform core core/selection core/store core/compare core/diff
    core/export)
set(allowed_. base platform core core/selection core/store core/compare core/diff core/export
    commands)

file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*.h ${SOURCE_DIR}/*.cpp)
set(violations "")
foreach(source IN LISTS sources)
  get_filename_component(folder ${source} DIRECTORY)
  if(folder STREQUAL "")
    set(folder .)
  endif()
  if(NOT DEFINED allowed_${folder})
    list(APPEND violations "${source}: folder ${folder} has no place in the layers")
    continue()
  endif()
  set(allowed ${allowed_${folder}} ${folder})
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
    get_filename_component(header_folder ${header} DIRECTORY)
    if(header_folder STREQUAL "")
      list(APPEND violations "${source}: \"${header}\" must be included by its path below src/")
    elseif(NOT header_folder IN_LIST allowed)
      list(APPEND violations "${source}: ${folder} may not include ${header}")
    endif()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "includes against the layers:\n  ${text}")
endif()
file(TOUCH ${STAMP})
