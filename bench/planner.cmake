# The memory planner: a frame after each step of the context size (anchor: the same frame
# with nothing changed).
set(BENCH_DEPS_planner_bench murlo_app murlo_components kivo_ui kivo_raster)
