# SVG documents next to librsvg with cairo (the reference), which scripts/setup --bench installs.
pkg_check_modules(_pc_rsvg_bench REQUIRED IMPORTED_TARGET librsvg-2.0)
set(BENCH_DEPS_svg_bench kivo_svg PkgConfig::_pc_rsvg_bench)
