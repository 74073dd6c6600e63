/*
 * Pins the behaviour of the model value types: the addresses and paths derived from a model, its
 * exact JSON text, GPU memory totals, and the choice and labelling of context sizes. The model
 * tests start from one filled-in fixture and change single fields, so a failing expectation points
 * at one rule. JSON is compared as literal text, which makes key spelling, key order and omission
 * part of the contract. The memory and context tests run tables of inputs that concentrate on
 * boundaries.
 */
#include "internal/domain/model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace murlo::domain {
namespace {

namespace json = base::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The two digests use different letters and the two files different sizes, so mixing up model and
// projector shows in a comparison. LocalPath stays empty, which is what makes Path build a
// location under the data folder.
Model CatalogLike() {
  Model m;
  m.Capabilities = {true, false, true};
  m.Projector = ModelFile{"mmproj.gguf", std::string(64, 'b'), 1000000000};
  m.ID = "qwen35-4b";
  m.Name = "Qwen3.5 · 4B";
  m.Description = "d";
  m.Repo = "owner/repo";
  m.Revision = "rev1";
  m.Filename = "model.gguf";
  m.SHA256 = std::string(64, 'a');
  m.Provider = "Qwen";
  m.Quantization = "Q4_K_M";
  m.ParametersBillions = 4;
  m.MaxContext = 262144;
  m.Size = 3000000000;
  return m;
}

// Joins the parts with the platform's own separator, so the expected paths hold on Windows as well
// as on POSIX systems.
std::string P(std::initializer_list<const char*> parts) {
  std::filesystem::path p;
  for (const char* s : parts) p /= s;
  return p.lexically_normal().string();
}

TEST(Model, AddressesPathsAndSizes) {
  Model m = CatalogLike();
  EXPECT_EQ(m.URL(), "https://huggingface.co/owner/repo/resolve/rev1/model.gguf");
  // The second argument replaces only the scheme and host; the repository, revision and file name
  // follow as in the default address.
  EXPECT_EQ(m.FileURL(m.Projector->Filename, "http://127.0.0.1:9"),
            "http://127.0.0.1:9/owner/repo/resolve/rev1/mmproj.gguf");
  EXPECT_EQ(m.PageURL(), "https://huggingface.co/owner/repo");
  EXPECT_EQ(m.Path("/data"), P({"/data", "models", "qwen35-4b", "model.gguf"}));
  // The trailing slash on the data folder must not change the result.
  EXPECT_EQ(m.ProjectorPath("/data/"), P({"/data", "models", "qwen35-4b", "mmproj.gguf"}));
  // Model plus projector: 3000000000 + 1000000000, a sum that does not fit in 32 signed bits.
  EXPECT_EQ(m.DownloadSize(), 4000000000);
  EXPECT_TRUE(m.SupportsImages());

  // An imported file stays where it is; its projector still lives under the data folder.
  m.ID = "local-0123456789abcdef01234567";
  m.LocalPath = "/home/u/x.gguf";
  EXPECT_EQ(m.Path("/data"), "/home/u/x.gguf");
  EXPECT_EQ(m.ProjectorPath("/data"), P({"/data", "models", m.ID.c_str(), "mmproj.gguf"}));

  // Without a projector the path ends at the model's folder and the download size drops to the
  // model's 3000000000 bytes. Image support goes too although Capabilities is untouched, so it
  // depends on the projector.
  m.Projector.reset();
  EXPECT_EQ(m.ProjectorPath("/data"), P({"/data", "models", m.ID.c_str()}));
  EXPECT_EQ(m.DownloadSize(), 3000000000);
  EXPECT_FALSE(m.SupportsImages());
}

TEST(ModelJSON, KeysOrderAndOmission) {
  // The keys seen here are written even when empty; projector, provider, quantization,
  // parameters_billions, max_context and local_path appear only once they hold something.
  EXPECT_EQ(*json::Marshal(Model{}),
            R"({"capabilities":{"Video":false,"Audio":false,"DocumentPages":false},)"
            R"("ID":"","Name":"","Description":"","Repo":"","Revision":"","Filename":"","SHA256":"","Size":0})");
  Model m = CatalogLike();
  // The single backslash checks escaping: it has to come out doubled in the JSON text.
  m.LocalPath = "C:\\m.gguf";
  EXPECT_EQ(*json::Marshal(m),
            R"({"capabilities":{"Video":true,"Audio":false,"DocumentPages":true},)"
            R"("projector":{"Filename":"mmproj.gguf","SHA256":")" + std::string(64, 'b') +
                R"(","Size":1000000000},"ID":"qwen35-4b","Name":"Qwen3.5 · 4B","Description":"d",)"
                R"("Repo":"owner/repo","Revision":"rev1","Filename":"model.gguf","SHA256":")" +
                std::string(64, 'a') +
                R"(","provider":"Qwen","quantization":"Q4_K_M","parameters_billions":4,)"
                R"("max_context":262144,"Size":3000000000,"local_path":"C:\\m.gguf"})");
  Model back;
  ASSERT_TRUE(json::Unmarshal(*json::Marshal(m), back).Ok());
  EXPECT_EQ(back, m);
}

