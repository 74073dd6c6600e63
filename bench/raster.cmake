# The CPU rasteriser next to cairo (the anchor), which scripts/setup --bench installs.
pkg_check_modules(_pc_cairo_bench REQUIRED IMPORTED_TARGET cairo)
set(BENCH_DEPS_raster_bench kivo_raster kivo_glass PkgConfig::_pc_cairo_bench)
