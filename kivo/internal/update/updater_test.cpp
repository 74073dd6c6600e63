/*
 * Runs the update pipeline end to end against a file host on this computer and a small application
 * folder in a temporary directory. The fixture builds that folder, packs and signs archives, and
 * turns a manifest into an Update, so a test can start at the install without a feed check. Tests
 * then spoil one input at a time, such as a size, a signature, the context or a rename, and
 * compare exact error texts with what is left on disk. The host's request count shows which
 * downloads were attempted, and a listing of the temporary directory shows whether work folders
 * were removed.
 */
#include "kivo/internal/update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/log.h"
#include "base/os/files.h"
#include "base/os/process.h"
#include "kivo/internal/update/fixtures_test.h"
#include "testing/archive/archive_writer.h"
#include "testing/filehost/filehost.h"
#include "testing/temp_dir.h"
#include "testing/wine.h"

namespace kivo::update {
namespace {

namespace os = base::os;
using ::testing::HasSubstr;
using namespace fixtures;

class UpdaterTest : public ::testing::Test {
 protected:
  // The installed application has exactly three top-level entries: bin, readme and settings.local.
  // The entry counts asserted by the install and swap tests build on that number.
  void SetUp() override {
    ASSERT_TRUE(os::MkdirAll(app_ + "/bin", 0755).Ok());
    Write(app_ + "/bin/murlo", "old program");
    Write(app_ + "/readme", "old readme");
    Write(app_ + "/settings.local", "kept");
  }
  // Takes a full path, unlike Read, which takes one relative to the application folder. A failed
  // ASSERT in here returns from this helper only; the calling test goes on, with the failure
  // recorded.
  void Write(const std::string& path, std::string_view data) {
    ASSERT_TRUE(os::WriteFileAtomic(path, data, 0644).Ok());
  }
  // A read error comes back as text in angle brackets, so a missing file shows up as a readable
  // mismatch in EXPECT_EQ instead of the test dereferencing a failed result.
  std::string Read(const std::string& rel) {
    base::Result<std::string> r = os::ReadFile(app_ + "/" + rel);
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }
  // A full archive of the new version, served and described in the manifest.
  std::string ServeArchive(Manifest& m, const std::vector<testing_support::ArchiveEntry>& entries) {
    // The archive is written beside the application folder, where an install's leftovers would
    // also appear, so Beside leaves this name out.
    const std::string path = tmp_.Join("build.tar.gz");
    EXPECT_TRUE(testing_support::WriteArchive(path, entries).Ok());
    std::string bytes = *os::ReadFile(path);
    host_.Serve("/update.tar.gz", bytes);
    // Address, size and signature all describe the same bytes, so the manifest is valid as
    // returned. A test that wants a refusal changes one of them afterwards.
    m.url = host_.URL("/update.tar.gz");
    m.size = static_cast<int64_t>(bytes.size());
    m.signature = signer_.SignFile(bytes);
    return bytes;
  }
  Update MakeUpdate(Manifest m, std::string running = "1.0") {
    Update u;
    // Copied before the manifest is moved on the next line; after the move, m.version can no
    // longer be relied on.
    u.Version = m.version;
    u.manifest = std::move(m);
    u.publicKey = signer_.PublicKeyText();
    u.running = std::move(running);
    return u;
  }
  // Progress reports add up over several installs in one test, as nothing is cleared here.
  base::Status Install(const Update& u, const base::Context& ctx = base::Background()) {
    return installUpdate(ctx, u, app_, fetch_, [this](int64_t done, int64_t total) {
      progress_.push_back({done, total});
    });
  }
  // What the test folder holds besides the app: leftovers of an install.
  std::vector<std::string> Beside() {
    std::vector<std::string> names;
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(tmp_.Path());
    for (const os::DirEntry& e : *entries) {
      // Whatever remains after these two names was made by the code under test, or by the test
      // itself, like the link in the install target test.
      if (e.Name != "app" && e.Name != "build.tar.gz") names.push_back(e.Name);
    }
    return names;
  }

