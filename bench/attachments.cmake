set(BENCH_DEPS_attachments_bench murlo_attachments dep::jpeg dep::webp)