TEST(MemoryInfoJSON, NothingIsOmittedAndAbsentListsAreNull) {
  EXPECT_EQ(*json::Marshal(MemoryInfo{}),
            R"({"PID":0,"Buffers":null,"GPULayers":0,"TotalLayers":0,"OffloadKnown":false,)"
            R"("ResidentBytes":0,"SwapBytes":0,"ResidentKnown":false,"SwapKnown":false,)"
            R"("SystemTotal":0,"SystemAvailable":0,"ContextSize":0,"Devices":null})");
  // Only fragments are searched for here, because the full key order is already fixed by the empty
  // value above.
  MemoryInfo m;
  m.Buffers = {{"Vulkan0", "model", 5, false}};
  m.Devices = {{"Vulkan0", "Radeon", 8, 4}};
  std::string text = *json::Marshal(m);
  EXPECT_NE(text.find(R"("Buffers":[{"Device":"Vulkan0","Kind":"model","Bytes":5,"Host":false}])"),
            std::string::npos);
  EXPECT_NE(text.find(R"("Devices":[{"ID":"Vulkan0","Name":"Radeon","TotalBytes":8,"FreeAtLoad":4}])"),
            std::string::npos);
}

TEST(MemoryInfo, GPUAllocationBytes) {
  MemoryBuffer gpu{"Vulkan0", "model", 300, false};
  MemoryBuffer kv{"Vulkan0", "KV", 100, false};
  MemoryBuffer host{"CPU", "model", 1000, true};
  MemoryBuffer negative{"Vulkan0", "compute", -1, false};
  struct Case {
    const char* name;
    std::string backend;
    std::vector<MemoryBuffer> buffers;
    bool offload_known;
    int64_t gpu_layers;
    std::optional<int64_t> want;
  };
  // A result of 0 means known to use no device memory, while nullopt means it cannot be told.
  // Device buffers decide first: 300 + 100 gives 400, with the host's 1000 left out. With host
  // buffers alone, 0 needs OffloadKnown and no GPU layers. In the last row 300 plus the largest
  // int64_t stays at that maximum, and adding 100 more must not wrap it.
  const Case cases[] = {
      {"cpu whatever the buffers", "cpu", {gpu, kv}, false, 5, 0},
      {"device buffers summed", "vulkan", {gpu, host, kv}, false, 0, 400},
      {"zero-byte device buffer counts", "vulkan", {{"Vulkan0", "KV", 0, false}}, false, 0, 0},
      {"negative sizes ignored", "vulkan", {negative, gpu}, false, 0, 300},
      {"nothing offloaded, host only", "vulkan", {host}, true, 0, 0},
      {"host only, offload unknown", "vulkan", {host}, false, 0, std::nullopt},
      {"host only, layers offloaded", "vulkan", {host}, true, 3, std::nullopt},
      {"no buffers at all", "vulkan", {}, true, 0, std::nullopt},
      {"only a negative buffer", "cuda", {negative}, false, 0, std::nullopt},
      {"sizes no device has stop at the largest",
       "vulkan",
       {gpu, {"Vulkan0", "model", std::numeric_limits<int64_t>::max(), false}, kv},
       false,
       0,
       std::numeric_limits<int64_t>::max()},
  };
  for (const auto& c : cases) {
    MemoryInfo m;
    m.Buffers = c.buffers;
    m.OffloadKnown = c.offload_known;
    m.GPULayers = c.gpu_layers;
    EXPECT_EQ(m.GPUAllocationBytes(c.backend), c.want) << c.name;
  }
}

TEST(MemoryEstimate, TotalLeavesTheSeparateProjectorOut) {
  // 100 + 20 + 3 = 123; the 1000 is the projector's share and stays out.
  EXPECT_EQ((MemoryEstimate{100, 20, 3, 1000, true}).Total(), 123);
}

TEST(Context, Label) {
  // Only positive multiples of 1024 are shortened: 131072 / 1024 gives 128K, while 1536 is one and
  // a half times 1024 and stays in full.
  const std::pair<int64_t, const char*> cases[] = {
      {8192, "8K"}, {131072, "128K"}, {1024, "1K"},      {1536, "1536"},
      {1000, "1000"}, {0, "0"},       {-1024, "-1024"}, {1048576, "1024K"},
  };
  for (const auto& [tokens, want] : cases) EXPECT_EQ(ContextLabel(tokens), want) << tokens;
}

TEST(Context, Sizes) {
  // The first argument is the upper limit, the second a size to include. A limit of 0 or less
  // counts as unknown and gives this list.
  const std::vector<int64_t> standard = {2048, 4096, 8192, 16384, 32768, 65536, 131072};
  EXPECT_EQ(ContextSizes(0, 8192), standard);
  EXPECT_EQ(ContextSizes(-5, 0), standard);
  // The limit itself closes the list, and 6000 is sorted in between 4096 and 8192.
  EXPECT_THAT(ContextSizes(40000, 6000), ElementsAre(2048, 4096, 6000, 8192, 16384, 32768, 40000));
  // Limits are capped at 1048576, so the result is the seven standard sizes plus that cap.
  EXPECT_EQ(ContextSizes(2000000, 0).back(), 1048576);
  EXPECT_EQ(ContextSizes(2000000, 0).size(), 8u);
  // A limit below the smallest standard size leaves just the limit, and 4096 is dropped for
  // exceeding it. At 300 even the limit is too small to offer.
  EXPECT_THAT(ContextSizes(1000, 4096), ElementsAre(1000));
  EXPECT_THAT(ContextSizes(300, 0), IsEmpty());
  EXPECT_THAT(ContextSizes(4096, 511), ElementsAre(2048, 4096));  // below 512: never added
  EXPECT_THAT(ContextSizes(4096, 512), ElementsAre(512, 2048, 4096));
  EXPECT_THAT(ContextSizes(4096, 4096), ElementsAre(2048, 4096));  // no repeats
}

}  // namespace
}  // namespace murlo::domain
