/*
 * Drives the installer end to end against a local file host that serves small archives built for
 * each test, so no request goes to the real release page. A test publishes an archive, which both
 * serves it and pins its digest and size, calls Ensure, and then compares the returned path, the
 * stamp text, the recorded progress and the host's request count with what it expects. An empty
 * progress list means the existing install was accepted; an unchanged request count means the kept
 * archive was used again. The first test stands apart and checks the built-in tables without any
 * download.
 */
#include "internal/inference/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/sha256.h"
#include "internal/inference/host_platform.h"
#include "internal/pinned/pinned.h"
#include "testing/archive/archive_writer.h"
#include "testing/file_mode.h"
#include "testing/filehost/filehost.h"
#include "testing/temp_dir.h"
#include "testing/wine.h"

namespace murlo::inference {
namespace {

namespace os = base::os;
using download::Progress;
using testing_support::ArchiveEntry;
using testing_support::FileHost;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The suffix is that of the machine running the tests and does not follow the fixture's OS field,
// which is set to linux everywhere.
const std::string kExe = "llama-server" + std::string(ExecutableSuffix());

// A line of the stamp's list of installed files.
std::string FileLine(const std::string& path, const std::string& content) {
  // The line feed comes first because the stamp has none at its end: each list line is appended to
  // the text before it. FileLine("a", "x") gives a line feed, "file ", the 64 digits of the digest
  // of "x", a space and "a".
  return "\nfile " + base::SHA256Hex(content) + " " + path;
}
// The digest covers the link's own text, such as "libggml.so.1", and not the bytes of the file it
// leads to.
std::string LinkLine(const std::string& path, const std::string& text) {
  // Wine 8's CreateSymbolicLinkW is a stub that creates nothing, so no link is installed there.
  return testing_support::UnderWine() ? "" : "\nlink " + base::SHA256Hex(text) + " " + path;
}

// Capital digits are refused, so a digest pasted in upper case into the pinned table fails the
// test.
bool IsHex64(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(EngineAssets, PinnedTables) {
  const AssetTable& engines = EngineAssets();
  // Adding or dropping a pinned build means changing this count too.
  EXPECT_EQ(engines.size(), 8u);
  // The digest is taken from the same entry it is compared with, so only the file name and the
  // size are really checked here, and pinning a digest later does not break the test.
  EXPECT_EQ(engines.at("windows/amd64/vulkan"),
            (Asset{"llama-b11669-bin-win-vulkan-x64.zip", engines.at("windows/amd64/vulkan").SHA256,
                   32182350}));
  EXPECT_EQ(engines.at("linux/amd64/cpu").Filename, "llama-b11669-bin-ubuntu-x64.tar.gz");
  // The lookup uses at(), which throws for a missing key, so a renamed key fails the test instead
  // of comparing an empty entry.
  EXPECT_EQ(engines.at("darwin/amd64/metal").Size, 11677404);
  // Unpinned digests stay empty, so that an install is refused before any byte is fetched.
  // Every archive is named in the pinned data: a file name changed on one side only would
  // leave the archive unpinned for good.
  for (const AssetTable* table : {&engines, &RuntimeAssets()}) {
    for (const auto& [key, asset] : *table) {
      EXPECT_TRUE(asset.SHA256.empty() || IsHex64(asset.SHA256)) << key;
      EXPECT_TRUE(pinned::ReleaseAssetDigest(asset.Filename).has_value()) << key;
    }
  }
  ASSERT_EQ(RuntimeAssets().size(), 1u);
  EXPECT_EQ(RuntimeAssets().at("linux/amd64/cuda").Size, 594377811);

  Installer in = NewInstaller("/data");
  // Set by hand so that the lookup key is "windows/amd64/cpu" whatever machine runs the test.
  in.OS = "windows";
  in.Arch = "amd64";
  EXPECT_EQ(in.EngineAsset("cpu")->Filename, "llama-b11669-bin-win-cpu-x64.zip");
  base::Result<Asset> none = in.EngineAsset("cuda");
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.Err().Text(), "no bundled cuda engine for windows/amd64");
}

// Gives each test its own host, temporary folder and installer, with the platform fixed to
// linux/amd64. Archives must be published under that platform's key, which Publish does, or
// EngineAsset will not find them.
class InstallerTest : public ::testing::Test {
 protected:
  InstallerTest() {
    in_ = NewInstaller(tmp_.Join("data"));
    // Downloads now go to the local host. The paths served in Publish must match the address the
    // installer builds from this base, the release and the file name.
    in_.ReleaseHost = host_.URL();
    in_.OS = "linux";
    in_.Arch = "amd64";
    // With both tables empty, only what a test publishes is pinned. A request for any other
    // backend fails with "no bundled ... engine".
    in_.Engines.clear();
    in_.Runtimes.clear();
  }

