set(BENCH_DEPS_i18n_bench kivo_i18n kivo_l10n dep::icu)
