# The Markdown parser (and the view streaming a long list) against the anchors cmark-gfm (with its extensions) and md4c, installed by
# scripts/setup --bench.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CMARK_GFM REQUIRED IMPORTED_TARGET libcmark-gfm)
find_library(CMARK_GFM_EXTENSIONS cmark-gfm-extensions REQUIRED)
pkg_check_modules(MD4C_HTML REQUIRED IMPORTED_TARGET md4c-html)
set(BENCH_DEPS_markdown_bench kivo_markdown kivo_ui kivo_markdown_parser ${CMARK_GFM_EXTENSIONS} PkgConfig::CMARK_GFM PkgConfig::MD4C_HTML)
