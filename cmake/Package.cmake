# add_package(<target> [DEPS <targets>...] [PRIVATE_DEPS <targets>...] [TEST_DEPS <targets>...]
#             [SUBDIRS <folders>...] [NO_TESTS] [NO_UNITY] [LINUX_ONLY <reason>]
#             [LINUX_ONLY_TESTS <reason>] [RESOURCE_LOCK <name>] [GPU])
#
# Declares the package in the current folder: a static library of its *.cpp files (tests
# excluded) and, when *_test.cpp files exist, one GoogleTest program <target>_test registered
# with CTest. SUBDIRS adds the files of sub-folders that belong to the same package (base/os).
# Files ending in _windows.cpp are built only for Windows, files ending in _posix.cpp or
# _linux.cpp only elsewhere; that suffix is the only way platform code is selected.
# Headers are included from the repository root: #include "base/error.h".
# The library's files are compiled MURLO_LIBRARY_UNITY_BATCH at a time as one translation
# unit (the tests' MURLO_TEST_UNITY_BATCH), so what a file keeps in its unnamed namespace is
# named apart from what the other files of its package keep there. NO_UNITY compiles the
# library's files one by one in every build type, for a package whose code GCC makes slower as
# one unit.
#
# The Windows program leaves out every package that needs, directly or through other
# packages, a library that has no Windows build (cmake/DependenciesWindows.cmake), and every
# package declared LINUX_ONLY; a test program whose TEST_DEPS are missing, or that is declared
# LINUX_ONLY_TESTS, is left out alone. Each reason is listed when the build is configured.
# There each test program is one CTest test: starting a process under Wine costs a fifth of
# a second, too much to pay once per test case.
# RESOURCE_LOCK names a resource that the tests share with other test programs (the desktop
# of the Wine session: its clipboard, focus and foreground window): CTest never runs two
# programs holding the same lock at once.
# GPU: the Windows test program draws with Direct3D, which Wine offers only on a display; it
# runs through cmake/wine-gpu-run.sh, on a virtual display of its own.
set(MURLO_TEST_UNITY_BATCH 16 CACHE STRING "test files compiled as one translation unit (0: each alone)")
# Batching the libraries saves the test build half its compile time, but GCC optimises a batch
# less well than its files alone (the Markdown parser ran 10 % more instructions), so the
# program and the benchmarks, built in the other build types, compile each file alone.
if(CMAKE_BUILD_TYPE STREQUAL "Check")
  set(_library_batch 8)
else()
  set(_library_batch 0)
endif()
set(MURLO_LIBRARY_UNITY_BATCH ${_library_batch} CACHE STRING
    "library files compiled as one translation unit (0: each alone; default 8 in the Check build, else 0)")

function(add_package target)
  cmake_parse_arguments(PKG "NO_TESTS;NO_UNITY;GPU" "LINUX_ONLY;LINUX_ONLY_TESTS;RESOURCE_LOCK" "DEPS;PRIVATE_DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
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
    if(MURLO_LIBRARY_UNITY_BATCH AND NOT PKG_NO_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${MURLO_LIBRARY_UNITY_BATCH})
      # A file of the batch is an included file to GCC, which then warns about a type of the
      # file's own that holds one from its unnamed namespace, as it would in a header.
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-subobject-linkage>)
    endif()
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${PKG_DEPS} PRIVATE ${PKG_PRIVATE_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${PKG_DEPS} ${PKG_PRIVATE_DEPS})
  endif()
  if(_tests AND BUILD_TESTING AND NOT PKG_NO_TESTS)
    add_executable(${target}_test ${_tests})
    # The test files are compiled MURLO_TEST_UNITY_BATCH at a time as one translation unit, which
    # parses the headers they share once per batch: a third of the CPU of compiling them one by
    # one. 0 compiles each on its own.
    if(MURLO_TEST_UNITY_BATCH)
      set_target_properties(${target}_test PROPERTIES UNITY_BUILD ON
                            UNITY_BUILD_BATCH_SIZE ${MURLO_TEST_UNITY_BATCH})
    endif()
    target_link_libraries(${target}_test PRIVATE ${target} ${PKG_PRIVATE_DEPS} ${PKG_TEST_DEPS}
                          dep::gmock dep::gtest_main)
    target_compile_definitions(${target}_test PRIVATE
      TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}" TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT WIN32)
      set(_lock)
      if(PKG_RESOURCE_LOCK)
        set(_lock RESOURCE_LOCK ${PKG_RESOURCE_LOCK})
      endif()
      gtest_discover_tests(${target}_test
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 LABELS ${target} ${_lock})
    else()
      if(PKG_RESOURCE_LOCK)
        set_property(TARGET ${target}_test PROPERTY MURLO_RESOURCE_LOCK ${PKG_RESOURCE_LOCK})
      endif()
      if(PKG_GPU)
        set_property(TARGET ${target}_test PROPERTY CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/wine-gpu-run.sh)
      endif()
    endif()
  endif()
  if(WIN32)
    set_property(GLOBAL APPEND PROPERTY MURLO_PACKAGES ${target})
    if(PKG_LINUX_ONLY)
      set_property(TARGET ${target} PROPERTY MURLO_MISSING "${PKG_LINUX_ONLY}")
    endif()
    if(PKG_LINUX_ONLY_TESTS AND TARGET ${target}_test)
      set_property(TARGET ${target}_test PROPERTY MURLO_MISSING "${PKG_LINUX_ONLY_TESTS}")
    endif()
  endif()
