# Layout of a product-like tree and of a 100,000-row virtualised list scrolled frame by frame;
# no anchor: absolute figures (time and allocations per steady frame).
set(BENCH_DEPS_layout_bench kivo_ui)
