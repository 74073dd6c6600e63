// The records of a model file and of a running inference server: catalogue and imported
// models, the identity of an engine, memory readings, the KV-cache geometry and the memory
// estimate; and the context sizes offered to the user. Model and MemoryInfo are stored inside
// the settings document, so their field tables are stored formats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "internal/pinned/pinned.h"

namespace murlo::domain {

// The secure base address of the model hub that catalogue models are downloaded from.
inline constexpr std::string_view kModelHubURL = pinned::kModelHub;
// The smallest and largest context sizes offered for a model or a benchmark.
inline constexpr int64_t kSmallestContext = 512;
inline constexpr int64_t kLargestContext = 1048576;

// One file of a model repository.
struct ModelFile {
  std::string Filename;
  std::string SHA256;  // 64 hex digits
  int64_t Size = 0;    // bytes

  bool operator==(const ModelFile&) const = default;
  static const base::json::Table<ModelFile>& JSONFields();
};

// Input kinds beyond text and images that the catalogue lists for a model.
struct ModelCapabilities {
  bool Video = false;
  bool Audio = false;
  bool DocumentPages = false;

  bool operator==(const ModelCapabilities&) const = default;
  static const base::json::Table<ModelCapabilities>& JSONFields();
};

// A catalogue model or a GGUF file imported by the user (LocalPath set).
struct Model {
  ModelCapabilities Capabilities;
  std::optional<ModelFile> Projector;  // the image projector that goes with the model
  std::string ID;
  std::string Name;
  std::string Description;
  std::string Repo;  // "owner/name" on the model hub
  std::string Revision;
  std::string Filename;
  std::string SHA256;
  std::string Provider;
  std::string Quantization;
  double ParametersBillions = 0;
  int64_t MaxContext = 0;  // tokens
  int64_t Size = 0;        // bytes
  std::string LocalPath;   // imported files only

  // Download address of the model file, and of a file of the same repository and revision.
  // The hub is a parameter so that downloads can be pointed at a host of one's own.
  std::string URL(std::string_view hub = kModelHubURL) const;
  std::string FileURL(std::string_view filename, std::string_view hub = kModelHubURL) const;
  // The repository's page on the hub.
  std::string PageURL(std::string_view hub = kModelHubURL) const;
  // Where the model file lives: LocalPath when set, else <data>/models/<ID>/<Filename>.
  std::string Path(std::string_view data_dir) const;
  // <data>/models/<ID>/<projector file>, for imported models too.
  std::string ProjectorPath(std::string_view data_dir) const;
  // Bytes to fetch: the file plus its projector.
  int64_t DownloadSize() const;
  bool SupportsImages() const { return Projector.has_value(); }

  bool operator==(const Model&) const = default;
  static const base::json::Table<Model>& JSONFields();
};

// Identity of one running inference server. Never stored.
struct EngineInfo {
  bool Ready = false;
  std::string ModelID;
  std::string Backend;
  std::string URL;  // http://127.0.0.1:<port>
  std::string LogPath;
  int64_t PID = 0;
  int64_t ContextSize = 0;  // tokens per request slot
  int64_t Parallel = 0;     // request slots
  bool HasProjector = false;
  bool ProjectorCPU = false;

  bool operator==(const EngineInfo&) const = default;
};

// A compute device and its memory, as the server names it ("Vulkan0").
struct MemoryDevice {
  std::string ID;
  std::string Name;
  int64_t TotalBytes = 0;
  int64_t FreeAtLoad = 0;

  bool operator==(const MemoryDevice&) const = default;
  static const base::json::Table<MemoryDevice>& JSONFields();
};

// A buffer the server reported in its log.
struct MemoryBuffer {
  std::string Device;
  std::string Kind;  // "model", "KV", ...
  int64_t Bytes = 0;
  bool Host = false;  // lives in host memory

  bool operator==(const MemoryBuffer&) const = default;
  static const base::json::Table<MemoryBuffer>& JSONFields();
};

// a + b for byte counts, held at the largest (or, adding a negative count, the smallest)
// value instead of overflowing: a reading no machine could give still adds up to a number.
int64_t AddBytes(int64_t a, int64_t b);

// A memory picture of one server process and of the machine.
struct MemoryInfo {
  int64_t PID = 0;
  std::vector<MemoryBuffer> Buffers;
  int64_t GPULayers = 0;
  int64_t TotalLayers = 0;
  bool OffloadKnown = false;
  int64_t ResidentBytes = 0;
  int64_t SwapBytes = 0;
  bool ResidentKnown = false;
  bool SwapKnown = false;
  int64_t SystemTotal = 0;
  int64_t SystemAvailable = 0;
  int64_t ContextSize = 0;
  std::vector<MemoryDevice> Devices;

  // Bytes the server allocated on the GPU for this backend, or nullopt when the reading does
  // not tell. The CPU backend allocates nothing there.
  std::optional<int64_t> GPUAllocationBytes(std::string_view backend) const;

  bool operator==(const MemoryInfo&) const = default;
  static const base::json::Table<MemoryInfo>& JSONFields();
};

// A model's KV-cache geometry. Never stored.
struct CacheProfile {
  int64_t FullBytesPerToken = 0;
  int64_t SlidingBytesPerToken = 0;
  int64_t SlidingWindow = 0;
  std::string Source;  // shown to the user

  bool operator==(const CacheProfile&) const = default;
};

// The memory a model needs at one context size, in bytes. Never stored.
struct MemoryEstimate {
  int64_t WeightBytes = 0;
  int64_t KVCacheBytes = 0;
  int64_t OverheadBytes = 0;
  int64_t ProjectorBytes = 0;  // kept apart from device memory; not part of Total
  bool Valid = false;

  int64_t Total() const { return WeightBytes + KVCacheBytes + OverheadBytes; }

  bool operator==(const MemoryEstimate&) const = default;
};

// "8K" for multiples of 1024 from 1024 up, else the plain number.
std::string ContextLabel(int64_t tokens);

// The context sizes a picker offers for a model of this maximum, keeping the current value.
std::vector<int64_t> ContextSizes(int64_t max, int64_t current);

}  // namespace murlo::domain
