/*
 * Reads system memory first, then looks for GPU devices in two places in turn: the verified
 * server's own listing, and nvidia-smi when that listing yields none. Both outputs become devices
 * through deviceReading, which can turn an entry down. One deadline spans both child processes, so
 * a slow listing leaves less time for the second. A failed step is not reported: the memory
 * reading is returned without devices from it.
 */
#include "internal/inference/hardware.h"

#include <cstdlib>

#include <re2/re2.h>

#include "base/filepath.h"
#include "base/os/process.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "internal/inference/installer.h"
#include "internal/inference/memory_readings.h"
#include "internal/platform/backends.h"

namespace murlo::inference {

namespace strings = base::strings;

namespace {

// A line of the server's device listing: "  Vulkan0: NVIDIA GeForce (12282 MiB, 11500 MiB free)".
const RE2& DeviceListLine() {
  // (?m) lets ^ match at each line start, so other output around the listing is skipped. The lazy
  // name grows until the memory figures fit: "GPU (A) (8192 MiB, 8000 MiB free)" gives "GPU (A)",
  // 8192 and 8000.
  static const RE2 re(R"((?m)^\s*([A-Za-z0-9_:-]+):\s+(.+?)\s+\((\d+) MiB,\s*(\d+) MiB free\))");
  return re;
}

}  // namespace

std::vector<domain::MemoryDevice> parseHardwareDevices(std::string_view text) {
  std::vector<domain::MemoryDevice> devices;
  re2::StringPiece input(text.data(), text.size());
  std::string id, name, total, free;
  while (RE2::FindAndConsume(&input, DeviceListLine(), &id, &name, &total, &free)) {
    if (auto d = deviceReading(id, name, total, free)) devices.push_back(std::move(*d));
  }
  return devices;
}

std::vector<domain::MemoryDevice> parseNvidiaSmi(std::string_view output, std::string_view id) {
  std::vector<domain::MemoryDevice> devices;
  for (std::string_view line : strings::Split(strings::TrimSpace(output), "\n")) {
    std::vector<std::string_view> fields = strings::Split(line, ",");
    // A comma inside the GPU's name makes a fourth field, and the line is skipped.
    if (fields.size() != 3) continue;
    base::Result<int64_t> total = base::strconv::Atoi(strings::TrimSpace(fields[1]));
    base::Result<int64_t> free = base::strconv::Atoi(strings::TrimSpace(fields[2]));
    if (!total.Ok() || !free.Ok()) continue;
    // The same sanity rule as the server's listing, so that the byte counts cannot overflow.
    std::optional<domain::MemoryDevice> d =
        deviceReading(std::string(id), std::string(strings::TrimSpace(fields[0])),
                      strings::TrimSpace(fields[1]), strings::TrimSpace(fields[2]));
    if (d) devices.push_back(std::move(*d));
  }
  // Each reading carries the same `id`, so two GPUs could not be told apart.
  if (devices.size() != 1) devices.clear();
  return devices;
}

domain::MemoryInfo HardwareMemory(const base::Context& ctx, const Installer& engines,
                                  std::string_view backend) {
  base::Cancelable probe = base::WithTimeout(ctx, kHardwareProbeTimeout);
  // Cancels the probe's context on every return path.
  struct Release {
    base::CancelFunc cancel;
    ~Release() { cancel(); }
  } release{probe.cancel};

  domain::MemoryInfo info = systemMemory();
  if (backend == "cpu" || backend == "metal") return info;

  std::optional<std::string> server = engines.VerifiedServer(backend);
  if (server) {
    base::os::Command cmd;
    cmd.Args = {*server, "--list-devices"};
    cmd.Dir = base::filepath::Dir(*server);
    base::os::RunResult out = base::os::RunCombinedOutput(probe.ctx, cmd, std::chrono::milliseconds(0));
    if (out.Err.Ok()) {
      std::vector<domain::MemoryDevice> devices = parseHardwareDevices(out.Output);
      // A listing without an accepted device falls through to nvidia-smi.
      if (!devices.empty()) {
        info.Devices = std::move(devices);
        return info;
      }
    }
  }

  // nvidia-smi ignores this variable, so it could report a GPU that CUDA programs here cannot see.
  if (backend == "cuda") {
    const char* visible = std::getenv("CUDA_VISIBLE_DEVICES");
    if (visible && *visible) return info;
  }

  // Only the folders of PATH are searched: a program of that name in the working folder is
  // never run.
  base::Result<std::string> smi = base::os::LookPath("nvidia-smi");
  if (!smi.Ok()) return info;
  base::os::Command cmd;
  // These format options leave bare rows such as "GPU, 12282, 11500", which parseNvidiaSmi can
  // convert.
  cmd.Args = {*smi, "--query-gpu=name,memory.total,memory.free", "--format=csv,noheader,nounits"};
  base::os::RunResult out = base::os::RunOutput(probe.ctx, cmd, std::chrono::milliseconds(0));
  if (out.Err.Ok()) info.Devices = parseNvidiaSmi(out.Output, platform::PrimaryDevice(backend));
  return info;
}

}  // namespace murlo::inference
