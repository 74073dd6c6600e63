set(BENCH_DEPS_web_bench murlo_web dep::gumbo)
