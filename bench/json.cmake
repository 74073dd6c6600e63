set(BENCH_DEPS_json_bench murlo_domain dep::json)
