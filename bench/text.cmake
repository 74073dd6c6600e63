# The text system next to HarfBuzz shaping the same text with the same font (the floor for
# shaping), and the rope next to std::string inserts.
set(BENCH_DEPS_text_bench kivo_text kivo_rope dep::harfbuzz)
