# Long replies (reply_bench.cpp): the first picture of a saved chat with one long reply (murlo
# -snapshot) and the wheel steps through it, each case run by the probe in a process of its
# own; with REPLY_BEFORE set, also by another tree's programs (its probe built from this
# source).
add_executable(reply_probe ${CMAKE_CURRENT_SOURCE_DIR}/reply_probe.cpp)
target_include_directories(reply_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(reply_probe PRIVATE murlo_app murlo_storage kivo kivo_ui)
set(BENCH_DEPS_reply_bench base)
set(BENCH_DEFS_reply_bench MURLO_EXE="$<TARGET_FILE:murlo>" REPLY_PROBE_EXE="$<TARGET_FILE:reply_probe>")
set(BENCH_NEEDS_reply_bench murlo reply_probe)
