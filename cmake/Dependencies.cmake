# Third-party libraries under one naming scheme, dep::<name>, so that packages never depend
# on how a library was found (pkg-config, CMake config, or, in the Windows program, a
# platform facility in its place).
#
# The Windows program (cmake/mingw-w64-x86_64.cmake) takes its libraries from
# cmake/DependenciesWindows.cmake instead.
if(WIN32)
  include(DependenciesWindows)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(_dep name)
  add_library(dep::${name} INTERFACE IMPORTED GLOBAL)
  target_link_libraries(dep::${name} INTERFACE ${ARGN})
endfunction()

function(_dep_pkg name module)
  pkg_check_modules(_pc_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  _dep(${name} PkgConfig::_pc_${name})
endfunction()

_dep(threads Threads::Threads)

find_package(fmt REQUIRED)
_dep(fmt fmt::fmt)

# nlohmann-json is header-only
find_path(NLOHMANN_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
_dep(json)
target_include_directories(dep::json INTERFACE ${NLOHMANN_JSON_INCLUDE})

_dep_pkg(sqlite3 sqlite3)
_dep_pkg(curl libcurl)
_dep_pkg(re2 re2)
_dep_pkg(crypto libcrypto)
_dep_pkg(archive libarchive)
_dep_pkg(zlib zlib)
_dep_pkg(gumbo gumbo)
_dep_pkg(png libpng)
_dep_pkg(jpeg libjpeg)
_dep_pkg(webp libwebp)
_dep_pkg(icu "icu-uc;icu-i18n")
_dep_pkg(freetype freetype2)
_dep_pkg(harfbuzz harfbuzz)
_dep_pkg(fontconfig fontconfig)

find_library(GIF_LIBRARY gif REQUIRED)
find_path(GIF_INCLUDE gif_lib.h REQUIRED)
_dep(gif ${GIF_LIBRARY})
target_include_directories(dep::gif INTERFACE ${GIF_INCLUDE})

# test-only
find_package(GTest REQUIRED)
_dep(gtest GTest::gtest Threads::Threads)
_dep(gtest_main GTest::gtest_main Threads::Threads)
_dep(gmock GTest::gmock Threads::Threads)
# Debian builds cpp-httplib as a compiled library, not header-only: its pkg-config module
# gives the library and the feature macros the library was built with.
_dep_pkg(httplib cpp-httplib)
target_link_libraries(dep::httplib INTERFACE Threads::Threads)
