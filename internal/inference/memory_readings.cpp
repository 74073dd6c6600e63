/*
 * Builds a memory report from two sources: the operating system's figures for a process and the
 * machine, and the text the inference server writes to its log. serverMemory joins them: it takes
 * the system figures first, reads a bounded part of the log, and copies the parsed fields over. A
 * log that cannot be opened leaves just the system figures. Log lines are matched by pattern one
 * at a time, and amounts that cannot be parsed or do not fit are dropped or counted as zero
 * instead of failing the report.
 */
#include "internal/inference/memory_readings.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <re2/re2.h>

#include "base/os/files.h"
#include "base/os/memory.h"
#include "base/strconv.h"
#include "base/strings.h"

namespace murlo::inference {

namespace {

constexpr int64_t kMiB = 1048576;
// This is 2^30 - 1, so a total multiplied by kMiB stays below 2^50 and cannot overflow.
constexpr int64_t kMaxDeviceMiB = 1073741823;

// The log's own lines, compiled once and safe for concurrent use.
const RE2& BufferLine() {
  // The groups are device, kind, amount and unit. The amount pattern also lets through text such
  // as "1.2.3", which Buffer then rejects.
  static const RE2 re(
      R"(([A-Za-z0-9_:-]+)\s+(model|KV|compute|output) buffer size\s*=\s*([0-9.]+)\s*(KiB|MiB|GiB))");
  return re;
}
const RE2& OffloadLine() {
  static const RE2 re(R"(offloaded (\d+)/(\d+) layers to GPU)");
  return re;
}
const RE2& DeviceLine() {
  // The name is matched as briefly as possible but must be followed by the memory figures, so
  // "Card (x) (8192 MiB, 8000 MiB free)" gives the name "Card (x)".
  static const RE2 re(R"(-\s+([A-Za-z0-9_:-]+)\s+:\s+(.+?)\s+\((\d+) MiB,\s*(\d+) MiB free\))");
  return re;
}
const RE2& ContextLine() {
  static const RE2 re(R"(\bn_ctx_seq\s*=\s*(\d+))");
  return re;
}
// "initializing, n_slots = 1, n_ctx_slot = 2048": what a request may use. The server caps a
// slot at the model's training context, so this can be less than n_ctx_seq.
const RE2& SlotContextLine() {
  static const RE2 re(R"(\bn_ctx_slot\s*=\s*(\d+))");
  return re;
}

// The patterns allow digits of any length, so a number too large for 64 bits ends up here as 0.
int64_t ParseOrZero(std::string_view digits) {
  base::Result<int64_t> v = base::strconv::ParseInt(digits, 10, 64);
  return v.Ok() ? *v : 0;
}

std::string_view View(const re2::StringPiece& p) { return std::string_view(p.data(), p.size()); }

// The "CPU" prefix must be in capitals, while "host" counts anywhere and in any case: "CPU_Mapped"
// and "CUDA_Host" are both host memory.
bool IsHostDevice(std::string_view device) {
  if (device.substr(0, 3) == "CPU") return true;
  return base::strings::Contains(base::strings::ToLowerASCII(device), "host");
}

// The last blank-separated word of `text`: the log's source prefix before a buffer report.
std::string_view LastWord(std::string_view text) {
  std::vector<std::string_view> words = base::strings::Fields(text);
  return words.empty() ? std::string_view() : words.back();
}

// The buffer a buffer line reports, unless its amount is unusable or too large to count.
std::optional<domain::MemoryBuffer> Buffer(std::string_view device, std::string_view kind,
                                           std::string_view amount_text, std::string_view unit) {
  base::Result<double> amount = base::strconv::ParseFloat(amount_text, 64);
  if (!amount.Ok() || *amount < 0 || std::isinf(*amount)) return std::nullopt;
  // The pattern admits three units, so the last branch is GiB. For example, 12.5 MiB gives
  // 13107200 bytes.
  const double factor = unit == "KiB" ? 1024.0 : unit == "MiB" ? 1048576.0 : 1073741824.0;
  const double bytes = *amount * factor;
  // 2^63 itself no longer fits the count.
  if (!(bytes < 9223372036854775808.0)) return std::nullopt;
  return domain::MemoryBuffer{std::string(device), std::string(kind), static_cast<int64_t>(bytes),
                              IsHostDevice(device)};
}

}  // namespace

std::optional<domain::MemoryDevice> deviceReading(std::string id, std::string name,
                                                  std::string_view total_mib,
                                                  std::string_view free_mib) {
  const int64_t total = ParseOrZero(total_mib);
  const int64_t free = ParseOrZero(free_mib);
  // A total that did not parse is 0 and is refused here, as is a device with more free memory than
  // it has in all.
  if (total < 1 || total > kMaxDeviceMiB || free < 0 || free > total) return std::nullopt;
  return domain::MemoryDevice{std::move(id), std::move(name), total * kMiB, free * kMiB};
}

domain::MemoryInfo parseMemory(std::string_view log) {
  domain::MemoryInfo info;
  // Compute and output buffers are reported again whenever the server re-plans them: the
  // latest report of a source, device and kind replaces the earlier one in place.
  std::map<std::string, size_t> seen;
  // Kept apart until the end so that the slot's value wins whichever of the two lines comes first
  // in the log.
  int64_t slot_context = 0;
  size_t pos = 0;
  while (pos < log.size()) {
    size_t nl = log.find('\n', pos);
    size_t end = nl == std::string_view::npos ? log.size() : nl;
    std::string_view line = log.substr(pos, end - pos);
    // A line this long ends the parsing; what was read before it is still returned.
    if (line.size() >= kMemoryLogLine) break;
    pos = nl == std::string_view::npos ? log.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    // Entry 0 is the whole match and the groups follow, so the count passed to Match is one more
    // than the number of groups wanted.
    re2::StringPiece g[5];
    const re2::StringPiece text(line.data(), line.size());
    if (ContextLine().Match(text, 0, text.size(), RE2::UNANCHORED, g, 2)) {
      info.ContextSize = ParseOrZero(View(g[1]));
    }
    if (SlotContextLine().Match(text, 0, text.size(), RE2::UNANCHORED, g, 2)) {
      slot_context = ParseOrZero(View(g[1]));
    }
    if (DeviceLine().Match(text, 0, text.size(), RE2::UNANCHORED, g, 5) && View(g[1]) != "CPU") {
      if (auto d = deviceReading(std::string(View(g[1])), std::string(View(g[2])), View(g[3]),
                                 View(g[4]))) {
        info.Devices.push_back(std::move(*d));
      }
    }
    if (OffloadLine().Match(text, 0, text.size(), RE2::UNANCHORED, g, 3)) {
      info.GPULayers = ParseOrZero(View(g[1]));
      info.TotalLayers = ParseOrZero(View(g[2]));
      // "33/33" is known, while "0/0" or more offloaded layers than there are in total is not. A
      // later line replaces an earlier one.
      info.OffloadKnown = info.TotalLayers >= 1 && info.TotalLayers >= info.GPULayers;
    }
    if (BufferLine().Match(text, 0, text.size(), RE2::UNANCHORED, g, 5)) {
      std::optional<domain::MemoryBuffer> b = Buffer(View(g[1]), View(g[2]), View(g[3]), View(g[4]));
      if (!b) continue;
      // Model and KV reports are all kept, even for the same device, because they add up instead
      // of replacing one another.
      if (b->Kind == "model" || b->Kind == "KV") {
        info.Buffers.push_back(std::move(*b));
        continue;
      }
      // The match points into the same bytes as the line, so the difference is the length of the
      // text before it. "sched: CUDA0 compute buffer size = 10 MiB" gives the key
      // "sched:|CUDA0|compute".
      std::string_view before = line.substr(0, static_cast<size_t>(g[0].data() - line.data()));
      std::string key = std::string(LastWord(before)) + "|" + b->Device + "|" + b->Kind;
      // Stores the index the new buffer is about to get. It stays valid because buffers are only
      // appended or overwritten, never removed.
      auto [it, fresh] = seen.try_emplace(key, info.Buffers.size());
      if (fresh) {
        info.Buffers.push_back(std::move(*b));
      } else {
        info.Buffers[it->second] = std::move(*b);
      }
    }
  }
  if (slot_context > 0) info.ContextSize = slot_context;
  return info;
}

domain::MemoryInfo processMemory(int64_t pid) {
  domain::MemoryInfo info;
  // A pid of 0 skips the process figures, which systemMemory relies on. One beyond int would be
  // cut to a different process number by the cast.
  if (pid > 0 && pid <= std::numeric_limits<int>::max()) {
    base::os::ProcessMemoryInfo p = base::os::ProcessMemory(static_cast<int>(pid));
    constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
    if (p.ResidentKnown) {
      // Capped before the cast, as a larger unsigned value would turn negative.
      info.ResidentBytes = static_cast<int64_t>(std::min(p.ResidentBytes, kMax));
      info.ResidentKnown = true;
    }
    if (p.SwapKnown) {
      info.SwapBytes = static_cast<int64_t>(std::min(p.SwapBytes, kMax));
      info.SwapKnown = true;
    }
  }
  base::os::PhysicalMemoryInfo m = base::os::PhysicalMemory();
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  info.SystemTotal = static_cast<int64_t>(std::min(m.Total, kMax));
  info.SystemAvailable = static_cast<int64_t>(std::min(m.Available, kMax));
  return info;
}

domain::MemoryInfo systemMemory() { return processMemory(0); }

std::optional<std::string> readServerLog(std::string_view log_path) {
  base::Result<base::os::File> file = base::os::File::Open(log_path, base::os::File::kRead);
  if (!file.Ok()) return std::nullopt;
  std::string log;
  char buf[65536];
  while (log.size() < kMemoryLogLimit) {
    // Asking for no more than the remaining allowance keeps the log from growing past the limit.
    base::Result<size_t> n = file->Read(buf, std::min(sizeof buf, kMemoryLogLimit - log.size()));
    if (!n.Ok() || *n == 0) break;  // what was read so far still counts
    log.append(buf, *n);
  }
  return log;
}

domain::MemoryInfo serverMemory(int64_t pid, std::string_view log_path) {
  domain::MemoryInfo info = processMemory(pid);
  info.PID = pid;
  std::optional<std::string> log = readServerLog(log_path);
  if (!log) return info;
  domain::MemoryInfo parsed = parseMemory(*log);
  // Copied field by field, because assigning the whole parsed result would wipe the process and
  // system figures and the PID.
  info.Buffers = std::move(parsed.Buffers);
  info.GPULayers = parsed.GPULayers;
  info.TotalLayers = parsed.TotalLayers;
  info.OffloadKnown = parsed.OffloadKnown;
  info.ContextSize = parsed.ContextSize;
  info.Devices = std::move(parsed.Devices);
  return info;
}

}  // namespace murlo::inference
