# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread
# model, for std::thread and std::mutex):
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
# The libraries that Debian does not ship for mingw (expat, ICU, GoogleTest,
# Qt) come from scripts/windows-deps, whose prefix the environment variable
# SOLVANE_WINDOWS_DEPS names (scripts/windows-test sets it).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SOLVANE_MINGW_TRIPLET x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SOLVANE_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SOLVANE_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SOLVANE_MINGW_TRIPLET}-windres)
set(CMAKE_AR /usr/bin/${SOLVANE_MINGW_TRIPLET}-gcc-ar-posix)
set(CMAKE_RANLIB /usr/bin/${SOLVANE_MINGW_TRIPLET}-gcc-ranlib-posix)

set(CMAKE_FIND_ROOT_PATH /usr/${SOLVANE_MINGW_TRIPLET})
if(DEFINED ENV{SOLVANE_WINDOWS_DEPS})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{SOLVANE_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The folders of the mingw runtime DLLs (libstdc++, libgcc, winpthread) that
# programs linked with shared Qt load: for running them under Wine and for
# shipping them beside the programs.
set(SOLVANE_MINGW_RUNTIME_DIRS /usr/lib/gcc/${SOLVANE_MINGW_TRIPLET}/12-posix
                               /usr/${SOLVANE_MINGW_TRIPLET}/lib)
