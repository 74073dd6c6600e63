# murlo_embed_files(<target> NAMESPACE <ns> FUNCTION <name> FOLDER <folder> HEADER <header>)
#
# Builds every file under <folder> into <target>: a source generated when the build is
# configured defines `std::span<const embeddedFile> <ns>::<name>()`, the files sorted by their
# path relative to <folder> ("lucide/check.svg"), each with its bytes. <header> declares the
# function and the record `embeddedFile { std::string_view path, data; }`. Adding, removing or
# changing a file under the folder reconfigures the build. The table is constexpr, so it is in
# place before any dynamic initialiser (an icon variable, say) reads it.
function(murlo_embed_files target)
  cmake_parse_arguments(EMB "" "NAMESPACE;FUNCTION;FOLDER;HEADER" "" ${ARGN})
  file(GLOB_RECURSE _files CONFIGURE_DEPENDS RELATIVE "${EMB_FOLDER}" "${EMB_FOLDER}/*")
  list(SORT _files)
  foreach(_f IN LISTS _files)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${EMB_FOLDER}/${_f}")
  endforeach()
  file(RELATIVE_PATH _rel "${PROJECT_SOURCE_DIR}" "${EMB_FOLDER}")
  set(_src "// Generated when the build is configured from the files under ${_rel}; do not edit.\n")
  # The data's names are the function's own, so that two sets can share a translation unit.
  string(APPEND _src "#include \"${EMB_HEADER}\"\n\nnamespace ${EMB_NAMESPACE} {\nnamespace {\nnamespace ${EMB_FUNCTION}Data {\n\n")
  set(_table "")
  set(_i 0)
  foreach(_f IN LISTS _files)
    file(READ "${EMB_FOLDER}/${_f}" _hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
    # A terminating zero keeps the array valid for an empty file; it is not part of the data.
    string(APPEND _src "constexpr char kFile${_i}[] = {${_bytes}0};\n")
    string(APPEND _table "    {\"${_f}\", {kFile${_i}, sizeof(kFile${_i}) - 1}},\n")
    math(EXPR _i "${_i} + 1")
  endforeach()
  string(APPEND _src "\nconstexpr embeddedFile kFiles[] = {\n${_table}};\n\n}  // namespace ${EMB_FUNCTION}Data\n}  // namespace\n\n")
  string(APPEND _src "std::span<const embeddedFile> ${EMB_FUNCTION}() { return ${EMB_FUNCTION}Data::kFiles; }\n\n}  // namespace ${EMB_NAMESPACE}\n")
  set(_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${EMB_FUNCTION}.cpp")
  # Written only when the text changes, so that a reconfiguration rebuilds nothing needlessly.
  file(WRITE "${_out}.new" "${_src}")
  configure_file("${_out}.new" "${_out}" COPYONLY)
  target_sources(${target} PRIVATE "${_out}")
endfunction()