  // Members are initialised in the order they are declared: app_ is computed from tmp_, and fetch_
  // is made from a reference to client_, so neither pair may be reordered.
  testing_support::TempDir tmp_;
  std::string app_ = tmp_.Join("app");
  testing_support::FileHost host_;
  base::http::Client client_;
  FetchFunc fetch_ = fetcher(client_, userAgent("Murlo", "1.0"));
  Signer signer_;
  std::vector<std::pair<int64_t, int64_t>> progress_;
};

TEST_F(UpdaterTest, HTTPGoesOnlyToThisComputer) {
  host_.Serve("/m.json", "{}");
  base::Result<base::http::Response> r = fetch_(base::Background(), host_.URL("/m.json"));
  ASSERT_TRUE(r.Ok()) << r.Err().Text();
  EXPECT_EQ(host_.Requests()[0].headers["user-agent"], "Kivo/0.5.1 Murlo/1.0");
  r->Close();

  // Addresses that do not parse are refused, however they start.
  for (std::string address : {"http://example.com/m.json", "http://127.0.0.1.example.com/m.json", "ftp://127.0.0.1/x",
                              "http://[::2]/m.json", "127.0.0.1/m.json", "https://example.com/%zz/m.json",
                              "https://[::1/m.json", "http://127.0.0.1:port/m.json"}) {
    base::Result<base::http::Response> refused = fetch_(base::Background(), address);
    ASSERT_FALSE(refused.Ok()) << address;
    EXPECT_EQ(refused.Err().Text(), "refusing to download " + address + ": updates need HTTPS");
  }
  // Still the one request from the start of the test: no refused address led to a request at the
  // host.
  EXPECT_EQ(host_.RequestCount(), 1u);
  base::Result<base::http::Response> missing = fetch_(base::Background(), host_.URL("/none"));
  EXPECT_EQ(missing.Err().Text(), "GET " + host_.URL("/none") + ": 404 Not Found");
}

TEST_F(UpdaterTest, CheckOffersOnlyNewerVersions) {
  struct Case {
    const char* name;
    std::string manifest;
    const char* running;
    std::string want;  // the offered version, "" for none, or the error
  };
  // The text before the notes is 52 bytes and the end adds 2, so the body is 1048630 bytes, 54
  // over the 1 MiB limit. Reading stops inside the notes string, hence the expected "unexpected
  // end of JSON input". Version 2.0 would be offered if the whole body were read.
  const std::string big = R"({"version":"2.0","url":"u","signature":"s","notes":")" + std::string(1 << 20, 'x') + "\"}";
  const Case cases[] = {
      {"newer", R"({"version":"1.3.0","url":"u","signature":"s","notes":"Faster.","date":"2025-05-01T10:00:00Z"})",
       "1.2.0", "1.3.0"},
      {"same", R"({"version":"1.2.0","url":"u","signature":"s"})", "1.2.0", ""},
      {"same with a v", R"({"version":"1.2.0","url":"u","signature":"s"})", "v1.2.0", ""},
      {"older", R"({"version":"1.1.9","url":"u","signature":"s"})", "1.2.0", ""},
      {"no signature", R"({"version":"1.3.0","url":"u"})", "1.2.0",
       "kivo: checking for updates: incomplete manifest"},
      {"no url", R"({"version":"1.3.0","signature":"s"})", "1.2.0", "kivo: checking for updates: incomplete manifest"},
      {"not JSON", "<html>", "1.2.0", "kivo: checking for updates: invalid character '<' looking for beginning of value"},
      {"longer than a mebibyte", big, "1.2.0", "kivo: checking for updates: unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    host_.Serve("/update.json", c.manifest);
    // "key" is too short to be an Ed25519 key, yet the check succeeds: it carries the text into
    // Update::publicKey, and a malformed key is reported by the install.
    base::Result<std::optional<Update>> r =
        checkUpdate(base::Background(), host_.URL("/update.json"), "key", c.running, fetch_);
    // One column serves both outcomes. An unexpected error differs from the wanted version, and an
    // unexpected success differs from the wanted error text, so either fails the comparison.
    if (!r.Ok()) {
      EXPECT_EQ(r.Err().Text(), c.want) << c.name;
      continue;
    }
    EXPECT_EQ(r->has_value() ? (*r)->Version : "", c.want) << c.name;
  }
  // The loop left the oversized manifest at this address, so the first case is served again.
  host_.Serve("/update.json", cases[0].manifest);
  std::optional<Update> u = *checkUpdate(base::Background(), host_.URL("/update.json"), "key", "1.2.0", fetch_);
  EXPECT_EQ(u->Notes, "Faster.");
  EXPECT_EQ(u->Date.FormatRFC3339Nano(), "2025-05-01T10:00:00Z");
  EXPECT_EQ(u->publicKey, "key");
  EXPECT_EQ(u->running, "1.2.0");

  base::Result<std::optional<Update>> gone =
      checkUpdate(base::Background(), host_.URL("/gone.json"), "key", "1.2.0", fetch_);
  EXPECT_EQ(gone.Err().Text(), "kivo: checking for updates: GET " + host_.URL("/gone.json") + ": 404 Not Found");
}

TEST_F(UpdaterTest, DownloadsMustHaveTheirSizeAndSignature) {
  const std::string content = Pattern(100000);
  host_.Serve("/f", content);
  const std::string dest = tmp_.Join("f");
  const std::string key = signer_.PublicKeyText();
  const std::string sig = signer_.SignFile(content);
  auto get = [&](int64_t size, const std::string& signature) {
    // Cleared for each download, so that the last report checked below belongs to the call just
    // made.
    progress_.clear();
    return download(base::Background(), fetch_, host_.URL("/f"), size, signature, dest, key,
                    [this](int64_t d, int64_t t) { progress_.push_back({d, t}); });
  };
  ASSERT_TRUE(get(100000, sig).Ok());
  EXPECT_EQ(*os::ReadFile(dest), content);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), std::make_pair(int64_t{100000}, int64_t{100000}));

