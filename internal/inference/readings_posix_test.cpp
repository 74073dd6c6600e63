// The readings that run programs: a fake server's device listing and a fake nvidia-smi,
// written as shell scripts.
#include <stdlib.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "base/os/files.h"
#include "base/os/process.h"
#include "base/sha256.h"
#include "internal/inference/hardware.h"
#include "internal/inference/installer.h"
#include "internal/inference/memory_readings.h"
#include "testing/temp_dir.h"

namespace murlo::inference {
namespace {

using domain::MemoryDevice;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int64_t kMiB = 1048576;

// A real child process supplies the working set, while the log is written by the test itself:
// serverMemory joins the two by its arguments alone.
TEST(ServerMemory, ProcessLogAndMachine) {
  testing_support::TempDir tmp;
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("llama-server.log"),
                                        "llama_kv_cache: Vulkan0 KV buffer size = 2.00 MiB\n"
                                        "llama_context: n_ctx_seq     = 4096\n")
                  .Ok());
  // The sleep only has to outlive both readings. No ASSERT stands between its start and the Kill
  // below, so a failed check cannot leave it running.
  base::os::Command sleep;
  sleep.Args = {"sleep", "30"};
  base::Result<base::os::Process> child = base::os::Process::Start(sleep);
  ASSERT_TRUE(child.Ok()) << child.Err().Text();

  domain::MemoryInfo info = serverMemory(child->Pid(), tmp.Join("llama-server.log"));
  EXPECT_EQ(info.PID, child->Pid());
  EXPECT_TRUE(info.ResidentKnown);
  // The amounts differ from machine to machine, so the test can only ask that they are above zero.
  EXPECT_GT(info.ResidentBytes, 0);
  EXPECT_GT(info.SystemTotal, 0);
  EXPECT_GT(info.SystemAvailable, 0);
  EXPECT_EQ(info.ContextSize, 4096);
  EXPECT_EQ(info.Buffers.size(), 1u);

  // A log that cannot be opened leaves the log's fields empty; the rest is still measured.
  domain::MemoryInfo no_log = serverMemory(child->Pid(), tmp.Join("missing.log"));
  EXPECT_TRUE(no_log.ResidentKnown);
  EXPECT_THAT(no_log.Buffers, IsEmpty());
  EXPECT_EQ(no_log.ContextSize, 0);
  // Killed only after the second reading, which needs a live process too. If the kill fails, the
  // test ends here instead of waiting for the sleep to run out.
  ASSERT_TRUE(child->Kill().Ok());
  (void)child->Wait();

  domain::MemoryInfo machine = systemMemory();
  EXPECT_EQ(machine.PID, 0);
  EXPECT_FALSE(machine.ResidentKnown);
  EXPECT_GT(machine.SystemTotal, 0);
}