  // Pins an archive of these entries as the engine (or runtime) of `backend` and serves it.
  void Publish(const std::string& backend, const std::string& filename,
               const std::vector<ArchiveEntry>& entries, bool runtime = false) {
    std::string path = tmp_.Join(filename);
    base::Status s = testing_support::WriteArchive(path, entries);
    // A failed assertion here returns from Publish alone; the calling test runs on with nothing
    // served or pinned.
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    std::string bytes = *os::ReadFile(path);
    host_.Serve("/ggml-org/llama.cpp/releases/download/b11669/" + filename, bytes);
    // Digest and size come from the very bytes served, so the download verifies. Publishing again
    // for the same backend replaces the entry, which makes an existing install's stamp out of date
    // and forces a new install.
    Asset asset{filename, base::SHA256Hex(bytes), static_cast<int64_t>(bytes.size())};
    (runtime ? in_.Runtimes : in_.Engines)["linux/amd64/" + backend] = asset;
  }
  // The usual engine layout: a server in a subfolder, a library, and a link to that library.
  // Between them they produce both kinds of stamp line, while the folder entry produces none.
  std::vector<ArchiveEntry> Build(const std::string& exe_content) {
    return {testing_support::DirEntry("build/"),
            testing_support::FileEntry("build/bin/" + kExe, exe_content, 0755),
            testing_support::FileEntry("build/bin/libggml.so.1", "lib"),
            testing_support::SymlinkEntry("build/bin/libggml.so", "libggml.so.1")};
  }
  base::Result<std::string> Ensure(const std::string& backend, const base::Context& ctx = {}) {
    // Cleared first so that the list holds the stages of this call alone. Tests rely on this when
    // they take an empty list as proof that nothing was installed.
    progress_.clear();
    return in_.EnsureEngine(ctx, backend, [this](const Progress& p) { progress_.push_back(p); });
  }
  std::string Dir(const std::string& backend) { return engineInstallDir(in_.Dir, backend); }
  std::string Stamp(const std::string& backend) {
    // A stamp that cannot be read becomes a text no real stamp equals, so a comparison fails with
    // a readable message instead of dereferencing an error.
    base::Result<std::string> s = os::ReadFile(base::filepath::Join({Dir(backend), kInstallStamp}));
    return s.Ok() ? *s : "<missing>";
  }
  // Names in engine/b11669 other than install folders: temporary folders left behind.
  std::vector<std::string> Leftovers() {
    std::vector<std::string> out;
    // The cpu folder serves only to find its parent, so leftovers of every backend are listed. A
    // parent that does not exist yet counts as having none.
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(base::filepath::Dir(Dir("cpu")));
    if (!entries.Ok()) return out;
    for (const auto& e : *entries) {
      if (e.Name.starts_with(".")) out.push_back(e.Name);
    }
    return out;
  }

