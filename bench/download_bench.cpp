// Files from outside, on a real disk over loopback:
//   - a 2 GiB download, fresh and resumed from 50 %, by the Downloader (transfer, flush and
//     SHA-256 verification of the whole file) next to `curl -o` of the same address from the
//     same file host (and, for the resumed one, also next to `curl -C - -o`);
//   - the SHA-256 verification of 2 GiB next to `sha256sum`;
//   - the extraction of a 120 MB tar.gz of 400 entries next to `bsdtar -xf`;
//   - the metadata reads of a GGUF header with a 262,144-entry vocabulary in front of 1 GiB of
//     tensor data (the bytes read are counted: the tensor data must stay unread).
// Inputs are generated in a temporary folder that is removed at exit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "internal/download/downloader.h"
#include "internal/inference/archive.h"
#include "internal/models/cache_profile.h"
#include "internal/models/gguf.h"
#include "testing/archive/archive_writer.h"
#include "testing/filehost/filehost.h"
#include "testing/gguf/gguf_writer.h"

namespace {

namespace os = base::os;
using base::filepath::Join;

constexpr int64_t kBigSize = int64_t{2} << 30;
constexpr int kArchiveEntries = 400;
constexpr size_t kArchiveEntryBytes = 300 * 1000;  // 400 × 300 kB = 120 MB, incompressible
constexpr size_t kVocabulary = 262144;
constexpr int64_t kTensorBytes = int64_t{1} << 30;

void Check(const base::Status& s, const char* what) {
  if (!s.Ok()) base::Fatal(fmt::format("{}: {}", what, s.Err().Text()));
}

// Random bytes that neither compress nor repeat within a block.
std::string RandomBytes(std::mt19937_64& rng, size_t n) {
  std::string out(n, '\0');
  for (size_t i = 0; i + 8 <= n; i += 8) {
    uint64_t v = rng();
    std::memcpy(out.data() + i, &v, 8);
  }
  return out;
}

void Run(const std::vector<std::string>& args) {
  os::Command cmd;
  cmd.Args = args;
  os::RunResult r = os::RunCombinedOutput({}, cmd, std::chrono::milliseconds(0));
  if (!r.Err.Ok()) base::Fatal(fmt::format("{}: {}: {}", args[0], r.Err.Err().Text(), r.Output));
}

// The inputs, made once per run.
struct Inputs {
  std::string dir;
  std::string big;           // 2 GiB file
  std::string big_sha;
  std::string archive;       // 120 MB tar.gz
  std::string gguf;          // metadata + 1 GiB tensor data
  testing_support::FileHost host;

