/*
 * Checks how parseMemory turns log text into a MemoryInfo. A realistic server log is read first
 * and checked field by field; then a table of short logs covers limits and odd lines, each result
 * compared whole with the expected one. The text is handed over in memory, so no process or log
 * file is involved.
 */
#include "internal/inference/memory_readings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murlo::inference {
namespace {

using domain::MemoryBuffer;
using domain::MemoryDevice;
using ::testing::ElementsAre;

// 64 bits wide, so that products such as 8176 * MiB, which is past the range of a 32-bit int, are
// computed without overflow.
constexpr int64_t MiB = 1048576;

// Lines as a server at log verbosity 4 writes them, with the log's time and level prefix.
constexpr std::string_view kServerLog =
    "0.00.010.000 I common_param:   - CPU     : AMD EPYC (24103 MiB, 24103 MiB free)\n"
    "0.00.010.001 I common_param:   - Vulkan0 : AMD Radeon RX 7600 (8176 MiB, 7900 MiB free)\n"
    "0.00.104.080 I load_tensors:   CPU_Mapped model buffer size =    15.94 MiB\n"
    "0.00.104.081 I load_tensors:      Vulkan0 model buffer size =  4096.00 MiB\r\n"
    "0.00.104.082 I load_tensors: offloaded 33/33 layers to GPU\n"
    "0.00.110.000 I llama_context: n_ctx_seq     = 2048\n"
    "0.00.110.001 I llama_context:        CPU  output buffer size =     0.24 MiB\n"
    "0.00.120.000 I llama_kv_cache:    Vulkan0 KV buffer size =   512.00 KiB\n"
    "0.00.130.000 I sched_reserve:    Vulkan0 compute buffer size =     3.00 MiB\n"
    "0.00.130.001 I sched_reserve: Vulkan_Host compute buffer size =     1.00 MiB\n"
    "0.00.130.002 I sched_reserve:    Vulkan0 compute buffer size =     5.00 MiB\n"
    "0.00.130.003 I sched_reserve:    Vulkan0 compute buffer size =     7.50 MiB\n"
    "0.00.130.004 I graph_reserve:    Vulkan0 compute buffer size =     2.00 MiB\n"
    "0.00.140.000 I llama_context: n_ctx_seq     = 4096\n";

TEST(ParseMemory, ServerLog) {
  domain::MemoryInfo info = parseMemory(kServerLog);
  // The CPU line has the same shape as the Vulkan0 line, yet it must not be counted as a device.
  EXPECT_THAT(info.Devices,
              ElementsAre(MemoryDevice{"Vulkan0", "AMD Radeon RX 7600", 8176 * MiB, 7900 * MiB}));
  // Sizes become whole bytes, the fraction cut off: 15.94 MiB is 16714301.44 bytes and gives
  // 16714301. Repeats replace an entry only when source, device and kind all match, and the entry
  // keeps its first place: sched_reserve's 7.50 MiB stands before Vulkan_Host, while
  // graph_reserve's 2.00 MiB is an entry of its own.
  EXPECT_THAT(info.Buffers,
              ElementsAre(MemoryBuffer{"CPU_Mapped", "model", int64_t(15.94 * MiB), true},
                          MemoryBuffer{"Vulkan0", "model", 4096 * MiB, false},
                          MemoryBuffer{"CPU", "output", int64_t(0.24 * MiB), true},
                          MemoryBuffer{"Vulkan0", "KV", 512 * 1024, false},
                          // Reported three times by one source: once, with the last size.
                          MemoryBuffer{"Vulkan0", "compute", int64_t(7.5 * MiB), false},
                          MemoryBuffer{"Vulkan_Host", "compute", MiB, true},
                          MemoryBuffer{"Vulkan0", "compute", 2 * MiB, false}));
  EXPECT_EQ(info.GPULayers, 33);
  EXPECT_EQ(info.TotalLayers, 33);
  EXPECT_TRUE(info.OffloadKnown);
  // The log gives n_ctx_seq twice, 2048 and then 4096; the later one counts.
  EXPECT_EQ(info.ContextSize, 4096);
  EXPECT_EQ(info.PID, 0);
  EXPECT_FALSE(info.ResidentKnown);
}

TEST(ParseMemory, EdgeCases) {
  struct Case {
    const char* name;
    std::string log;
    // Compared as a whole, so a case that wants {} also demands that no other field was set.
    domain::MemoryInfo want;
  };
  // The counts are kept even when they make no sense: 5/0 still gives 5 and 0, and only the flag
  // turns false.
  auto offload = [](int64_t gpu, int64_t total, bool known) {
    domain::MemoryInfo m;
    m.GPULayers = gpu;
    m.TotalLayers = total;
    m.OffloadKnown = known;
    return m;
  };
  auto buffers = [](std::vector<MemoryBuffer> b) {
    domain::MemoryInfo m;
    m.Buffers = std::move(b);
    return m;
  };
  auto devices = [](std::vector<MemoryDevice> d) {
    domain::MemoryInfo m;
    m.Devices = std::move(d);
    return m;
  };
  auto context = [](int64_t n) {
    domain::MemoryInfo m;
    m.ContextSize = n;
    return m;
  };
  // Exactly the limit, the shortest line that ends the reading.
  const std::string long_line(kMemoryLogLine, 'x');
  // The buffer limit is the range of int64_t: 8589934591 GiB is 2^63 - 2^30 bytes and fits, one
  // GiB more is 2^63 and does not. In the slot case n_ctx_slot = 2048 wins although an n_ctx_seq
  // line with 8192 follows it.
  const Case cases[] = {
      {"nothing offloaded", "load_tensors: offloaded 0/33 layers to GPU", offload(0, 33, true)},
      {"more offloaded than there are", "offloaded 5/0 layers to GPU", offload(5, 0, false)},
      {"largest countable buffer", "x: CUDA0 model buffer size = 8589934591 GiB",
       buffers({{"CUDA0", "model", INT64_C(9223372035781033984), false}})},
      {"buffer of 2^63 bytes ignored", "x: CUDA0 model buffer size = 8589934592 GiB", {}},
      {"unparsable amount ignored", "x: CUDA0 KV buffer size = 1.2.3 MiB", {}},
      {"host in any case", "x: Metal_HOST KV buffer size = 1 KiB",
       buffers({{"Metal_HOST", "KV", 1024, true}})},
      {"device figures out of range",
       "  - Vulkan0 : A (100 MiB, 200 MiB free)\n"
       "  - Vulkan1 : B (1073741824 MiB, 0 MiB free)\n"
       "  - Vulkan2 : C (0 MiB, 0 MiB free)\n"
       "  - Vulkan3 : D (99999999999999999999 MiB, 0 MiB free)\n"
       "  - Vulkan4 : E (1073741823 MiB, 1073741823 MiB free)",
       devices({{"Vulkan4", "E", 1073741823 * MiB, 1073741823 * MiB}})},
      // The server caps a slot at the model's training context after planning the sequence.
      {"slot capped below the sequence",
       "llama_context: n_ctx_seq     = 8192\n"
       "W llama_context: n_ctx_seq (8192) > n_ctx_train (2048) -- possible training context overflow\n"
       "srv    load_model: initializing, n_slots = 1, n_ctx_slot = 2048, kv_unified = 'false'\n"
       "llama_context: n_ctx_seq     = 8192\n",
       context(2048)},
      {"a too long line ends the reading",
       long_line + "\nllama_context: n_ctx_seq = 2048\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseMemory(c.log), c.want);
  }
  // One character below the limit, the long line is passed over and the line after it is still
  // read, here without any prefix or final newline.
  domain::MemoryInfo shorter = parseMemory(long_line.substr(1) + "\nn_ctx_seq = 2048");
  EXPECT_EQ(shorter.ContextSize, 2048);
}

}  // namespace
}  // namespace murlo::inference
