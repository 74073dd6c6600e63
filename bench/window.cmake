# The product window: process start to snapshot (anchor: -version), an idle window's frames
# and wake-ups; runs the murlo program it is built with.
set(BENCH_DEPS_window_bench murlo_app kivo kivo_ui)
set(BENCH_DEFS_window_bench MURLO_EXE="$<TARGET_FILE:murlo>")
set(BENCH_NEEDS_window_bench murlo)
