// The framework's real updater behind the update flow, pointed at a feed on 127.0.0.1 and a key
// made for the test: the running program is "murlo" 1.0.0 in a folder of its own, marked as a
// production build, and the feed offers what each test serves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/filepath.h"
#include "base/os/files.h"
#include "internal/updates/updates.h"
#include "kivo/app.h"
#include "testing/archive/archive_writer.h"
#include "testing/filehost/filehost.h"
#include "testing/signer/signer.h"
#include "testing/temp_dir.h"

namespace murlo::app::testing {

class LoopbackUpdates {
 public:
  static constexpr const char* kFeed = "/update-windows-amd64.json";

  LoopbackUpdates() {
    EXPECT_TRUE(base::os::MkdirAll(app, 0755).Ok());
    Write("murlo", "old program", 0755);
    Write("readme", "old readme");
    kivo::SetBuildInfo(kivo::BuildInfo{.Name = "Murlo",
                                       .Version = "1.0.0",
                                       .Identifier = "app.murlo.desktop",
                                       .Production = "1",
                                       .UpdateFeed = host.URL(kFeed),
                                       .UpdatePublicKey = signer.PublicKeyText()});
    kivo::internal::SetStartPaths(tmp.Path(), Path("murlo"));
    updates::SetHost(updates::FrameworkHost());
  }
  ~LoopbackUpdates() {
    updates::SetHost({});
    kivo::internal::resetStartPaths();
    kivo::SetBuildInfo({});
  }

  std::string Path(const std::string& name) const { return base::filepath::Join({app, name}); }
  void Write(const std::string& name, std::string_view data, uint32_t mode = 0644) {
    EXPECT_TRUE(base::os::WriteFileAtomic(Path(name), data, mode).Ok());
  }
  std::string Read(const std::string& name) const {
    base::Result<std::string> r = base::os::ReadFile(Path(name));
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }
  // The names in `dir`, in order.
  static std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    base::Result<std::vector<base::os::DirEntry>> entries = base::os::ReadDir(dir);
    if (entries.Ok()) {
      for (const base::os::DirEntry& e : *entries) names.push_back(e.Name);
    }
    return names;
  }

  // A full update archive of these entries.
  std::string Archive(const std::vector<testing_support::ArchiveEntry>& entries) {
    const std::string path = tmp.Join("archive.tar.gz");
    EXPECT_TRUE(testing_support::WriteArchive(path, entries).Ok());
    std::string bytes = base::os::ReadFile(path).ValueOr("");
    (void)base::os::Remove(path);
    return bytes;
  }

  // The feed offers `version` as the archive at `path`, `size` bytes long, with this signature
  // (no "signature" member when empty).
  void Feed(const std::string& version, const std::string& path, size_t size, const std::string& signature) {
    std::string manifest = "{\"version\": \"" + version + "\", \"notes\": \"Notes.\", \"url\": \"" + host.URL(path) +
                           "\", \"size\": " + std::to_string(size);
    if (!signature.empty()) manifest += ", \"signature\": \"" + signature + "\"";
    host.Serve(kFeed, manifest + "}");
  }

  // The feed offers `version` as a properly signed archive of `entries`.
  void Offer(const std::string& version, const std::vector<testing_support::ArchiveEntry>& entries) {
    const std::string bytes = Archive(entries);
    const std::string path = "/murlo-" + version + ".tar.gz";
    host.Serve(path, bytes);
    Feed(version, path, bytes.size(), signer.SignFile(bytes));
  }

  testing_support::TempDir tmp;
  std::string app = tmp.Join("app");
  testing_support::FileHost host;
  testing_support::Signer signer;
};

}  // namespace murlo::app::testing
