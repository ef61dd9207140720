# Warnings are errors in the project's own code only; third-party headers are
# included as system headers so their warnings never break the build.
add_library(tamberlock_warnings INTERFACE)
if(MSVC)
  target_compile_options(tamberlock_warnings INTERFACE /W4 /WX /permissive-)
else()
  target_compile_options(tamberlock_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual -Wnull-dereference
    -Werror)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own string
    # concatenation (a known false positive); it says nothing about our code.
    target_compile_options(tamberlock_warnings INTERFACE -Wno-restrict)
  endif()
endif()