  FileHost host_;
  testing_support::TempDir tmp_;
  Installer in_;
  // Stages reported during the latest Ensure call, in order of arrival.
  std::vector<Progress> progress_;
};

TEST_F(InstallerTest, InstallsOnceAndStampsEveryFile) {
  Publish("cpu", "llama-b11669-bin-ubuntu-x64.tar.gz", Build("server v1"));
  base::Result<std::string> exe = Ensure("cpu");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  // The archive's own folders are kept below the install folder, and the executable is found
  // inside them.
  EXPECT_EQ(*exe, base::filepath::Join({Dir("cpu"), "build/bin", kExe}));
  EXPECT_EQ(*os::ReadFile(*exe), "server v1");
  // Wine 8's CreateSymbolicLinkW is a stub that creates nothing, so the archive's link is missing there.
  if (!testing_support::UnderWine()) {
    EXPECT_EQ(*os::ReadFile(base::filepath::Join({Dir("cpu"), "build/bin/libggml.so"})), "lib");
  }
  // The archive's digest comes first, then one line per link or file in path order: "libggml.so"
  // sorts before "libggml.so.1", and both before "llama-server". The order must stay fixed, as the
  // stamp is compared as text.
  EXPECT_EQ(Stamp("cpu"), in_.Engines["linux/amd64/cpu"].SHA256 + LinkLine("build/bin/libggml.so", "libggml.so.1") +
                              FileLine("build/bin/libggml.so.1", "lib") +
                              FileLine("build/bin/" + kExe, "server v1"));
  // The expected mode goes through StoredMode because not every host keeps all permission bits.
  EXPECT_EQ(os::Stat(base::filepath::Join({Dir("cpu"), kInstallStamp}))->Mode & 0777, testing_support::StoredMode(0600));
  EXPECT_EQ(progress_.back(), (Progress{"Installing engine", 0, 0}));
  EXPECT_THAT(progress_, Contains(Progress{"Ready", in_.Engines["linux/amd64/cpu"].Size,
                                           in_.Engines["linux/amd64/cpu"].Size,
                                           "llama-b11669-bin-ubuntu-x64.tar.gz"}));
  // The archive stays in downloads after the install. The reinstall test depends on this to repair
  // damage without a request.
  EXPECT_TRUE(os::Stat(base::filepath::Join({in_.Dir, "downloads/llama-b11669-bin-ubuntu-x64.tar.gz"})).Ok());
  EXPECT_THAT(Leftovers(), IsEmpty());

  // Installed: the path again, without a request.
  const size_t requests = host_.RequestCount();
  base::Result<std::string> again = Ensure("cpu");
  ASSERT_TRUE(again.Ok()) << again.Err().Text();
  EXPECT_EQ(*again, *exe);
  EXPECT_EQ(host_.RequestCount(), requests);
  EXPECT_THAT(progress_, IsEmpty());
}

// Names that could be taken for the stamp's own escapes or line breaks still check as
// installed: the second call installs nothing.
TEST_F(InstallerTest, OddNamesAreStampedAndVerified) {
  // The two percent names differ only by "25". If a percent sign were written as "%25" in one name
  // while the other was left as it is, both would give the same path in the stamp, so the archive
  // holds both.
  std::vector<ArchiveEntry> entries = {testing_support::FileEntry(kExe, "server", 0755),
                                       testing_support::FileEntry("100%25 sure", "a"),
                                       testing_support::FileEntry("100% sure", "b")};
  // Windows does not allow a line feed in a file name. The check asks for the real host, since the
  // file is really created there.
  if (HostOS() != "windows") entries.push_back(testing_support::FileEntry("two\nlines", "c"));
  Publish("cpu", "engine.tar.gz", entries);
  ASSERT_TRUE(Ensure("cpu").Ok());
  base::Result<std::string> again = Ensure("cpu");
  ASSERT_TRUE(again.Ok()) << again.Err().Text();
  EXPECT_THAT(progress_, IsEmpty());
  EXPECT_TRUE(in_.VerifiedServer("cpu").has_value());
}

TEST_F(InstallerTest, ReinstallsFromTheVerifiedArchive) {
  Publish("cpu", "engine.tar.gz", Build("server v1"));
  base::Result<std::string> exe = Ensure("cpu");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  const std::string good_stamp = Stamp("cpu");
  // Counted after the first install, so any later request shows up as a difference at the end.
  const size_t requests = host_.RequestCount();

  struct Case {
    const char* name;
    // Breaks the install in one way. The assertions inside return from the lambda only, so a
    // failed damage step does not stop the loop.
    std::function<void()> damage;
  };
  const std::string bin = base::filepath::Dir(*exe);
  // The tests damage the real library and not the link to it, so the link itself stays as
  // installed.
  const std::string lib = base::filepath::Join({bin, "libggml.so.1"});
  const std::string stamp_path = base::filepath::Join({Dir("cpu"), kInstallStamp});
  std::vector<Case> cases = {
      {"executable deleted", [&] { ASSERT_TRUE(os::Remove(*exe).Ok()); }},
      // A library cut short fails every start however sound the executable is.
      {"library cut short", [&] { ASSERT_TRUE(os::WriteFileAtomic(lib, "li").Ok()); }},
      {"library deleted", [&] { ASSERT_TRUE(os::Remove(lib).Ok()); }},
      // The stamp of earlier versions, with the executable's digest alone, is checked by
      // installing again from the kept archive.
      {"stamp with the executable's digest only",
       [&] {
         // Both digests are right here, yet the stamp must not pass: it says nothing about the
         // library, so a damaged library would go unnoticed.
         ASSERT_TRUE(os::WriteFileAtomic(stamp_path, in_.Engines["linux/amd64/cpu"].SHA256 + "\n" +
                                                         base::SHA256Hex("server v1")).Ok());
       }},
      {"stamp with the archive's digest only",
       [&] { ASSERT_TRUE(os::WriteFileAtomic(stamp_path, in_.Engines["linux/amd64/cpu"].SHA256).Ok()); }},
      {"stamp naming a path outside",
       [&] { ASSERT_TRUE(os::WriteFileAtomic(stamp_path, good_stamp + FileLine("../x", "")).Ok()); }},
      // A server put beside the install, found after the installed one, is not started.
      {"second server sorting last",
       [&] {
         // The folder "zz" sorts after "llama-server", so a search that took the last match would
         // pick this file.
         ASSERT_TRUE(os::MkdirAll(base::filepath::Join({bin, "zz"}), 0700).Ok());
         ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({bin, "zz", kExe}), "planted", 0755).Ok());
       }},
      // A server that is no longer the installed file is never started.
      {"executable replaced", [&] { ASSERT_TRUE(os::WriteFileAtomic(*exe, "tampered", 0755).Ok()); }},
      {"stamp with a trailing line feed",
       [&] { ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({Dir("cpu"), kInstallStamp}), good_stamp + "\n").Ok()); }},
      {"stamp of another build",
       [&] { ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({Dir("cpu"), kInstallStamp}), std::string(64, 'a')).Ok()); }},
  };
  if (!testing_support::UnderWine()) {
    // The new file holds "lib", the same bytes one would read through the link, so only the change
    // from link to plain file can give it away. Under Wine there is no link to replace.
    cases.push_back({"link replaced by a file", [&] {
                       const std::string link = base::filepath::Join({bin, "libggml.so"});
                       ASSERT_TRUE(os::Remove(link).Ok());
                       ASSERT_TRUE(os::WriteFileAtomic(link, "lib").Ok());
                     }});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages the install that the case before it had repaired, so the order of the
    // cases does not matter as long as every repair is complete.
    c.damage();
    base::Result<std::string> again = Ensure("cpu");
    ASSERT_TRUE(again.Ok()) << again.Err().Text();
    EXPECT_EQ(*again, *exe);
    EXPECT_EQ(*os::ReadFile(*again), "server v1");
    EXPECT_EQ(*os::ReadFile(lib), "lib");
    // A repeated install must write the same stamp byte for byte; nothing in it may depend on time
    // or on the order of unpacking.
    EXPECT_EQ(Stamp("cpu"), good_stamp);
    EXPECT_EQ(progress_.back(), (Progress{"Installing engine", 0, 0}));
  }
  // The archive in downloads was complete and verified: nothing was fetched again.
  EXPECT_EQ(host_.RequestCount(), requests);
  EXPECT_THAT(Leftovers(), IsEmpty());
}

