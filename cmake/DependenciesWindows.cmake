# dep::<name> for the Windows program. A library comes from the mingw tree, from the prefix
# that scripts/setup-windows builds from Debian's source packages (MURLO_WINDOWS_DEPS), or is
# replaced by a facility of Windows itself:
#   curl    WinHTTP (with zlib for gzip bodies, as libcurl decodes them)
#   crypto  BCrypt (SHA-256 and random bytes), and Debian's mingw build of libgcrypt for the
#           Ed25519 signatures BCrypt lacks
# The prefix holds ICU, SQLite, libpng, libjpeg-turbo, libwebp, giflib, gumbo, RE2 and
# libarchive. A library with no Windows build is declared missing: packages that need it, directly or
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

# Static libraries are imported targets, so that each comes before the libraries it needs
# on the link line (a plain path is placed only once, wherever it first appears).
function(_static target path)
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${path} INTERFACE_LINK_LIBRARIES "${ARGN}")
endfunction()

# _dep_prefix_lib(<target> <library name> <what it needs>...): a library of the prefix.
function(_dep_prefix_lib target name)
  find_library(_lib_${name} NAMES lib${name}.a PATHS ${MURLO_WINDOWS_DEPS}/lib NO_DEFAULT_PATH)
  if(NOT _lib_${name})
    message(FATAL_ERROR "${name} for Windows is missing from ${MURLO_WINDOWS_DEPS}: run scripts/setup-windows")
  endif()
  _static(${target} ${_lib_${name}} ${ARGN})
  target_include_directories(${target} SYSTEM INTERFACE ${MURLO_WINDOWS_DEPS}/include)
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

find_library(ZLIB_LIB NAMES libz.a REQUIRED)
find_path(ZLIB_INCLUDE zlib.h REQUIRED)
_static(win::zlib ${ZLIB_LIB})
target_include_directories(win::zlib SYSTEM INTERFACE ${ZLIB_INCLUDE})
_dep(zlib win::zlib)

_dep_prefix_lib(win::icudata icudata)
_dep_prefix_lib(win::icuuc icuuc win::icudata advapi32)
_dep_prefix_lib(win::icui18n icui18n win::icuuc)
_dep(icu win::icui18n win::icuuc)
target_compile_definitions(dep::icu INTERFACE U_STATIC_IMPLEMENTATION)

_dep_prefix_lib(win::sqlite3 sqlite3)
_dep(sqlite3 win::sqlite3)

_dep(curl winhttp ws2_32 dep::zlib)
find_library(GPG_ERROR_LIB NAMES libgpg-error.a REQUIRED)
find_library(GCRYPT_LIB NAMES libgcrypt.a REQUIRED)
_static(win::gpg-error ${GPG_ERROR_LIB} ws2_32)
_static(win::gcrypt ${GCRYPT_LIB} win::gpg-error)
_dep(crypto bcrypt win::gcrypt)

_dep_prefix_lib(win::png png win::zlib)
_dep(png win::png)
_dep_prefix_lib(win::jpeg jpeg)
_dep(jpeg win::jpeg)
_dep_prefix_lib(win::webp webp Threads::Threads)
_dep(webp win::webp)
_dep_prefix_lib(win::gif gif)
_dep(gif win::gif)
_dep_prefix_lib(win::gumbo gumbo)
_dep(gumbo win::gumbo)
_dep_prefix_lib(win::re2 re2 Threads::Threads)
_dep(re2 win::re2)
_dep_prefix_lib(win::archive archive win::zlib bcrypt advapi32)
# The static library's declarations, not those of the DLL.
target_compile_definitions(win::archive INTERFACE LIBARCHIVE_STATIC)
_dep(archive win::archive)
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