  // Here the stream ends one byte early. In the next case the limit is 99999 + 1 = 100000 bytes,
  // and that one extra byte is enough to show that the file is too long.
  EXPECT_EQ(get(100001, sig).Err().Text(), "downloaded 100000 bytes, want 100001");
  EXPECT_EQ(get(99999, sig).Err().Text(), "downloaded 100000 bytes, want 99999");  // size + 1 copied
  // The size is right, so the download gets past the size check and only the signature can refuse
  // it.
  EXPECT_EQ(get(100000, signer_.SignFile(content + "x")).Err().Text(), "the update is not signed with the app's key");
  host_.SetFault("/f", {.cut_after = 5000});
  EXPECT_THAT(get(100000, sig).Err().Text(), HasSubstr("downloading: "));

  // The cancellation must still be recognisable in the returned error, because an install treats
  // it differently from other delta failures: it does not go on to the full archive.
  base::Cancelable c = base::WithCancel(base::Background());
  c.cancel();
  base::Status canceled = download(c.ctx, fetch_, host_.URL("/f"), 100000, sig, dest, key, nullptr);
  EXPECT_TRUE(canceled.Err().Is(base::Canceled)) << canceled.Err().Text();
}

TEST_F(UpdaterTest, InstallsTheFullArchive) {
  Manifest m{.version = "1.1"};
  ServeArchive(m, {testing_support::FileEntry("bin/murlo", "new program", 0755),
                   testing_support::FileEntry("readme", "new readme"), testing_support::FileEntry("added", "+")});
  base::Status s = Install(MakeUpdate(m));
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("bin/murlo"), "new program");
  EXPECT_EQ(Read("readme"), "new readme");
  EXPECT_EQ(Read("added"), "+");
  EXPECT_EQ(Read("settings.local"), "kept");  // entries the update does not carry stay
  // The four are bin, readme, added and settings.local. A backup left behind would be a fifth
  // entry.
  EXPECT_EQ(os::ReadDir(app_)->size(), 4u);    // no backups left
  EXPECT_TRUE(Beside().empty());               // nor a work folder
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().first, m.size);
}

