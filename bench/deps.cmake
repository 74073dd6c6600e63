# What each benchmark links: set(BENCH_DEPS_<name>_bench <targets>...).