// An install killed midway leaves its temporary folder; the next install of that backend
// removes it, and those of earlier versions, but never what an install of another backend
// may be using right now, nor names that are not ours.
TEST_F(InstallerTest, RemovesWhatAKilledInstallLeft) {
  Publish("cpu", "engine.tar.gz", Build("server"));
  const std::string release = base::filepath::Dir(Dir("cpu"));
  // Both forms end in twelve hexadecimal digits, one with the backend's name and one without.
  const std::vector<std::string> left = {".install-cpu-0a1b2c3d4e5f", ".install-0a1b2c3d4e5f"};
  // One belongs to another backend, and the other two do not end in twelve hexadecimal digits:
  // "notes" and "x". Loosening the name match would delete them.
  const std::vector<std::string> kept = {".install-vulkan-0a1b2c3d4e5f", ".install-notes", ".install-cpu-x"};
  for (const std::string& name : left) {
    ASSERT_TRUE(os::MkdirAll(base::filepath::Join({release, name, "build/bin"}), 0700).Ok());
    // The folders are filled, so removing them has to work on a whole tree and not just on an
    // empty folder.
    ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({release, name, "build/bin", kExe}), "half").Ok());
  }
  for (const std::string& name : kept) ASSERT_TRUE(os::MkdirAll(base::filepath::Join({release, name}), 0700).Ok());

  base::Result<std::string> exe = Ensure("cpu");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  EXPECT_THAT(Leftovers(), ::testing::UnorderedElementsAreArray(kept));
}

