# add_package(<target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...]
#             [SUBDIRS <folders>...] [NO_TESTS])
#
# Declares the package in the current folder: a static library of its *.cpp files (tests
# excluded) and, when *_test.cpp files exist, one GoogleTest program <target>_test registered
# with CTest. SUBDIRS adds the files of sub-folders that belong to the same package (base/os).
# Files ending in _windows.cpp are built only for Windows, files ending in _posix.cpp or
# _linux.cpp only elsewhere; that suffix is the only way platform code is selected.
# Headers are included from the repository root: #include "base/error.h".
function(add_package target)
  cmake_parse_arguments(PKG "NO_TESTS" "" "DEPS;PRIVATE_DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
  set(_globs ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(_sub IN LISTS PKG_SUBDIRS)
    list(APPEND _globs ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${_sub}/*.c)
  endforeach()
  file(GLOB _sources CONFIGURE_DEPENDS ${_globs})
  if(WIN32)
    list(FILTER _sources EXCLUDE REGEX "_(posix|linux)(_test)?\\.(cpp|c)$")
  else()
    list(FILTER _sources EXCLUDE REGEX "_windows(_test)?\\.(cpp|c)$")
  endif()
  set(_tests ${_sources})
  list(FILTER _tests INCLUDE REGEX "_test\\.cpp$")
  list(FILTER _sources EXCLUDE REGEX "_test\\.cpp$")
  if(_sources)
    add_library(${target} STATIC ${_sources})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS} PRIVATE ${PKG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${PKG_DEPS} ${PKG_PRIVATE_DEPS})
  endif()
  if(_tests AND BUILD_TESTING AND NOT PKG_NO_TESTS)
    add_executable(${target}_test ${_tests})
    target_link_libraries(${target}_test PRIVATE ${target} ${PKG_PRIVATE_DEPS} ${PKG_TEST_DEPS}
                          dep::gmock dep::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
      TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    gtest_discover_tests(${target}_test
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 300 LABELS ${target})
  endif()
endfunction()

# add_tool(<target> SOURCES <files>... [DEPS <targets>...]): a helper executable, such as a
# test double started by tests as a child process.
function(add_tool target)
  cmake_parse_arguments(TOOL "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${TOOL_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${TOOL_DEPS})
endfunction()