endfunction()

# The reason `item` (a package, a dep:: library or a tool) cannot be built for Windows, or ""
# when it can: its own, or that of the first of its dependencies that cannot.
function(_murlo_missing_reason item out)
  set(${out} "" PARENT_SCOPE)
  if(NOT TARGET ${item})
    return()
  endif()
  get_target_property(_reason ${item} MURLO_MISSING)
  if(_reason)
    set(${out} "${_reason}" PARENT_SCOPE)
    return()
  endif()
  get_target_property(_type ${item} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${item} INTERFACE_LINK_LIBRARIES)
  else()
    get_target_property(_links ${item} LINK_LIBRARIES)
  endif()
  foreach(_link IN LISTS _links)
    if(TARGET ${_link})
      get_target_property(_r ${_link} MURLO_MISSING)
      if(_r)
        if(_link MATCHES "^dep::")
          set(_r "needs ${_link} (${_r})")
        else()
          set(_r "needs ${_link}")
        endif()
        set(${out} "${_r}" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

# Runs once every package is declared (the order of declaration does not follow the
# dependencies): marks the packages the Windows program cannot build, takes them out of the
# default build and registers the test programs of the others.
function(_murlo_finish_windows_packages)
  get_property(_packages GLOBAL PROPERTY MURLO_PACKAGES)
  get_property(_tools GLOBAL PROPERTY MURLO_TOOLS)
  set(_changed TRUE)
  while(_changed)
    set(_changed FALSE)
    foreach(_t IN LISTS _packages _tools)
      get_target_property(_known ${_t} MURLO_MISSING)
      if(_known)
        continue()
      endif()
      _murlo_missing_reason(${_t} _reason)
      if(_reason)
        set_property(TARGET ${_t} PROPERTY MURLO_MISSING "${_reason}")
        set(_changed TRUE)
      endif()
    endforeach()
  endwhile()
  set(_left_out "")
  foreach(_t IN LISTS _packages _tools)
    get_target_property(_reason ${_t} MURLO_MISSING)
    if(_reason)
      get_target_property(_type ${_t} TYPE)
      if(NOT _type STREQUAL "INTERFACE_LIBRARY")
        set_property(TARGET ${_t} PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
      if(TARGET ${_t}_test)
        set_property(TARGET ${_t}_test PROPERTY EXCLUDE_FROM_ALL TRUE)
      endif()
      list(APPEND _left_out "  ${_t}: ${_reason}")
    endif()
  endforeach()
  foreach(_t IN LISTS _packages)
    if(NOT TARGET ${_t}_test)
      continue()
    endif()
    get_target_property(_reason ${_t} MURLO_MISSING)
    if(NOT _reason)
      get_target_property(_reason ${_t}_test MURLO_MISSING)
      if(NOT _reason)
        _murlo_missing_reason(${_t}_test _reason)
      endif()
      if(_reason)
        set_property(TARGET ${_t}_test PROPERTY EXCLUDE_FROM_ALL TRUE)
        list(APPEND _left_out "  ${_t}_test: ${_reason}")
      endif()
    endif()
    if(NOT _reason)
      get_target_property(_dir ${_t}_test BINARY_DIR)
      add_test(NAME ${_t} COMMAND ${_t}_test WORKING_DIRECTORY ${_dir})
      set_tests_properties(${_t} PROPERTIES TIMEOUT 600 LABELS ${_t})
      get_target_property(_lock ${_t}_test MURLO_RESOURCE_LOCK)
      if(_lock)
        set_tests_properties(${_t} PROPERTIES RESOURCE_LOCK ${_lock})
      endif()
    endif()
  endforeach()
  if(_left_out)
    list(JOIN _left_out "\n" _text)
    message(STATUS "Left out of the Windows program:\n${_text}")
  endif()

  # Every executable of the project gets the manifest with the UTF-8 code page.
  set(_rc ${CMAKE_BINARY_DIR}/program-manifest.rc)
  file(WRITE ${_rc} "1 24 \"${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest\"\n")
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    foreach(_sub IN LISTS _subdirs)
      if(_sub MATCHES "^${PROJECT_SOURCE_DIR}/")
        list(APPEND _dirs ${_sub})
      endif()
    endforeach()
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t IN LISTS _targets)
      get_target_property(_type ${_t} TYPE)
      if(_type STREQUAL "EXECUTABLE")
        target_sources(${_t} PRIVATE ${_rc})
        # An executable outside the packages (the program itself, benchmarks) is left out
        # like a package when something it links cannot be built.
        get_target_property(_known ${_t} MURLO_MISSING)
        if(NOT _known AND NOT _t MATCHES "_test$")
          _murlo_missing_reason(${_t} _reason)
          if(_reason)
            set_property(TARGET ${_t} PROPERTY MURLO_MISSING "${_reason}")
            set_property(TARGET ${_t} PROPERTY EXCLUDE_FROM_ALL TRUE)
            message(STATUS "Left out of the Windows program: ${_t}: ${_reason}")
          endif()
        endif()
      endif()
    endforeach()
  endwhile()
endfunction()

if(WIN32)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _murlo_finish_windows_packages)
endif()

# add_tool(<target> SOURCES <files>... [DEPS <targets>...]): a helper executable, such as a
# test double started by tests as a child process.
function(add_tool target)
  cmake_parse_arguments(TOOL "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${TOOL_SOURCES})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${TOOL_DEPS})
  set_property(GLOBAL APPEND PROPERTY MURLO_TOOLS ${target})
endfunction()