TEST_F(InstallerTest, RuntimeArchiveBesideTheServer) {
  Publish("cuda", "llama-b11669-bin-ubuntu-cuda-12.8-x64.tar.gz", Build("cuda server"));
  // Goes into the Runtimes table under the same "linux/amd64/cuda" key, so one Ensure call has to
  // install both archives.
  Publish("cuda", "cudart-llama-b11669-bin-ubuntu-cuda-12.8-x64.tar.gz",
          {testing_support::FileEntry("cudart-llama-b11669-bin-ubuntu-cuda-12.8-x64/lib/libcudart.so.12", "rt")},
          /*runtime=*/true);
  base::Result<std::string> exe = Ensure("cuda");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  // The archive's single top folder is replaced by "runtime", so the library's path does not
  // change with the archive's name.
  EXPECT_EQ(*os::ReadFile(base::filepath::Join({Dir("cuda"), "runtime/lib/libcudart.so.12"})), "rt");
  // The engine's digest comes before the runtime's, each on its own line, followed by the files of
  // both archives in a single list.
  EXPECT_EQ(Stamp("cuda"), in_.Engines["linux/amd64/cuda"].SHA256 + "\n" + in_.Runtimes["linux/amd64/cuda"].SHA256 +
                               LinkLine("build/bin/libggml.so", "libggml.so.1") +
                               FileLine("build/bin/libggml.so.1", "lib") + FileLine("build/bin/" + kExe, "cuda server") +
                               FileLine("runtime/lib/libcudart.so.12", "rt"));
}

