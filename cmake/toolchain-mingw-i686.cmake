# Cross-compiles for 32-bit Windows (i686) with mingw-w64 and runs what it
# builds under wine.
#
# The -posix compiler variants carry the C++ thread library that GoogleTest and
# the test support need; the library code itself uses Win32 threads only, and
# uses none of the C++ runtime's pieces that bring that library along
# (docs/windows.md): the DLLs' image check refuses its imports.
# Everything is linked with a static runtime, so the DLL and the test programs
# need no compiler DLLs at run time.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(TAVRIX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRIX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRIX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRIX_MINGW_TRIPLET}-windres)
set(CMAKE_DLLTOOL ${TAVRIX_MINGW_TRIPLET}-dlltool)
set(CMAKE_OBJDUMP ${TAVRIX_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${TAVRIX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(TAVRIX_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${TAVRIX_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${TAVRIX_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${TAVRIX_STATIC_RUNTIME}")

# What it builds runs under wine (TAVRIX_WINE_PREFIX, cmake/TavrixOptions.cmake).