TEST_F(UpdaterTest, RefusesArchivesNotSignedWithTheAppsKey) {
  Manifest m{.version = "1.1"};
  ServeArchive(m, {testing_support::FileEntry("bin/murlo", "evil program")});
  // A fresh Signer has a key of its own, so this is a well-formed signature of the very same
  // bytes, made with the wrong key.
  m.signature = Signer().SignFile(*os::ReadFile(tmp_.Join("build.tar.gz")));
  base::Status s = Install(MakeUpdate(m));
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "kivo: installing the update: the update is not signed with the app's key");
  EXPECT_EQ(Read("bin/murlo"), "old program");
  EXPECT_TRUE(Beside().empty());

  // The signature is still the wrong one, but the size is refused first.
  m.size = 0;
  EXPECT_EQ(Install(MakeUpdate(m)).Err().Text(), "kivo: installing the update: invalid size 0");
  // This copy still has size 0 and the foreign signature, so the message shows that the key is
  // examined before either of them.
  Update bad_key = MakeUpdate(m);
  bad_key.publicKey = "short";
  EXPECT_EQ(Install(bad_key).Err().Text(), "kivo: installing the update: invalid update public key");
}

TEST_F(UpdaterTest, InstallsTheDeltaFromTheRunningVersion) {
  Manifest m{.version = "1.1"};
  ServeArchive(m, {testing_support::FileEntry("bin/murlo", "full")});
  // The triple {3, 8, 3} covers the 8 bytes " program", found at offset 3 in both the old and the
  // new text; only the first three bytes differ.
  const std::string delta =
      MakeDelta("1.0", "1.1",
                {Dir("bin"),
                 Patched("bin/murlo", "bin/murlo", "new program",
                         MakePatch("old program", "new program", {{3, 8, 3}})),
                 Copied("readme", "readme", "old readme")});
  host_.Serve("/1.0.delta", delta);
  // The 0.9 entry comes first but does not start from the running version 1.0. Its address is not
  // served, so picking it would show up as a second request. The full archive contains "full",
  // which would reveal a fallback.
  m.deltas = {Delta{"0.9", host_.URL("/0.9.delta"), 10, "x"},
              Delta{"1.0", host_.URL("/1.0.delta"), static_cast<int64_t>(delta.size()), signer_.SignFile(delta)}};
  base::Status s = Install(MakeUpdate(m));
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("bin/murlo"), "new program");
  EXPECT_EQ(Read("readme"), "old readme");
  ASSERT_EQ(host_.RequestCount(), 1u);
  EXPECT_EQ(host_.Requests()[0].path, "/1.0.delta");
  EXPECT_TRUE(Beside().empty());
}

TEST_F(UpdaterTest, AFailedDeltaFallsBackToTheFullArchiveUnlessCanceled) {
  Manifest m{.version = "1.1"};
  ServeArchive(m, {testing_support::FileEntry("bin/murlo", "full program")});
  const std::string delta = MakeDelta("1.0", "1.1", {NewFile("bin/murlo", "delta program")});
  host_.Serve("/1.0.delta", delta);
  // Address and size are right but the signature is for other content, so the delta is downloaded
  // completely and then refused.
  m.deltas = {Delta{"1.0", host_.URL("/1.0.delta"), static_cast<int64_t>(delta.size()), signer_.SignFile("other")}};
  {
    base::LogCapture log;
    base::Status s = Install(MakeUpdate(m));
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    EXPECT_THAT(log.Text(), HasSubstr("kivo: downloading the whole update, as its delta update failed: the update "
                                      "is not signed with the app's key"));
  }
  EXPECT_EQ(Read("bin/murlo"), "full program");
  // One request for the delta and one for the full archive.
  EXPECT_EQ(host_.RequestCount(), 2u);

  base::Cancelable c = base::WithCancel(base::Background());
  c.cancel();
  base::Status s = Install(MakeUpdate(m), c.ctx);
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(s.Err().Is(base::Canceled)) << s.Err().Text();
  EXPECT_EQ(host_.RequestCount(), 2u);  // the full archive was not tried
}

