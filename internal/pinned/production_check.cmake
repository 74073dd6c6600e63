# Configures the project as a production build with pinned data that lacks two digests, and
# expects the configure to refuse, naming both. Run by ctest (cmake -P) with SOURCE (the
# project), DATA (the committed pinned data, the fixture's model), WORK (a scratch folder) and
# GENERATOR.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
file(READ ${DATA} _json)
set(_digest "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef")

# Every digest filled, except the first release asset's and the last model's last file's.
string(JSON _assets LENGTH "${_json}" release assets)
math(EXPR _last_asset "${_assets} - 1")
foreach(_i RANGE ${_last_asset})
  string(JSON _name MEMBER "${_json}" release assets ${_i})
  if(_i EQUAL 0)
    string(JSON _repo GET "${_json}" release repo)
    set(_first "${_repo}/${_name}")
    string(JSON _json SET "${_json}" release assets ${_name} "\"\"")
  else()
    string(JSON _json SET "${_json}" release assets ${_name} "\"${_digest}\"")
  endif()
endforeach()
string(JSON _models LENGTH "${_json}" models)
math(EXPR _last_model "${_models} - 1")
foreach(_m RANGE ${_last_model})
  string(JSON _files LENGTH "${_json}" models ${_m} files)
  math(EXPR _last_file "${_files} - 1")
  foreach(_f RANGE ${_last_file})
    string(JSON _name MEMBER "${_json}" models ${_m} files ${_f})
    if(_m EQUAL _last_model AND _f EQUAL _last_file)
      string(JSON _repo GET "${_json}" models ${_m} repo)
      set(_second "${_repo}/${_name}")
      string(JSON _json SET "${_json}" models ${_m} files ${_name} "\"\"")
    else()
      string(JSON _json SET "${_json}" models ${_m} files ${_name} "\"${_digest}\"")
    endif()
  endforeach()
endforeach()
set(_fixture ${WORK}/downloads.json)
file(WRITE ${_fixture} "${_json}")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G ${GENERATOR} -DMURLO_PRODUCTION=ON
          -DBUILD_TESTING=OFF -DMURLO_PINNED_DOWNLOADS=${_fixture}
  RESULT_VARIABLE _result OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
# CMake folds a long message at spaces, where depends on the length of the paths in it.
string(REGEX REPLACE "[ \t\r\n]+" " " _said "${_err}")
set(_want "A production build needs every download pinned, but ${_fixture} has no digest for "
          "${_first}, ${_second}. Fill it with tools/pin_downloads/pin_downloads.py.")
string(JOIN "" _want ${_want})
if(_result EQUAL 0)
  message(FATAL_ERROR "the production configure went through with unpinned downloads:\n${_out}${_err}")
endif()
string(FIND "${_said}" "${_want}" _at)
if(_at LESS 0)
  message(FATAL_ERROR "the production configure failed, but not with \"${_want}\":\n${_err}")
endif()
file(REMOVE_RECURSE ${WORK})