// Without a pinned digest nothing counts as installed: a stamp written by hand beside any
// executable would otherwise match the expected stamp and that executable would be run.
TEST_F(InstallerTest, UnpinnedArchiveNeverVerifiesAnInstall) {
  const std::string planted = "planted server";
  struct Case {
    const char* name;
    std::string engine_sha, runtime_sha;
    bool runtime;
  };
  const Case cases[] = {
      {"engine unpinned", "", "", false},
      {"runtime unpinned", std::string(64, 'b'), "", true},
      {"both unpinned", "", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The entry is pinned directly and nothing is served, so no case can succeed by downloading.
    in_.Engines["linux/amd64/cuda"] = Asset{"engine.tar.gz", c.engine_sha, 100};
    in_.Runtimes.clear();
    if (c.runtime) in_.Runtimes["linux/amd64/cuda"] = Asset{"rt.tar.gz", c.runtime_sha, 100};
    const std::string exe = base::filepath::Join({Dir("cuda"), kExe});
    ASSERT_TRUE(os::MkdirAll(Dir("cuda"), 0700).Ok());
    ASSERT_TRUE(os::WriteFileAtomic(exe, planted, 0755).Ok());
    // Built the way the installer lays out its own stamp, empty digests included. With both
    // unpinned the text begins with two line feeds and then "file", so only the refusal of empty
    // digests keeps it from matching.
    std::string stamp = c.engine_sha;
    if (c.runtime) stamp += "\n" + c.runtime_sha;
    ASSERT_TRUE(os::WriteFileAtomic(base::filepath::Join({Dir("cuda"), kInstallStamp}),
                                    stamp + FileLine(kExe, planted)).Ok());

    EXPECT_EQ(in_.VerifiedServer("cuda"), std::nullopt);
    // The install is attempted afresh and refused (the unpinned archive cannot be accepted).
    base::Result<std::string> got = Ensure("cuda");
    ASSERT_FALSE(got.Ok()) << *got;
    // With the engine's digest set to 64 times "b", the host still has no such archive, so for
    // that case any failure is accepted and only its presence is checked.
    if (c.engine_sha.empty()) {
      EXPECT_TRUE(base::Is(got.Err(), download::MissingChecksum)) << got.Err().Text();
    }
  }
}

TEST_F(InstallerTest, ZipArchives) {
  // Here the server lies at the top of the archive, which shows that no "build/bin" folder is
  // needed for it to be found.
  Publish("vulkan", "engine.zip", {testing_support::FileEntry(kExe, "zip server", 0755)});
  base::Result<std::string> exe = Ensure("vulkan");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  EXPECT_EQ(*exe, base::filepath::Join({Dir("vulkan"), kExe}));
}

TEST_F(InstallerTest, FailuresLeaveTheInstallAlone) {
  Publish("cpu", "v1.tar.gz", Build("server v1"));
  base::Result<std::string> exe = Ensure("cpu");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
  const std::string v1_stamp = Stamp("cpu");

  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    FileHost::Fault fault;
    std::string want;
  };
  // The cases fail at different stages: after unpacking, while unpacking, and while downloading.
  // The old install has to survive each of them.
  const Case cases[] = {
      {"no server in the archive", {testing_support::FileEntry("build/bin/other", "x")}, {},
       "engine archive did not contain " + kExe},
      {"hostile archive", {testing_support::FileEntry("../../../evil", "x")}, {},
       "unsafe archive path \"../../../evil\""},
      {"download refused", Build("server v2"), {.status = 503},
       "v2.tar.gz: download returned HTTP 503; retry later or check model access"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pinning v2 makes the v1 stamp out of date, so Ensure must attempt an install and cannot
    // simply return the existing server.
    Publish("cpu", "v2.tar.gz", c.entries);
    // Set for every case, so a fault never carries over from the case before.
    host_.SetFault("/ggml-org/llama.cpp/releases/download/b11669/v2.tar.gz", c.fault);
    base::Result<std::string> got = Ensure("cpu");
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.want);
    EXPECT_EQ(Stamp("cpu"), v1_stamp);
    EXPECT_EQ(*os::ReadFile(*exe), "server v1");
    EXPECT_THAT(Leftovers(), IsEmpty());
    // Temporary folders lie in engine/b11669 under the data folder, so three steps up from one of
    // them is the data folder itself, where "evil" would land if the path were followed.
    EXPECT_FALSE(os::Stat(base::filepath::Join({in_.Dir, "evil"})).Ok());
    (void)os::Remove(base::filepath::Join({in_.Dir, "downloads/v2.tar.gz"}));
  }

  base::Result<std::string> metal = Ensure("metal");
  ASSERT_FALSE(metal.Ok());
  EXPECT_EQ(metal.Err().Text(), "no bundled metal engine for linux/amd64");
}

TEST_F(InstallerTest, OneInstallPerBackend) {
  Publish("cpu", "engine.tar.gz", Build("server"));
  // The stall applies to one request only: it holds the first install in its download, and the
  // last install of the test can then finish.
  host_.SetFault("/ggml-org/llama.cpp/releases/download/b11669/engine.tar.gz",
                 {.stall_after = 10, .times = 1});
  base::Cancelable first = base::WithCancel(base::Background());
  std::atomic<bool> started{false};
  // The first progress report releases the main thread, so the second caller starts only once this
  // install is under way.
  std::thread t([&] {
    (void)in_.EnsureEngine(first.ctx, "cpu", [&](const Progress&) { started = true; });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // Another caller for the same backend waits, and gives up with its own context.
  Installer copy = in_;
  // The copy shares the lock object through its shared pointer, so it waits just as the original
  // would. The 50 ms limit ends that wait with DeadlineExceeded while the first download is still
  // stalled.
  base::Cancelable waiting = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Result<std::string> got = copy.EnsureEngine(waiting.ctx, "cpu", nullptr);
  ASSERT_FALSE(got.Ok());
  EXPECT_TRUE(base::Is(got.Err(), base::DeadlineExceeded)) << got.Err().Text();
  // Must come before join: the stalled download would otherwise hold the thread, and the join with
  // it.
  first.cancel();
  t.join();

  // Neither the cancelled install nor the caller that gave up may leave the backend locked, or
  // this call would never return.
  base::Result<std::string> exe = Ensure("cpu");
  ASSERT_TRUE(exe.Ok()) << exe.Err().Text();
}

}  // namespace
}  // namespace murlo::inference
