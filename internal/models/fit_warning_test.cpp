/*
 * Runs FitWarning over a table of made-up machines and models and compares the whole sentence, so
 * a change in wording, rounding or units shows up as well as a wrong decision. Small builders make
 * the model and the memory reading from the few figures a case varies. Cases that must stay silent
 * expect an empty text.
 */
#include "internal/models/fit_warning.h"

#include <gtest/gtest.h>

namespace murlo::models {
namespace {

using domain::CacheProfile;
using domain::MemoryDevice;
using domain::MemoryInfo;
using domain::Model;

constexpr int64_t kFitMiB = 1 << 20;
constexpr int64_t kFitGiB = int64_t{1} << 30;

Model Sized(int64_t size, int64_t max_context = 0, int64_t projector = 0) {
  Model m;
  m.Size = size;
  m.MaxContext = max_context;
  // A size of 0 leaves the optional empty instead of adding a projector of no size.
  if (projector) m.Projector = domain::ModelFile{"p.gguf", "", projector};
  return m;
}

// The device list stays empty, so only system memory can decide a case built with this.
MemoryInfo Ram(int64_t total) {
  MemoryInfo info;
  info.SystemTotal = total;
  return info;
}

MemoryInfo Gpu(const char* id, int64_t total) {
  MemoryInfo info;
  // System memory and the first device are far larger than the cards in the cases, so picking
  // either by mistake would silence an expected warning.
  info.SystemTotal = 64 * kFitGiB;
  info.Devices.push_back(MemoryDevice{"CPU", "host", 128 * kFitGiB, 0});
  info.Devices.push_back(MemoryDevice{id, "card", total, total});
  return info;
}

TEST(FitWarning, Sentences) {
  const CacheProfile none;
  const CacheProfile gemma{16384, 40960, 512, "x"};
  // Makes the floor of 512 visible: 512 tokens take 512 MiB, which with 1 GiB of weights leaves
  // 512 MiB of overhead in the expected 2.00 GiB. At 256 tokens the sum would be 1.75 GiB.
  const CacheProfile mib_per_token{kFitMiB, 0, 0, "x"};
  // 131072 bytes for each of 131072 tokens is 16 GiB; 4 GiB of weights and 0.5 GiB of overhead
  // complete the expected 20.50 GiB.
  const CacheProfile wide{131072, 0, 0, "x"};
  struct Case {
    const char* name;
    CacheProfile profile;
    int64_t ctx;
    const char* backend;
    Model model;
    MemoryInfo memory;
    const char* want;
  };
  // A 3 GiB model with a 1 GiB projector meets 3.5 GiB of memory three times: it warns on cpu and
  // cuda and stays silent on vulkan.
  const Case cases[] = {
      {"weights exceed the GPU", none, 4096, "vulkan", Sized(8 * kFitGiB), Gpu("Vulkan0", 6 * kFitGiB),
       "Won\u2019t fit fully on your GPU. Model weights need 8.00 GiB; your GPU has 6.00 GiB. "
       "Some layers must run on the CPU, which can make replies much slower. Loading can fail if "
       "RAM is also insufficient."},
      {"weights exceed RAM, projector counted on cpu", none, 4096, "cpu",
       Sized(3 * kFitGiB, 0, kFitGiB), Ram(3 * kFitGiB + 512 * kFitMiB),
       "Not enough RAM for this model. Weights need 4.00 GiB; this computer has 3.50 GiB. "
       "Loading may fail or use slow disk swapping."},
      {"projector counted on cuda", none, 4096, "cuda", Sized(3 * kFitGiB, 0, kFitGiB),
       Gpu("CUDA0", 3 * kFitGiB + 512 * kFitMiB),
       "Won\u2019t fit fully on your GPU. Model weights need 4.00 GiB; your GPU has 3.50 GiB. "
       "Some layers must run on the CPU, which can make replies much slower. Loading can fail if "
       "RAM is also insufficient."},
      {"projector not counted on vulkan", none, 4096, "vulkan", Sized(3 * kFitGiB, 0, kFitGiB),
       Gpu("Vulkan0", 3 * kFitGiB + 512 * kFitMiB), ""},
      {"cache and overhead exceed the GPU", gemma, 8192, "vulkan", Sized(4 * kFitGiB),
       Gpu("Vulkan0", 4 * kFitGiB + 512 * kFitMiB),
       "May exceed GPU memory at 8K context. Estimated need: 4.66 GiB; GPU capacity: 4.50 GiB. "
       "CPU spillover can make replies much slower. Try less context or a smaller model."},
      {"context capped at the model's maximum", wide, 200000, "cpu", Sized(4 * kFitGiB, 131072),
       Ram(8 * kFitGiB),
       "May exceed RAM at 128K context. Estimated need: 20.50 GiB; capacity: 8.00 GiB. Try less "
       "context or a smaller model."},
      {"context raised to 512", mib_per_token, 256, "metal", Sized(kFitGiB), Ram(kFitGiB + 512 * kFitMiB),
       "May exceed RAM at 512 context. Estimated need: 2.00 GiB; capacity: 1.50 GiB. Try less "
       "context or a smaller model."},
      {"weights equal to the capacity are no hard warning", none, 4096, "vulkan", Sized(4 * kFitGiB),
       Gpu("Vulkan0", 4 * kFitGiB), ""},
      {"nor is it a soft one without a profile", none, 131072, "cpu", Sized(kFitGiB), Ram(2 * kFitGiB), ""},
      {"everything fits", gemma, 8192, "vulkan", Sized(4 * kFitGiB), Gpu("Vulkan0", 8 * kFitGiB), ""},
      {"no matching device", none, 4096, "vulkan", Sized(8 * kFitGiB), Gpu("CUDA0", kFitGiB), ""},
      {"no RAM figure", none, 4096, "cpu", Sized(8 * kFitGiB), Ram(0), ""},
      {"no model size", gemma, 4096, "cpu", Sized(0), Ram(kFitGiB), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitWarning(c.profile, c.ctx, c.backend, c.model, c.memory), c.want);
  }
}

}  // namespace
}  // namespace murlo::models