// A line holds name, total and free in MiB. A device comes back only when exactly one line is
// sane, since with two GPUs there is no telling which one is meant.
TEST(ParseNvidiaSmi, ExactlyOneSaneGPU) {
  struct Case {
    const char* name;
    const char* output;
    std::vector<MemoryDevice> want;
  };
  // Insane lines are dropped before the count: B with [N/A] figures goes, which leaves A as the
  // single GPU. A total of 1073741824 MiB is one above the largest accepted, and a fourth field
  // spoils its line.
  const Case cases[] = {
      {"one GPU", "NVIDIA GeForce RTX 4090, 24564, 23012\r\n",
       {{"CUDA0", "NVIDIA GeForce RTX 4090", 24564 * kMiB, 23012 * kMiB}}},
      {"two GPUs", "A, 8192, 8000\nB, 8192, 8000\n", {}},
      {"one sane of two lines", "A, 8192, 8000\nB, [N/A], [N/A]\n",
       {{"CUDA0", "A", 8192 * kMiB, 8000 * kMiB}}},
      {"free above total", "A, 100, 200", {}},
      {"no total", "A, 0, 0", {}},
      {"total too large to count in bytes", "A, 1073741824, 0", {}},
      {"total beyond 64 bits", "A, 99999999999999999999, 0", {}},
      {"extra field", "A, 8192, 8000, 1", {}},
      {"nothing", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output carries no device id, so the caller passes the one the result should have.
    EXPECT_EQ(parseNvidiaSmi(c.output, "CUDA0"), c.want);
  }
}

// Gives each test a private data folder and a bin folder at the front of PATH, where shell scripts
// play the server and nvidia-smi. The scripts leave marker files, so a test can tell which program
// ran and not only what was read.
class HardwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* path = getenv("PATH");
    // Copied at once, because the setenv below may invalidate the pointer getenv returned.
    saved_path_ = path ? path : "";
    const char* cuda = getenv("CUDA_VISIBLE_DEVICES");
    if (cuda) saved_cuda_ = cuda;
    // Cleared so that a value from the developer's shell cannot switch nvidia-smi off in the
    // tests.
    unsetenv("CUDA_VISIBLE_DEVICES");
    ASSERT_TRUE(base::os::MkdirAll(bin_, 0700).Ok());
    // The old PATH stays behind bin_ because scripts need ordinary tools such as sleep. A test
    // that plants no fake may therefore reach a real nvidia-smi.
    setenv("PATH", (bin_ + ":" + saved_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    if (saved_cuda_) setenv("CUDA_VISIBLE_DEVICES", saved_cuda_->c_str(), 1);
  }

  // An ASSERT that fails in here leaves only this helper; the calling test goes on.
  void Script(const std::string& path, const std::string& body) {
    ASSERT_TRUE(base::os::MkdirAll(std::filesystem::path(path).parent_path().string(), 0700).Ok());
    ASSERT_TRUE(base::os::WriteFileAtomic(path, "#!/bin/sh\n" + body, 0755).Ok());
  }
  // A fake nvidia-smi first on PATH that records that it ran.
  void NvidiaSmi(const std::string& csv) {
    // The marker is written before the arguments are checked, so a run with a wrong query counts
    // as a run too. The csv becomes a printf format: tests write \\n to get a line break, and a
    // percent sign would be taken as a conversion.
    Script(bin_ + "/nvidia-smi",
           "echo ran >> '" + tmp_.Join("smi-ran") + "'\n"
           "[ \"$1 $2\" = '--query-gpu=name,memory.total,memory.free "
           "--format=csv,noheader,nounits' ] || exit 2\n"
           "printf '" + csv + "'\n");
  }
  // A fake server build for `backend`, answering --list-devices in its own folder; stamped
  // as the installer stamps a verified install unless `stamp` says otherwise.
  void Server(const std::string& backend, const std::string& listing,
              std::optional<std::string> stamp = std::nullopt) {
    std::string dir = engineInstallDir(data_, backend) + "/build/bin";
    // Both paths go through pwd -P, so a temporary folder reached by a symbolic link still
    // compares equal. Any other argument or working folder exits with 2 and lists nothing.
    std::string body = "echo ran >> '" + tmp_.Join("server-ran") + "'\n"
                       "[ \"$1\" = --list-devices ] && [ \"$(pwd -P)\" = \"$(cd '" + dir +
                       "' && pwd -P)\" ] || exit 2\nprintf '" + listing + "'\n";
    Script(dir + "/llama-server", body);
    // Must come after Script, since the stamp holds the digest of the executable as it is on disk.
    Stamp(backend, stamp);
  }
  std::string Executable(const std::string& backend) {
    return engineInstallDir(data_, backend) + "/build/bin/llama-server";
  }
  // Stamps the install as the installer does, or with `stamp`.
  void Stamp(const std::string& backend, std::optional<std::string> stamp = std::nullopt) {
    std::string digest = base::SHA256Hex(*base::os::ReadFile(Executable(backend)));
    ASSERT_TRUE(base::os::WriteFileAtomic(engineInstallDir(data_, backend) + "/" + std::string(kInstallStamp),
                                          stamp.value_or(engines_.Engines["linux/amd64/" + backend].SHA256 +
                                                         "\nfile " + digest + " build/bin/llama-server"))
                    .Ok());
  }
  // The markers lie in tmp_, outside data_, so they survive RemoveAll(data_) and last for the
  // whole test: a check that nothing ran has to precede any step that runs the program.
  bool SmiRan() { return base::os::Stat(tmp_.Join("smi-ran")).Ok(); }
  bool ServerRan() { return base::os::Stat(tmp_.Join("server-ran")).Ok(); }
  domain::MemoryInfo Probe(std::string_view backend, const base::Context& ctx = base::Background()) {
    return HardwareMemory(ctx, engines_, backend);
  }

  // The order of these fields matters: data_ and bin_ are built from tmp_, and engines_ from
  // data_.
  testing_support::TempDir tmp_;
  std::string data_ = tmp_.Join("data");
  std::string bin_ = tmp_.Join("bin");
  std::string saved_path_;
  // Empty when the variable was not set, which differs from being set to an empty string.
  std::optional<std::string> saved_cuda_;
  // Pinned archives of our own for the backends the tests install.
  Installer engines_ = [this] {
    Installer in = NewInstaller(data_);
    // Fixed, so that the keys below and in Stamp match on whatever machine the tests run.
    in.OS = "linux";
    in.Arch = "amd64";
    in.Engines = {{"linux/amd64/vulkan", {"vulkan.tar.gz", std::string(64, 'a'), 1}},
                  {"linux/amd64/cuda", {"cuda.tar.gz", std::string(64, 'b'), 1}},
                  {"linux/amd64/cpu", {"cpu.tar.gz", std::string(64, 'c'), 1}}};
    in.Runtimes.clear();
    return in;
  }();
};

// Both fakes would report a GPU, so an empty list shows that neither was used for the cpu backend.
TEST_F(HardwareTest, CPUReadsOnlySystemMemory) {
  NvidiaSmi("GPU, 8192, 8000\\n");
  Server("cpu", "  Vulkan0: GPU (8192 MiB, 8000 MiB free)\\n");
  domain::MemoryInfo info = Probe("cpu");
  EXPECT_GT(info.SystemTotal, 0);
  EXPECT_THAT(info.Devices, IsEmpty());
  EXPECT_FALSE(SmiRan());
}

TEST_F(HardwareTest, ServerDeviceListingComesFirst) {
  // Named differently from the server's GPU, so the result tells which source it came from.
  NvidiaSmi("Other, 4096, 4000\\n");
  Server("vulkan",
         "Available devices:\\n"
         "  Vulkan0: AMD Radeon RX 7600 (12282 MiB, 11500 MiB free)\\n"
         "  Vulkan1: Broken (100 MiB, 200 MiB free)\\n");
  domain::MemoryInfo info = Probe("vulkan");
  // Vulkan1 claims more free than total memory and is dropped; the one sane device left is enough
  // to keep nvidia-smi from being asked.
  EXPECT_THAT(info.Devices,
              ElementsAre(MemoryDevice{"Vulkan0", "AMD Radeon RX 7600", 12282 * kMiB, 11500 * kMiB}));
  EXPECT_FALSE(SmiRan());
  EXPECT_EQ(info.PID, 0);
  EXPECT_GT(info.SystemTotal, 0);
}

// Only a server that the installer verified is ever run: one without a stamp, with a stamp of
// other archives, or changed since it was stamped (as a legacy folder or anyone else could
// have left it) is not.
TEST_F(HardwareTest, UnverifiedServerIsNeverRun) {
  const std::string listing = "  Vulkan0: GPU (8192 MiB, 8000 MiB free)\\n";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"no stamp",
       [&] {
         Server("vulkan", listing);
         ASSERT_TRUE(base::os::Remove(engineInstallDir(data_, "vulkan") + "/" + std::string(kInstallStamp)).Ok());
       }},
      {"stamp of other archives", [&] { Server("vulkan", listing, std::string(64, 'f') + "\n" + std::string(64, '0')); }},
      {"executable changed after stamping",
       [&] {
         Server("vulkan", listing);
         std::string exe = Executable("vulkan");
         // The added shell comment changes the digest but not what the script does, so only the
         // comparison with the stamp can keep it from running.
         ASSERT_TRUE(base::os::WriteFileAtomic(exe, *base::os::ReadFile(exe) + "# changed\n", 0755).Ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(base::os::RemoveAll(data_).Ok());
    c.plant();
    domain::MemoryInfo info = Probe("vulkan");
    // The marker is checked and not Devices, which nvidia-smi could still fill on a machine that
    // has one.
    EXPECT_FALSE(ServerRan());
    EXPECT_GT(info.SystemTotal, 0);
  }
  // The same server, verified, is run.
  ASSERT_TRUE(base::os::RemoveAll(data_).Ok());
  // Shows that the fake does run and leave its marker when verified; without this, a broken script
  // would pass the cases above.
  Server("vulkan", listing);
  EXPECT_THAT(Probe("vulkan").Devices, ::testing::SizeIs(1));
  EXPECT_TRUE(ServerRan());
}

TEST_F(HardwareTest, NvidiaSmiWhenTheServerListsNothing) {
  NvidiaSmi("NVIDIA GeForce RTX 3060, 12288, 11000\\n");
  Server("vulkan", "Available devices:\\n  (none)\\n");
  domain::MemoryInfo info = Probe("vulkan");
  // The id follows the backend asked for, Vulkan0 here and CUDA0 below, though the same nvidia-smi
  // answers both.
  EXPECT_THAT(info.Devices, ElementsAre(MemoryDevice{"Vulkan0", "NVIDIA GeForce RTX 3060",
                                                     12288 * kMiB, 11000 * kMiB}));
  // No server installed: straight to nvidia-smi.
  info = Probe("cuda");
  EXPECT_THAT(info.Devices, ElementsAre(MemoryDevice{"CUDA0", "NVIDIA GeForce RTX 3060",
                                                     12288 * kMiB, 11000 * kMiB}));
}

TEST_F(HardwareTest, CudaVisibleDevicesSkipsNvidiaSmi) {
  NvidiaSmi("GPU, 8192, 8000\\n");
  setenv("CUDA_VISIBLE_DEVICES", "1", 1);
  EXPECT_THAT(Probe("cuda").Devices, IsEmpty());
  // Checked before the vulkan probe below, which runs nvidia-smi and leaves the marker.
  EXPECT_FALSE(SmiRan());
  // Only the cuda backend heeds it.
  EXPECT_THAT(Probe("vulkan").Devices, ::testing::SizeIs(1));
}

TEST_F(HardwareTest, NvidiaSmiOnlyFromPath) {
  // A program of that name in the working folder is never run, even with "." on PATH.
  Script(tmp_.Join("cwd/nvidia-smi"), "echo ran > '" + tmp_.Join("smi-ran") + "'\n"
                                      "echo 'GPU, 8192, 8000'\n");
  // Both "." and the empty entry between the colons stand for the working folder. The saved PATH
  // is left out, so no real nvidia-smi can be found, and bin_ holds none here.
  setenv("PATH", (".::" + bin_).c_str(), 1);
  std::filesystem::path saved_cwd = std::filesystem::current_path();
  std::filesystem::current_path(tmp_.Join("cwd"));
  domain::MemoryInfo info = Probe("vulkan");
  // The working folder belongs to the whole process, so it is put back before the checks.
  std::filesystem::current_path(saved_cwd);
  EXPECT_THAT(info.Devices, IsEmpty());
  EXPECT_FALSE(SmiRan());
}

TEST_F(HardwareTest, ProbeGivesUpWithItsContext) {
  // With exec the sleep takes the shell's place, so ending the one process leaves no child behind
  // that holds the output open.
  Script(Executable("vulkan"), "exec sleep 30\n");
  // Without a valid stamp the server would not be started at all, and the deadline would go
  // untested.
  Stamp("vulkan");
  NvidiaSmi("GPU, 8192, 8000\\n");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(200));
  domain::MemoryInfo info = Probe("vulkan", ctx);
  cancel();
  // The caller's deadline (shorter than the probe's own 3 s) ended the listing and left no
  // time for nvidia-smi.
  EXPECT_THAT(info.Devices, IsEmpty());
  // The machine's memory is reported even when the device probe runs out of time.
  EXPECT_GT(info.SystemTotal, 0);
}

}  // namespace
}  // namespace murlo::inference
