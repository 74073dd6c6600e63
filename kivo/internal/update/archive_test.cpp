/*
 * Writes small archives into a temporary folder, unpacks them with ExtractArchive and looks at the
 * resulting files or at the exact error text. The fixture rebuilds the "app" folder before each
 * extraction, so one test can run many archives in turn. After each refused archive the tests also
 * look beside "app" for anything that was written outside it.
 */
#include "kivo/internal/update/archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/strconv.h"
#include "testing/archive/archive_writer.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"
#include "testing/wine.h"

namespace kivo::update {
namespace {

namespace os = base::os;
using Entry = testing_support::ArchiveEntry;
using testing_support::DirEntry;
using testing_support::FileEntry;
using testing_support::SymlinkEntry;

// Unpacks in a single inflate call into a fixed 1 MiB buffer, which is enough for the tiny
// archives here; larger contents would not reach Z_STREAM_END and would fail the expectation.
// Adding 16 to the window bits makes zlib expect a gzip wrapper.
std::string Gunzip(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

class ExtractArchiveTest : public ::testing::Test {
 protected:
  // Unpacks `entries` (written as a .tar.gz) into a fresh "app" folder.
  base::Status Extract(const std::vector<Entry>& entries) {
    // Outside ignores this name, so a new archive name has to be added there as well.
    const std::string archive = tmp_.Join("update.tar.gz");
    base::Status written = testing_support::WriteArchive(archive, entries);
    EXPECT_TRUE(written.Ok()) << written.Err().Text();
    return ExtractFile(archive);
  }
  base::Status ExtractFile(const std::string& archive) {
    // ExtractArchive needs an existing folder. Removing the old one first keeps files from an
    // earlier case from affecting this one.
    EXPECT_TRUE(os::RemoveAll(app_).Ok());
    EXPECT_TRUE(os::MkdirAll(app_, 0755).Ok());
    base::Result<os::File> file = os::File::Open(archive, os::File::kRead);
    EXPECT_TRUE(file.Ok());
    FileReader reader(*file);
    return ExtractArchive(reader, app_);
  }
  std::string Read(const std::string& rel) {
    base::Result<std::string> r = os::ReadFile(app_ + "/" + rel);
    // A failed read returns its error text in angle brackets, so the comparison that fails shows
    // the reason.
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }
  // Names in the test folder besides the archive and the app folder: escapes.
  std::vector<std::string> Outside() {
    std::vector<std::string> names;
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(tmp_.Path());
    for (const os::DirEntry& e : *entries) {
      // Leaves out what the tests put there themselves; a name that remains was created by an
      // entry that got out of "app".
      if (e.Name != "app" && e.Name != "update.tar.gz" && e.Name != "plain.tar") names.push_back(e.Name);
    }
    return names;
  }

  // Must be declared before app_, whose initialiser calls tmp_.Join: members are initialised in
  // the order of their declaration.
  testing_support::TempDir tmp_;
  std::string app_ = tmp_.Join("app");
};

// The link is read in two ways: through it, to show that it leads to the file in "share", and with
// Readlink, to show that the target is stored as written in the archive.
TEST_F(ExtractArchiveTest, UnpacksFilesFoldersAndInsideLinks) {
  if (testing_support::UnderWine()) GTEST_SKIP() << "Wine 8's CreateSymbolicLinkW is a stub that creates nothing";
  base::Status s = Extract({DirEntry("app/"), FileEntry("app/bin/murlo", "ELF", 0555), DirEntry("share/"),
                            FileEntry("share/readme", "hi", 0600), SymlinkEntry("app/lib", "../share"),
                            FileEntry("a/../b", "cleaned"), FileEntry("./c", "dot"), DirEntry("empty/")});
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("app/bin/murlo"), "ELF");
  EXPECT_EQ(Read("app/lib/readme"), "hi");
  EXPECT_EQ(*os::Readlink(app_ + "/app/lib"), "../share");
  EXPECT_EQ(Read("b"), "cleaned");
  EXPECT_EQ(Read("c"), "dot");
  // The name "a/../b" is cleaned to "b" before any parent folder is made, so "a" must never
  // appear.
  EXPECT_FALSE(std::filesystem::exists(app_ + "/a"));
  EXPECT_TRUE(os::Stat(app_ + "/empty")->IsDir());
  // The archive's permission bits, plus owner write so that a later update can replace them.
  EXPECT_EQ(os::Stat(app_ + "/app/bin/murlo")->Mode & 0700, testing_support::StoredMode(0755) & 0700);
  // 0600 already has owner write, so the mode comes out unchanged. All nine bits are compared,
  // which would show extra access for group or others.
  EXPECT_EQ(os::Stat(app_ + "/share/readme")->Mode & 0777, testing_support::StoredMode(0600));
}

TEST_F(ExtractArchiveTest, RefusesEntriesThatLeaveTheFolder) {
  // Builds the expected text with the same quoting the code under test uses, so the cases do not
  // depend on how a backslash is escaped.
  const auto q = [](std::string_view s) { return base::strconv::Quote(s); };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::string want;
  };
  // In the cases with several entries, the earlier ones are valid and set the scene, and the last
  // one must be refused. In the chain case "d/l" points to "..", which is the app folder itself
  // and so still inside: the link is created, and it is the write through it that fails.
  const Case cases[] = {
      {"parent step", {FileEntry("../evil", "x")}, "invalid path in update archive: " + q("../evil")},
      {"parent step inside", {FileEntry("a/../../evil", "x")},
       "invalid path in update archive: " + q("a/../../evil")},
      {"absolute", {FileEntry("/abs", "x")}, "invalid path in update archive: " + q("/abs")},
      {"the folder itself", {DirEntry("./")}, "invalid path in update archive: " + q("./")},
      // Windows would read a backslash as a separator (and the archive library on Windows
      // already gives it as one).
      {"backslash", {FileEntry("a\\..\\..\\evil", "x")},
       "invalid path in update archive: " +
           q(base::filepath::kSeparator == '\\' ? "a/../../evil" : "a\\..\\..\\evil")},
      {"link out", {SymlinkEntry("app/lib", "../../x")}, "update archive link " + q("app/lib") + " points outside the app"},
      {"absolute link", {SymlinkEntry("lib", "/etc")}, "update archive link " + q("lib") + " points outside the app"},
      {"hard link", {FileEntry("a", "x"), testing_support::HardlinkEntry("hl", "a")},
       "unsupported entry in update archive: " + q("hl")},
      {"fifo", {testing_support::FifoEntry("pipe")}, "unsupported entry in update archive: " + q("pipe")},
      // A link the archive made cannot carry a later entry elsewhere, nor be written over.
      {"write through a link", {DirEntry("real/"), SymlinkEntry("lib", "real"), FileEntry("lib/x", "x")},
       "mkdir lib: path runs through a symbolic link"},
      {"replace a link", {FileEntry("real", "r"), SymlinkEntry("lib", "real"), FileEntry("lib", "x")},
       "open lib: path runs through a symbolic link"},
      {"chain of inside links", {SymlinkEntry("d/l", ".."), FileEntry("d/l/x", "x")},
       "mkdir d/l: path runs through a symbolic link"},
  };
  for (const Case& c : cases) {
    // Wine 8's CreateSymbolicLinkW is a stub that creates nothing: no link is there to refuse.
    if (testing_support::UnderWine() && c.want.find("symbolic link") != std::string::npos) continue;
    base::Status s = Extract(c.entries);
    // ASSERT, because the next line reads the error, which exists only on failure.
    ASSERT_FALSE(s.Ok()) << c.name;
    EXPECT_EQ(s.Err().Text(), c.want) << c.name;
    // A correct message is not enough: the entry must also have left nothing outside the folder.
    EXPECT_TRUE(Outside().empty()) << c.name;
  }
}

TEST_F(ExtractArchiveTest, RefusesWhatIsNotAGzipTar) {
  base::Status written = testing_support::WriteArchive(tmp_.Join("update.tar.gz"), {FileEntry("a", "x")});
  ASSERT_TRUE(written.Ok());
  // Kept in memory because the file is overwritten twice below, while the last case still needs
  // the whole archive.
  std::string gz = *os::ReadFile(tmp_.Join("update.tar.gz"));
  // Cut short: the gzip reader's own error.
  ASSERT_TRUE(os::WriteFileAtomic(tmp_.Join("update.tar.gz"), gz.substr(0, gz.size() / 2), 0644).Ok());
  // Only the failure is checked, as the text comes from the library.
  EXPECT_FALSE(ExtractFile(tmp_.Join("update.tar.gz")).Ok());
  ASSERT_TRUE(os::WriteFileAtomic(tmp_.Join("update.tar.gz"), "just text, not an archive", 0644).Ok());
  EXPECT_FALSE(ExtractFile(tmp_.Join("update.tar.gz")).Ok());
  // A tar that is not compressed is not an update archive either.
  ASSERT_TRUE(os::WriteFileAtomic(tmp_.Join("plain.tar"), Gunzip(gz), 0644).Ok());
  // The same tar that unpacks when compressed. The exact message shows that the missing gzip layer
  // is the reason for the refusal, not the contents.
  base::Status plain = ExtractFile(tmp_.Join("plain.tar"));
  ASSERT_FALSE(plain.Ok());
  EXPECT_EQ(plain.Err().Text(), "gzip: invalid header");
}

}  // namespace
}  // namespace kivo::update
