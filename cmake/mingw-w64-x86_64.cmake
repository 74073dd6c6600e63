# Cross-compiles the Windows program (64-bit, posix thread model) with Debian's mingw-w64.
# The runtime is linked statically so that an executable needs no DLL of the compiler beside
# it; tests run under Wine through wine-run.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_tc x86_64-w64-mingw32)
# The -posix drivers by name: the plain alternative may point at the win32 thread model,
# which has no std::thread.
set(CMAKE_C_COMPILER   ${_tc}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_tc}-g++-posix)
set(CMAKE_RC_COMPILER  ${_tc}-windres)
# GNU ar and ld index these objects slowly (every COMDAT section of every inline function):
# on two cores a library took up to 17 s to archive and a test program 40-120 s to link, a
# third of the whole Windows build. llvm-ar and lld do the same work in about a second each,
# and the programs behave alike. scripts/setup-windows installs them; without them the GNU
# tools serve.
if(EXISTS /usr/bin/llvm-ar-14 AND EXISTS /usr/bin/llvm-ranlib-14)
  set(CMAKE_AR     /usr/bin/llvm-ar-14     CACHE FILEPATH "")
  set(CMAKE_RANLIB /usr/bin/llvm-ranlib-14 CACHE FILEPATH "")
else()
  set(CMAKE_AR     /usr/bin/${_tc}-ar      CACHE FILEPATH "")
  set(CMAKE_RANLIB /usr/bin/${_tc}-ranlib  CACHE FILEPATH "")
endif()
set(CMAKE_DLLTOOL /usr/bin/${_tc}-dlltool CACHE FILEPATH "")

# Libraries and headers come only from the mingw tree and the prefix of third-party libraries
# that scripts/setup-windows builds; /usr/include must never be searched (glibc headers).
set(MURLO_WINDOWS_DEPS "$ENV{MURLO_WINDOWS_DEPS}" CACHE PATH "prefix of the third-party libraries built for Windows")
if(NOT MURLO_WINDOWS_DEPS)
  # Where scripts/setup-windows puts them by default.
  if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
    set(MURLO_WINDOWS_DEPS "$ENV{XDG_CACHE_HOME}/murlo/windows-deps" CACHE PATH "" FORCE)
  else()
    set(MURLO_WINDOWS_DEPS "$ENV{HOME}/.cache/murlo/windows-deps" CACHE PATH "" FORCE)
  endif()
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_tc} ${MURLO_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# 8 MiB of stack for the main thread and, through winpthreads, for every other thread, as a
# Linux program has: Windows' default of 2 MiB overflows in deep recursion (nested JSON).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--stack,8388608")
# The driver's linker path is fixed when the compiler is built, so -fuse-ld=lld finds lld only
# under the name scripts/setup-windows links beside that path.
if(EXISTS /usr/bin/${_tc}-ld.lld)
  string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -fuse-ld=lld")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
