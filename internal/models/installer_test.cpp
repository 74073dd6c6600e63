/*
 * Runs the installer against a test file host and a temporary data folder, covering catalogue
 * downloads, imported models and failures. The fixture publishes a small model and its projector
 * with matching digests; the tests then alter copies of that model to reach the other paths. The
 * host's request count shows whether a file was fetched or taken from disk.
 */
#include "internal/models/installer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os/files.h"
#include "base/sha256.h"
#include "testing/filehost/filehost.h"
#include "testing/gguf/gguf_writer.h"
#include "testing/temp_dir.h"

namespace murlo::models {
namespace {

namespace os = base::os;
using testing_support::FileHost;

class ModelInstallerTest : public ::testing::Test {
 protected:
  // The body can already use gguf_, though it is declared last, because members are initialized
  // before the constructor body runs. Hub is set after NewInstaller, whose result replaces the
  // whole installer.
  ModelInstallerTest() {
    in_ = NewInstaller(tmp_.Join("data"));
    in_.Hub = host_.URL();
    model_.ID = "tiny";
    model_.Repo = "org/tiny-GGUF";
    model_.Revision = "0123abcd";
    model_.Filename = "tiny-Q4.gguf";
    Publish("tiny-Q4.gguf", gguf_, &model_.SHA256, &model_.Size);
    // The optional must hold a value before its fields are filled in below.
    model_.Projector.emplace();
    model_.Projector->Filename = "mmproj.gguf";
    Publish("mmproj.gguf", testing_support::GGUFWriter().String("general.architecture", "clip").Bytes(),
            &model_.Projector->SHA256, &model_.Projector->Size);
  }
  // Serves the bytes under the repository and revision set in the constructor, and derives digest
  // and size from those same bytes, so a download of them verifies. A changed Repo or Revision
  // must be changed in this path too.
  void Publish(const std::string& name, const std::string& bytes, std::string* sha, int64_t* size) {
    host_.Serve("/org/tiny-GGUF/resolve/0123abcd/" + name, bytes);
    *sha = base::SHA256Hex(bytes);
    *size = static_cast<int64_t>(bytes.size());
  }

  FileHost host_;
  testing_support::TempDir tmp_;
  Installer in_;
  domain::Model model_;
  const std::string gguf_ = testing_support::GGUFWriter().String("general.architecture", "qwen3").Bytes();
};

TEST_F(ModelInstallerTest, DownloadsModelAndProjectorSeparately) {
  std::vector<std::string> stages;
  auto progress = [&](const download::Progress& p) { stages.push_back(p.Stage); };
  base::Result<std::string> path = in_.EnsureModel({}, model_, progress);
  ASSERT_TRUE(path.Ok()) << path.Err().Text();
  EXPECT_EQ(*path, tmp_.Join("data/models/tiny/tiny-Q4.gguf"));
  EXPECT_EQ(*os::ReadFile(*path), gguf_);
  base::Result<std::string> projector = in_.EnsureProjector({}, model_, progress);
  ASSERT_TRUE(projector.Ok()) << projector.Err().Text();
  EXPECT_EQ(*projector, tmp_.Join("data/models/tiny/mmproj.gguf"));
  // Three stages for the model, then the same three for the projector: each call reports its own
  // full run.
  EXPECT_THAT(stages, ::testing::ElementsAre("Downloading", "Verifying", "Ready", "Downloading",
                                             "Verifying", "Ready"));
  auto seen = host_.Requests();
  // Stops the test here on a wrong count, as the indexing below would otherwise read past the end.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/org/tiny-GGUF/resolve/0123abcd/tiny-Q4.gguf");
  EXPECT_EQ(seen[1].path, "/org/tiny-GGUF/resolve/0123abcd/mmproj.gguf");

  // On disk and verified: nothing more is fetched.
  ASSERT_TRUE(in_.EnsureModel({}, model_, nullptr).Ok());
  ASSERT_TRUE(in_.EnsureProjector({}, model_, nullptr).Ok());
  EXPECT_EQ(host_.RequestCount(), 2u);
}

TEST_F(ModelInstallerTest, ImportedModels) {
  // The copy keeps the catalogue URL parts and digest; setting LocalPath alone is what turns it
  // into an imported model.
  domain::Model local = model_;
  local.LocalPath = tmp_.Join("mine.gguf");
  ASSERT_TRUE(os::WriteFileAtomic(local.LocalPath, gguf_).Ok());
  base::Result<std::string> path = in_.EnsureModel({}, local, nullptr);
  ASSERT_TRUE(path.Ok()) << path.Err().Text();
  EXPECT_EQ(*path, local.LocalPath);
  // Zero requests show that the local file was used as it lies.
  EXPECT_EQ(host_.RequestCount(), 0u);

  // Its projector still comes from the hub, into the data folder.
  base::Result<std::string> projector = in_.EnsureProjector({}, local, nullptr);
  ASSERT_TRUE(projector.Ok()) << projector.Err().Text();
  EXPECT_EQ(*projector, tmp_.Join("data/models/tiny/mmproj.gguf"));

  local.Projector.reset();
  base::Result<std::string> none = in_.EnsureProjector({}, local, nullptr);
  ASSERT_TRUE(none.Ok());
  EXPECT_EQ(*none, "");
}

TEST_F(ModelInstallerTest, Failures) {
  domain::Model not_gguf = model_;
  not_gguf.Filename = "bad.gguf";
  // Digest and size match this text, so the download succeeds and the GGUF check is what fails.
  Publish("bad.gguf", "PK not a model", &not_gguf.SHA256, &not_gguf.Size);
  domain::Model wrong = model_;
  // Well formed but not the digest of the served bytes; the expected message names the ".part"
  // file.
  wrong.SHA256 = std::string(64, 'f');
  domain::Model gone = model_;
  // This file is not created, so opening it fails.
  gone.LocalPath = tmp_.Join("gone.gguf");
  domain::Model local_text = model_;
  // Lies beside the data folder, not in it, so clearing that folder between cases leaves it in
  // place.
  local_text.LocalPath = tmp_.Join("notes.txt");
  ASSERT_TRUE(os::WriteFileAtomic(local_text.LocalPath, "hello").Ok());

  struct Case {
    const char* name;
    domain::Model model;
    std::string want;
  };
  const Case cases[] = {
      {"not a GGUF file", not_gguf, "bad.gguf is not a GGUF model"},
      {"checksum", wrong, "checksum mismatch for tiny-Q4.gguf.part"},
      // The file layer's own failure, in the system's words.
      {"imported file gone", gone, os::File::Open(gone.LocalPath, os::File::kRead).Err().Text()},
      {"imported file not GGUF", local_text, "notes.txt is not a GGUF model"},
  };
  // Each case starts without a data folder, so a file from an earlier one cannot stand in for a
  // download.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)os::RemoveAll(tmp_.Join("data"));
    base::Result<std::string> got = in_.EnsureModel({}, c.model, nullptr);
    ASSERT_FALSE(got.Ok());
    EXPECT_EQ(got.Err().Text(), c.want);
  }

  // No case above fetched the projector, so this call has to ask the host and meets the 403.
  host_.SetFault("/org/tiny-GGUF/resolve/0123abcd/mmproj.gguf", {.status = 403});
  base::Result<std::string> projector = in_.EnsureProjector({}, model_, nullptr);
  ASSERT_FALSE(projector.Ok());
  EXPECT_EQ(projector.Err().Text(), "mmproj.gguf: download returned HTTP 403; retry later or check model access");
}

}  // namespace
}  // namespace murlo::models