  Inputs() {
    dir = *os::MkdirTemp(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp", "download-bench-");
    std::mt19937_64 rng(42);

    // 2 GiB in 64 MiB blocks, each block different.
    big = Join({dir, "big.bin"});
    {
      os::File f = *os::File::Open(big, os::File::kWrite | os::File::kCreate | os::File::kTruncate);
      std::string block = RandomBytes(rng, 64 << 20);
      for (int64_t at = 0; at < kBigSize; at += block.size()) {
        block[0] = static_cast<char>(at >> 26);
        Check(f.Write(block), "write big file");
      }
      Check(f.Close(), "close big file");
    }
    os::Command sum;
    sum.Args = {"sha256sum", big};
    big_sha = os::RunOutput({}, sum, std::chrono::milliseconds(0)).Output.substr(0, 64);
    host.ServeFile("/big.bin", big);

    std::vector<testing_support::ArchiveEntry> entries;
    for (int i = 0; i < kArchiveEntries; ++i) {
      std::string name = fmt::format("llama-b11669/{}/lib{:03}.so", i % 20, i);
      entries.push_back(testing_support::FileEntry(name, RandomBytes(rng, kArchiveEntryBytes), 0755));
    }
    archive = Join({dir, "engine.tar.gz"});
    Check(testing_support::WriteArchive(archive, entries), "write archive");

    // A vocabulary as large as the largest catalogue models have, then the tensor data.
    std::vector<std::string> tokens;
    tokens.reserve(kVocabulary);
    for (size_t i = 0; i < kVocabulary; ++i) tokens.push_back(fmt::format("tok{}", i * 2654435761u % 1000003));
    std::vector<uint64_t> scores(kVocabulary), types(kVocabulary, 1);
    testing_support::GGUFWriter w(3, 400);
    w.String("general.architecture", "gemma3")
        .String("general.name", "bench")
        .U32("gemma3.context_length", 131072)
        .U32("gemma3.block_count", 48)
        .U32("gemma3.embedding_length", 3840)
        .U32("gemma3.attention.head_count", 16)
        .U32("gemma3.attention.head_count_kv", 8)
        .U32("gemma3.attention.key_length", 256)
        .U32("gemma3.attention.value_length", 256)
        .U32("gemma3.attention.sliding_window", 1024)
        .String("tokenizer.ggml.model", "llama")
        .StringArray("tokenizer.ggml.tokens", tokens)
        .Array("tokenizer.ggml.scores", 6, scores)
        .Array("tokenizer.ggml.token_type", 5, types);
    gguf = Join({dir, "model.gguf"});
    {
      os::File f = *os::File::Open(gguf, os::File::kWrite | os::File::kCreate | os::File::kTruncate);
      Check(f.Write(w.Bytes()), "write gguf");
      std::string zeros(64 << 20, '\0');
      for (int64_t at = 0; at < kTensorBytes; at += zeros.size()) Check(f.Write(zeros), "write tensors");
      Check(f.Close(), "close gguf");
    }
  }
  ~Inputs() { (void)os::RemoveAll(dir); }
};

Inputs& In() {
  static Inputs inputs;
  return inputs;
}

// A half of the big file as a part file (or as curl's partial output).
void WriteHalf(const std::string& path) {
  os::File in = *os::File::Open(In().big, os::File::kRead);
  os::File out = *os::File::Open(path, os::File::kWrite | os::File::kCreate | os::File::kTruncate);
  std::vector<char> buf(8 << 20);
  for (int64_t left = kBigSize / 2; left > 0;) {
    size_t n = *in.Read(buf.data(), std::min<int64_t>(left, buf.size()));
    Check(out.Write(std::string_view(buf.data(), n)), "write half");
    left -= n;
  }
  // A part file waiting for a resume was written long ago: it is on disk, not in the cache.
  Check(out.Sync(), "sync half");
  Check(out.Close(), "close half");
}

void SetBytes(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_Download(benchmark::State& state) {
  const bool resume = state.range(0) == 1;
  const std::string dest = Join({In().dir, "got.bin"});
  murlo::download::Downloader d = murlo::download::NewDownloader();
  for (auto _ : state) {
    state.PauseTiming();
    (void)os::Remove(dest);
    (void)os::Remove(dest + ".part");
    if (resume) WriteHalf(dest + ".part");
    state.ResumeTiming();
    Check(d.Download({}, In().host.URL("/big.bin"), dest, In().big_sha, kBigSize, nullptr), "download");
  }
  SetBytes(state, resume ? kBigSize / 2 : kBigSize);
  (void)os::Remove(dest);
}
BENCHMARK(BM_Download)->Arg(0)->Arg(1)->ArgNames({"resume"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
  const bool resume = state.range(0) == 1;
  const std::string dest = Join({In().dir, "curl.bin"});
  for (auto _ : state) {
    state.PauseTiming();
    (void)os::Remove(dest);
    if (resume) WriteHalf(dest);
    state.ResumeTiming();
    if (resume) {
      Run({"curl", "-sf", "-C", "-", "-o", dest, In().host.URL("/big.bin")});
    } else {
      Run({"curl", "-sf", "-o", dest, In().host.URL("/big.bin")});
    }
  }
  SetBytes(state, resume ? kBigSize / 2 : kBigSize);
  (void)os::Remove(dest);
}
BENCHMARK(BM_CurlDownload)->Arg(0)->Arg(1)->ArgNames({"resume"})->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Verify(benchmark::State& state) {
  for (auto _ : state) Check(murlo::download::verifyFile({}, In().big, In().big_sha), "verify");
  SetBytes(state, kBigSize);
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Sha256sum(benchmark::State& state) {
  for (auto _ : state) Run({"sha256sum", In().big});
  SetBytes(state, kBigSize);
}
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Extract(benchmark::State& state) {
  const std::string out = Join({In().dir, "extract"});
  for (auto _ : state) {
    state.PauseTiming();
    (void)os::RemoveAll(out);
    Check(os::MkdirAll(out, 0700), "mkdir");
    state.ResumeTiming();
    Check(murlo::inference::extractArchive({}, In().archive, out), "extract");
  }
  (void)os::RemoveAll(out);
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_Bsdtar(benchmark::State& state) {
  const std::string out = Join({In().dir, "bsdtar"});
  for (auto _ : state) {
    state.PauseTiming();
    (void)os::RemoveAll(out);
    Check(os::MkdirAll(out, 0700), "mkdir");
    state.ResumeTiming();
    Run({"bsdtar", "-xf", In().archive, "-C", out});
  }
  (void)os::RemoveAll(out);
}
BENCHMARK(BM_Bsdtar)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The trained context stops at its key; the cache profile reads every entry, skipping the
// vocabulary. Both report how far into the file they read.
void BM_GGUFContextLimit(benchmark::State& state) {
  uint64_t read = 0;
  for (auto _ : state) {
    murlo::models::GGUFReader r = *murlo::models::GGUFReader::Open(In().gguf);
    base::Result<int64_t> ctx = murlo::models::readContextLimit(r);
    if (!ctx.Ok() || *ctx != 131072) base::Fatal("context limit");
    read = r.Offset();
  }
  state.counters["bytes_read"] = static_cast<double>(read);
}
BENCHMARK(BM_GGUFContextLimit)->Unit(benchmark::kMicrosecond);

void BM_GGUFCacheProfile(benchmark::State& state) {
  uint64_t read = 0;
  uint64_t size = os::Stat(In().gguf)->Size;
  for (auto _ : state) {
    murlo::models::GGUFReader r = *murlo::models::GGUFReader::Open(In().gguf);
    base::Result<murlo::domain::CacheProfile> p = murlo::models::readCacheProfile(r);
    if (!p.Ok()) base::Fatal(p.Err().Text());
    read = r.Offset();
  }
  if (read + kTensorBytes > size) base::Fatal("the metadata read reached the tensor data");
  state.counters["bytes_read"] = static_cast<double>(read);
  state.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_GGUFCacheProfile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
