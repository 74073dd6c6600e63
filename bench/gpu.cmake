# The GPU compositor's builder on the chat frame; no anchor: absolute figures.
set(BENCH_DEPS_gpu_bench kivo_gpu)