TEST_F(UpdaterTest, SwapRestoresEverythingWhenARenameFails) {
  const std::string next = tmp_.Join("next");
  ASSERT_TRUE(os::MkdirAll(next + "/bin", 0755).Ok());
  Write(next + "/bin/murlo", "new program");
  Write(next + "/readme", "new readme");
  Write(next + "/settings.local", "new settings");
  int moves_in = 0;
  const RenameFunc failing_third = [&](const std::string& from, const std::string& to) -> base::Status {
    // Only moves out of the new folder are counted; moving old entries to their backups does not
    // advance the counter. With three entries, the third move fails when two are already in place,
    // whatever their order, so the rollback has real work. The later moves that restore the old
    // entries go through.
    if (from.starts_with(next) && ++moves_in == 3) return base::Error("rename: the file is in use");
    return os::Rename(from, to);
  };
  base::Status s = swapFilesWith(next, app_, failing_third);
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "rename: the file is in use");
  EXPECT_EQ(Read("bin/murlo"), "old program");
  EXPECT_EQ(Read("readme"), "old readme");
  EXPECT_EQ(Read("settings.local"), "kept");
  EXPECT_EQ(os::ReadDir(app_)->size(), 3u);

  ASSERT_TRUE(os::MkdirAll(tmp_.Join("empty"), 0755).Ok());
  EXPECT_EQ(swapFiles(tmp_.Join("empty"), app_).Err().Text(), "the update is empty");
}

TEST_F(UpdaterTest, LeftoverBackupsGoAtTheNextStart) {
  Write(app_ + "/.murlo.old-1234", "old exe");
  // A backup can be a folder with content, so removal has to be recursive.
  ASSERT_TRUE(os::MkdirAll(app_ + "/.lib.old-99/x", 0755).Ok());
  // Neither of the next two names fits ".<name>.old-<pid>": this one has no name between the dots,
  // the other lacks the leading dot.
  Write(app_ + "/.old-5", "not a backup");
  Write(app_ + "/murlo.old-5", "not a backup");
  // A swap of this very process may still need its backups for a rollback.
  const std::string own = ".readme.old-" + std::to_string(os::Getpid());
  Write(app_ + "/" + own, "backup of a swap in progress");
  cleanUpdateLeftovers(app_);
  std::vector<std::string> names;
  base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(app_);
  for (const os::DirEntry& e : *entries) names.push_back(e.Name);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(".old-5", own, "bin", "murlo.old-5", "readme", "settings.local"));
}

TEST_F(UpdaterTest, InstallTargetAndEnablement) {
  if (!testing_support::UnderWine()) {  // Wine 8's CreateSymbolicLinkW is a stub that creates nothing
    // The link lies outside the application folder, so the result shows that the folder of the
    // link's destination is used, not the folder holding the link.
    ASSERT_TRUE(os::Symlink(app_ + "/bin/murlo", tmp_.Join("murlo-link")).Ok());
    EXPECT_EQ(*installTarget(tmp_.Join("murlo-link"), false), tmp_.Join("app/bin"));
  }
  // A path that cannot be resolved is no error; the folder is then taken from the path as given.
  EXPECT_EQ(*installTarget(tmp_.Join("missing/murlo"), false), tmp_.Join("missing"));
  EXPECT_EQ(installTarget(app_ + "/bin/murlo", true).Err().Text(), "kivo: AppImages cannot update themselves");

  const base::Result<std::string> target = app_;
  struct Case {
    const char* name;
    Enablement e;
    base::Result<std::string> target;
    bool want;
  };
  // The four strings are feed, key, production marker and KIVO_ENV. "Production" with a capital
  // does not count, as the comparison is exact. In the last case the folder "gone" does not exist,
  // so nothing can be made beside the target.
  const Case cases[] = {
      {"debug run", {"https://u/f.json", "key", "", ""}, target, false},
      {"production build", {"https://u/f.json", "key", "1", ""}, target, true},
      {"production environment", {"https://u/f.json", "key", "", "production"}, target, true},
      {"other environment", {"https://u/f.json", "key", "", "Production"}, target, false},
      {"no feed", {"", "key", "1", ""}, target, false},
      {"no key", {"https://u/f.json", "", "1", ""}, target, false},
      {"no target", {"https://u/f.json", "key", "1", ""}, base::Error("kivo: AppImages cannot update themselves"),
       false},
      {"parent cannot be written", {"https://u/f.json", "key", "1", ""}, std::string(tmp_.Join("gone/app")), false},
  };
  for (const Case& c : cases) EXPECT_EQ(updatesEnabled(c.e, c.target), c.want) << c.name;
  // The probe folder is gone; the link made above stays.
  EXPECT_EQ(Beside(), testing_support::UnderWine() ? std::vector<std::string>{} : std::vector<std::string>{"murlo-link"});
}

}  // namespace
}  // namespace kivo::update
