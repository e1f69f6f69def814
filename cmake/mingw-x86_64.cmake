# Cross-building for x86_64 Windows with Debian's mingw-w64 -posix compilers (std::thread and
# std::mutex need them). Programs and the DLL take the C and C++ runtimes statically, so that
# they import only Windows' own DLLs; tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QUVIRA_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${QUVIRA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUVIRA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QUVIRA_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUVIRA_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

# Debian runs 64-bit programs with wine64 itself (the wine script prefers the 32-bit loader).
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
