# dep::<name> for the Windows program. A library comes from the mingw tree, from the prefix
# that scripts/setup-windows builds from Debian's source packages (MURLO_WINDOWS_DEPS), or is
# replaced by a facility of Windows itself:
#   curl    WinHTTP (with zlib for gzip bodies, as libcurl decodes them)
#   crypto  BCrypt (SHA-256 and random bytes)
# A library with no Windows build yet is declared missing: packages that need it, directly or
# through another package, are left out of the Windows program and their tests are not run
# (cmake/Package.cmake lists them when the build is configured). freetype, harfbuzz and
# fontconfig make up the Linux text engine and are missing by design: DirectWrite takes
# their place.
find_package(Threads REQUIRED)

function(_dep name)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE ${ARGN})
endfunction()

function(_dep_missing name reason)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  set_property(TARGET dep::${name} PROPERTY MURLO_MISSING "${reason}")
endfunction()

function(_dep_prefix_lib var name)
  find_library(${var} NAMES ${name} PATHS ${MURLO_WINDOWS_DEPS}/lib NO_DEFAULT_PATH)
  if(NOT ${var})
    message(FATAL_ERROR "${name} for Windows is missing from ${MURLO_WINDOWS_DEPS}: run scripts/setup-windows")
  endif()
endfunction()

_dep(threads Threads::Threads)

# Header-only libraries of the host, seen through a folder that holds only them: adding
# /usr/include itself would bring glibc's headers into the Windows build.
set(_hdrs ${CMAKE_BINARY_DIR}/windows-include)
file(MAKE_DIRECTORY ${_hdrs})
foreach(_h fmt nlohmann)
  file(CREATE_LINK /usr/include/${_h} ${_hdrs}/${_h} SYMBOLIC)
endforeach()

_dep(fmt)
target_include_directories(dep::fmt SYSTEM INTERFACE ${_hdrs})
target_compile_definitions(dep::fmt INTERFACE FMT_HEADER_ONLY)
_dep(json)
target_include_directories(dep::json SYSTEM INTERFACE ${_hdrs})

_dep_prefix_lib(ICU_I18N icui18n)
_dep_prefix_lib(ICU_UC icuuc)
_dep_prefix_lib(ICU_DATA icudata)
_dep(icu ${ICU_I18N} ${ICU_UC} ${ICU_DATA} advapi32)
target_include_directories(dep::icu SYSTEM INTERFACE ${MURLO_WINDOWS_DEPS}/include)
target_compile_definitions(dep::icu INTERFACE U_STATIC_IMPLEMENTATION)

_dep_prefix_lib(SQLITE3_LIB sqlite3)
_dep(sqlite3 ${SQLITE3_LIB})
target_include_directories(dep::sqlite3 SYSTEM INTERFACE ${MURLO_WINDOWS_DEPS}/include)

find_library(ZLIB_LIB NAMES libz.a z REQUIRED)
find_path(ZLIB_INCLUDE zlib.h REQUIRED)
_dep(zlib ${ZLIB_LIB})
target_include_directories(dep::zlib SYSTEM INTERFACE ${ZLIB_INCLUDE})

_dep(curl winhttp ws2_32 dep::zlib)
_dep(crypto bcrypt)

_dep_missing(re2 "no Windows build of RE2 yet")
_dep_missing(archive "no Windows build of libarchive yet")
_dep_missing(gumbo "no Windows build of gumbo yet")
_dep_missing(png "no Windows build of libpng yet")
_dep_missing(jpeg "no Windows build of libjpeg yet")
_dep_missing(webp "no Windows build of libwebp yet")
_dep_missing(gif "no Windows build of giflib yet")
_dep_missing(freetype "Linux text engine (DirectWrite on Windows)")
_dep_missing(harfbuzz "Linux text engine (DirectWrite on Windows)")
_dep_missing(fontconfig "Linux text engine (DirectWrite on Windows)")

# test-only: GoogleTest from Debian's sources, built with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
_dep(gtest gtest Threads::Threads)
_dep(gtest_main gtest_main Threads::Threads)
_dep(gmock gmock Threads::Threads)
# cpp-httplib as the single header (the loopback servers of the tests).
_dep(httplib ws2_32 Threads::Threads)
target_include_directories(dep::httplib SYSTEM INTERFACE ${MURLO_WINDOWS_DEPS}/include)
