/*
 * Works out where a model's files are downloaded from and stored, sums the GPU memory a server
 * reported, picks the context sizes to offer, and fixes the JSON form of these records. The
 * address and path methods only build text from the record's fields and touch neither network nor
 * disk. GPUAllocationBytes adds its buffers through AddBytes, so an absurd reading stops at a
 * limit instead of wrapping. The tables at the end are shared and built on first use.
 */
#include "internal/domain/model.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

namespace murlo::domain {

namespace json = base::json;
using json::kOmitEmpty;

namespace {

// Assumed when a model's maximum is not known; it equals the largest preset in ContextSizes.
constexpr int64_t kDefaultMaxContext = 131072;

// With "data", "m1" and "a.gguf" this gives data/models/m1/a.gguf. Normalising works on the text
// alone and does not follow symbolic links.
std::string JoinPath(std::string_view data_dir, std::string_view id, std::string_view file) {
  std::filesystem::path p(data_dir);
  p /= "models";
  p /= id;
  // Appending an empty path would leave a trailing separator, so an empty file name yields the
  // plain model directory.
  if (!file.empty()) p /= file;
  return p.lexically_normal().string();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

std::string Model::URL(std::string_view hub) const { return FileURL(Filename, hub); }

// The parts are inserted as they are, without escaping, and the hub must come without a trailing
// slash. Repo "o/n", revision "r1" and file "m.gguf" give hub/o/n/resolve/r1/m.gguf.
std::string Model::FileURL(std::string_view filename, std::string_view hub) const {
  return fmt::format("{}/{}/resolve/{}/{}", hub, Repo, Revision, filename);
}

std::string Model::PageURL(std::string_view hub) const { return fmt::format("{}/{}", hub, Repo); }

std::string Model::Path(std::string_view data_dir) const {
  // An imported file's path is returned untouched, not normalised, and data_dir plays no part.
  if (!LocalPath.empty()) return LocalPath;
  return JoinPath(data_dir, ID, Filename);
}

// Without a projector the result is the model's directory, not an empty string, so a path from
// here does not prove that a projector exists; SupportsImages tells that.
std::string Model::ProjectorPath(std::string_view data_dir) const {
  return JoinPath(data_dir, ID, Projector ? std::string_view(Projector->Filename) : "");
}

// The parentheses are needed because + binds tighter than ?:. A model of 100 bytes with a
// projector of 20 gives 120.
int64_t Model::DownloadSize() const { return Size + (Projector ? Projector->Size : 0); }

// ---------------------------------------------------------------------------------------------
// Memory

int64_t AddBytes(int64_t a, int64_t b) {
  int64_t sum = 0;
  // The builtin reports overflow instead of running into undefined signed arithmetic. A sum can
  // only overflow when both numbers have the same sign, so the sign of b picks the limit: the
  // maximum plus 1 stays at the maximum.
  if (__builtin_add_overflow(a, b, &sum))
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  return sum;
}

std::optional<int64_t> MemoryInfo::GPUAllocationBytes(std::string_view backend) const {
  // An exact, lowercase match that answers before the buffers are looked at.
  if (backend == "cpu") return 0;
  int64_t sum = 0;
  bool any = false;
  for (const auto& b : Buffers) {
    // Host buffers are not GPU memory, and a negative size is no usable reading; neither counts as
    // evidence.
    if (b.Host || b.Bytes < 0) continue;
    sum = AddBytes(sum, b.Bytes);
    // Keeps a true sum of 0 apart from having found no device buffer at all.
    any = true;
  }
  if (any) return sum;
  // A server that offloaded no layer and reported only host buffers allocated nothing on the
  // GPU; without those facts the reading says nothing.
  if (OffloadKnown && GPULayers == 0 && !Buffers.empty()) return 0;
  // Means unknown, which callers must not treat as 0. With 20 layers offloaded but only host
  // buffers listed, for example, the reading contradicts itself and ends here.
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Context sizes

std::string ContextLabel(int64_t tokens) {
  // The lower bound keeps 0 from becoming "0K". So 8192 gives "8K", 1048576 gives "1024K", and
  // 1536 stays "1536".
  if (tokens >= 1024 && tokens % 1024 == 0) return fmt::format("{}K", tokens / 1024);
  return fmt::format("{}", tokens);
}

// A maximum of 40960 with a current value of 6000 gives 2048, 4096, 6000, 8192, 16384, 32768 and
// 40960. A maximum from 1 to 511 gives an empty list.
std::vector<int64_t> ContextSizes(int64_t max, int64_t current) {
  if (max <= 0) max = kDefaultMaxContext;
  if (max > kLargestContext) max = kLargestContext;
  std::vector<int64_t> sizes;
  for (int64_t s : {2048, 4096, 8192, 16384, 32768, 65536, 131072}) {
    if (s <= max) sizes.push_back(s);
  }
  // Captures the list by reference, so the check on current also sees a maximum just added and the
  // same size is not listed twice.
  auto has = [&](int64_t v) { return std::find(sizes.begin(), sizes.end(), v) != sizes.end(); };
  if (max >= kSmallestContext && !has(max)) sizes.push_back(max);
  // A current value above the maximum is dropped: 65536 is not offered to a model limited to
  // 32768.
  if (current >= kSmallestContext && current <= max && !has(current)) sizes.push_back(current);
  // Both extra values were appended at the end and may belong between the presets.
  std::sort(sizes.begin(), sizes.end());
  return sizes;
}

// ---------------------------------------------------------------------------------------------
// Field tables

const json::Table<ModelFile>& ModelFile::JSONFields() {
  static const auto table = json::Table<ModelFile>("domain.ModelFile")
                                .Field("Filename", &ModelFile::Filename)
                                .Field("SHA256", &ModelFile::SHA256)
                                .Field("Size", &ModelFile::Size);
  return table;
}

const json::Table<ModelCapabilities>& ModelCapabilities::JSONFields() {
  static const auto table = json::Table<ModelCapabilities>("domain.ModelCapabilities")
                                .Field("Video", &ModelCapabilities::Video)
                                .Field("Audio", &ModelCapabilities::Audio)
                                .Field("DocumentPages", &ModelCapabilities::DocumentPages);
  return table;
}

const json::Table<Model>& Model::JSONFields() {
  // The mix of capitalised and lowercase keys is part of the stored format, so evening it out
  // would change what is written. A MaxContext of 0 leaves no key and reads back as 0, which
  // ContextSizes takes as unknown.
  static const auto table = json::Table<Model>("domain.Model")
                                .Field("capabilities", &Model::Capabilities)
                                .Field("projector", &Model::Projector, kOmitEmpty)
                                .Field("ID", &Model::ID)
                                .Field("Name", &Model::Name)
                                .Field("Description", &Model::Description)
                                .Field("Repo", &Model::Repo)
                                .Field("Revision", &Model::Revision)
                                .Field("Filename", &Model::Filename)
                                .Field("SHA256", &Model::SHA256)
                                .Field("provider", &Model::Provider, kOmitEmpty)
                                .Field("quantization", &Model::Quantization, kOmitEmpty)
                                .Field("parameters_billions", &Model::ParametersBillions, kOmitEmpty)
                                .Field("max_context", &Model::MaxContext, kOmitEmpty)
                                .Field("Size", &Model::Size)
                                .Field("local_path", &Model::LocalPath, kOmitEmpty);
  return table;
}

const json::Table<MemoryDevice>& MemoryDevice::JSONFields() {
  static const auto table = json::Table<MemoryDevice>("domain.MemoryDevice")
                                .Field("ID", &MemoryDevice::ID)
                                .Field("Name", &MemoryDevice::Name)
                                .Field("TotalBytes", &MemoryDevice::TotalBytes)
                                .Field("FreeAtLoad", &MemoryDevice::FreeAtLoad);
  return table;
}

const json::Table<MemoryBuffer>& MemoryBuffer::JSONFields() {
  // Host is written even when false, since GPUAllocationBytes decides by it which buffers count.
  static const auto table = json::Table<MemoryBuffer>("domain.MemoryBuffer")
                                .Field("Device", &MemoryBuffer::Device)
                                .Field("Kind", &MemoryBuffer::Kind)
                                .Field("Bytes", &MemoryBuffer::Bytes)
                                .Field("Host", &MemoryBuffer::Host);
  return table;
}

const json::Table<MemoryInfo>& MemoryInfo::JSONFields() {
  // Nothing is omitted here. OffloadKnown in particular must be kept when false, because
  // GPUAllocationBytes believes a GPULayers of 0 only when that flag is set.
  static const auto table = json::Table<MemoryInfo>("domain.MemoryInfo")
                                .Field("PID", &MemoryInfo::PID)
                                .Field("Buffers", &MemoryInfo::Buffers)
                                .Field("GPULayers", &MemoryInfo::GPULayers)
                                .Field("TotalLayers", &MemoryInfo::TotalLayers)
                                .Field("OffloadKnown", &MemoryInfo::OffloadKnown)
                                .Field("ResidentBytes", &MemoryInfo::ResidentBytes)
                                .Field("SwapBytes", &MemoryInfo::SwapBytes)
                                .Field("ResidentKnown", &MemoryInfo::ResidentKnown)
                                .Field("SwapKnown", &MemoryInfo::SwapKnown)
                                .Field("SystemTotal", &MemoryInfo::SystemTotal)
                                .Field("SystemAvailable", &MemoryInfo::SystemAvailable)
                                .Field("ContextSize", &MemoryInfo::ContextSize)
                                .Field("Devices", &MemoryInfo::Devices);
  return table;
}

}  // namespace murlo::domain
