/*
 * Runs the extractor end to end: archives are built from lists of entries, unpacked into an "out"
 * folder beside them, and judged by the files, links, modes and error texts that result. The
 * fixture empties "out" before each extraction, so the cases of a table don't see each other's
 * files. Tests that alter an archive after writing it, or that cancel, skip that helper and call
 * the extractor themselves. Limits of 10 and 20 bytes let the size rules be tried with tiny files.
 * The last test covers the search for the server executable in a folder tree.
 */
#include "internal/inference/archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/platform.h"
#include "internal/inference/host_platform.h"
#include "testing/archive/archive_writer.h"
#include "testing/temp_dir.h"
#include "testing/wine.h"

namespace murlo::inference {
namespace {

namespace fs = std::filesystem;
namespace os = base::os;

using testing_support::ArchiveEntry;
using Entry = testing_support::ArchiveEntry;

Entry File(std::string name, std::string data, uint32_t mode = 0644) {
  return testing_support::FileEntry(std::move(name), std::move(data), mode);
}
Entry Dir(std::string name) { return testing_support::DirEntry(std::move(name)); }
Entry Symlink(std::string name, std::string text) {
  return testing_support::SymlinkEntry(std::move(name), std::move(text));
}

// A failed ASSERT leaves only this helper, not the test that called it: the caller goes on, with
// the test already marked as failed.
void Write(const std::string& path, const std::vector<Entry>& entries) {
  base::Status s = testing_support::WriteArchive(path, entries);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
}

class ArchiveTest : public ::testing::Test {
 protected:
  // Extracts `entries` written as `archive_name` into a fresh "out" folder.
  base::Status Extract(const std::string& archive_name, const std::vector<Entry>& entries,
                       int64_t entry_limit = kArchiveEntryLimit,
                       int64_t total_limit = kArchiveTotalLimit) {
    std::string archive = tmp_.Join(archive_name);
    Write(archive, entries);
    // Removing comes first so that nothing of an earlier case survives; the folder is then made
    // again because the extractor expects it to exist.
    EXPECT_TRUE(os::RemoveAll(out_).Ok());
    EXPECT_TRUE(os::MkdirAll(out_, 0700).Ok());
    return extractArchiveLimits(base::Background(), archive, out_, entry_limit, total_limit);
  }
  // A failed read comes back as its error text in angle brackets, so the comparison in the test
  // fails and shows the reason.
  std::string Read(std::string_view rel) {
    base::Result<std::string> r = os::ReadFile(out_ + "/" + std::string(rel));
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }
  // Everything in the temporary folder besides the archives and "out" is an escape.
  std::vector<std::string> Outside() {
    std::vector<std::string> names;
    base::Result<std::vector<os::DirEntry>> entries = os::ReadDir(tmp_.Path());
    for (const auto& e : *entries) {
      // Archives are recognised by their "a." prefix alone, so a test that uses this check must
      // name its archive that way or it counts as an escape.
      if (e.Name != "out" && !e.Name.starts_with("a.")) names.push_back(e.Name);
    }
    return names;
  }

  testing_support::TempDir tmp_;
  // Initialised from tmp_, so it must stay declared after it.
  std::string out_ = tmp_.Join("out");
};

TEST_F(ArchiveTest, UnpacksTarWithFoldersModesAndSiblingLinks) {
  base::Status s = Extract("a.tar.gz", {Dir("build/"), File("build/bin/llama-server", "ELF", 0775),
                                        File("build/lib/libggml.so.1", "lib"),
                                        Symlink("build/lib/libggml.so", "libggml.so.1"),
                                        File("build/readme", "", 0666)});
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("build/bin/llama-server"), "ELF");
  // An empty file skips the copy loop but is still created; a missing one would read as an error
  // in angle brackets, not as "".
  EXPECT_EQ(Read("build/readme"), "");
  if (!testing_support::UnderWine()) {  // Wine 8's CreateSymbolicLinkW is a stub that creates nothing
    EXPECT_EQ(Read("build/lib/libggml.so"), "lib");
    // The link keeps its relative text as the archive gave it, not a path resolved against the
    // folder.
    EXPECT_EQ(fs::read_symlink(out_ + "/build/lib/libggml.so").string(), "libggml.so.1");
  }
  // Group and others never get write permission, whatever the archive says (Windows keeps no
  // such bits).
  if (!os::kWindows) {
    // The extractor masks modes with 0755: 0775 becomes 0755, and the 0666 of the readme becomes
    // 0644.
    EXPECT_EQ(os::Stat(out_ + "/build/bin/llama-server")->Mode & 0022, 0u);
    // The owner's execute bit has to survive the mask, or the server could not be started.
    EXPECT_EQ(os::Stat(out_ + "/build/bin/llama-server")->Mode & 0100, 0100u);
    EXPECT_EQ(os::Stat(out_ + "/build/readme")->Mode & 0022, 0u);
  }
}

TEST_F(ArchiveTest, UnpacksZipSkippingFolderEntries) {
  // The folder entry itself creates nothing; "bin" appears because writing a file makes its parent
  // folders.
  base::Status s = Extract("a.zip", {Dir("bin/"), File("bin/llama-server.exe", "MZ"),
                                     File("bin/ggml.dll", "dll")});
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("bin/llama-server.exe"), "MZ");
  EXPECT_EQ(Read("bin/ggml.dll"), "dll");
}

TEST_F(ArchiveTest, RefusesHostileEntries) {
  const bool windows = HostOS() == "windows";
  struct Case {
    const char* name;
    const char* archive;
    std::vector<Entry> entries;
    std::string want;
  };
  // Each case expects the full error text, so a refusal for another reason fails. "a/../../evil"
  // cleans to a path one step above the folder and is refused as "../evil" is. In "write through a
  // link" the link to "real" is a bare name and is accepted; only the later "lib/x" is refused,
  // because its parent is a link. In "overwrite a link" the target "b" doesn't exist, which makes
  // no difference, as the link itself is looked at.
  const Case cases[] = {
      {"parent step", "a.tar.gz", {File("../evil", "x")}, "unsafe archive path \"../evil\""},
      {"parent step inside", "a.tar.gz", {File("a/../../evil", "x")},
       "unsafe archive path \"a/../../evil\""},
      // On Windows libarchive writes the backslashes of a name as slashes, so there the names
      // reach the reader with folder steps.
      windows ? Case{"backslash", "a.tar.gz", {File("a\\..\\..\\evil", "x")}, "unsafe archive path \"a/../../evil\""}
              : Case{"backslash", "a.tar.gz", {File("a\\..\\evil", "x")}, "unsafe archive path \"a\\\\..\\\\evil\""},
      {"zip parent step", "a.zip", {File("../evil", "x")}, "unsafe archive path \"../evil\""},
      {"zip drive and backslash", "a.zip", {File("C:\\evil", "x")},
       windows ? "unsafe archive path \"C:/evil\"" : "unsafe archive path \"C:\\\\evil\""},
      {"zip symlink", "a.zip", {Symlink("lib.so", "lib.so.1")}, "zip symlinks are not supported"},
      {"link with a folder step", "a.tar.gz", {Symlink("lib.so", "sub/lib.so.1")},
       "unsafe archive symlink"},
      {"link upwards", "a.tar.gz", {Symlink("lib.so", "../../etc/passwd")}, "unsafe archive symlink"},
      {"link to the folder", "a.tar.gz", {Symlink("here", ".")}, "unsafe archive symlink"},
      {"link to the parent", "a.tar.gz", {Symlink("up", "..")}, "unsafe archive symlink"},
      {"absolute link", "a.tar.gz", {Symlink("pw", "/etc/passwd")}, "unsafe archive symlink"},
      {"link with a backslash", "a.tar.gz", {Symlink("pw", "a\\b")}, "unsafe archive symlink"},
      {"write through a link", "a.tar.gz",
       {Dir("real/"), Symlink("lib", "real"), File("lib/x", "x")},
       "archive path traverses a symlink"},
      {"overwrite a link", "a.tar.gz", {Symlink("a", "b"), File("a", "x")},
       "archive entry replaces a symlink"},
      {"hard link", "a.tar.gz", {File("a", "x"), testing_support::HardlinkEntry("hl", "a")},
       "unsupported engine archive entry \"hl\""},
      {"fifo", "a.tar.gz", {testing_support::FifoEntry("pipe")},
       "unsupported engine archive entry \"pipe\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Wine 8's CreateSymbolicLinkW is a stub that creates nothing, so there is no link to refuse.
    const std::string_view name = c.name;
    // Both sides are compared as text because name is a string_view; the plain pointer in the case
    // would compare addresses.
    if (testing_support::UnderWine() && (name == "write through a link" || name == "overwrite a link")) continue;
    base::Status s = Extract(c.archive, c.entries);
    ASSERT_FALSE(s.Ok());
    EXPECT_EQ(s.Err().Text(), c.want);
    // Checked after a refusal as well, since an error alone doesn't show that nothing was written
    // before it.
    EXPECT_THAT(Outside(), ::testing::IsEmpty());
  }

  // A leading slash is absolute here and refused; on Windows it is not, and the file lands
  // inside the folder.
  base::Status s = Extract("a.zip", {File("/evil", "x")});
  if (windows) {
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    EXPECT_EQ(Read("evil"), "x");
  } else {
    ASSERT_FALSE(s.Ok());
    EXPECT_EQ(s.Err().Text(), "unsafe archive path \"/evil\"");
  }
  EXPECT_THAT(Outside(), ::testing::IsEmpty());
}

TEST_F(ArchiveTest, SizeLimitsAreInclusive) {
  const std::string ten(10, 'x');
  struct Case {
    const char* name;
    const char* archive;
    std::vector<Entry> entries;
    bool ok;
  };
  // With limits of 10 and 20, 10 + 10 + 0 = 20 passes and one more byte makes 21 and fails. The
  // tar cases reach the check made as an entry is written, the failing zip case the one made on
  // the central directory beforehand.
  const Case cases[] = {
      {"entry at the limit", "a.tar.gz", {File("a", ten)}, true},
      {"entry over the limit", "a.tar.gz", {File("a", ten + "x")}, false},
      {"total at the limit", "a.zip", {File("a", ten), File("b", ten), File("c", "")}, true},
      {"total over the limit", "a.zip", {File("a", ten), File("b", ten), File("c", "x")}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = Extract(c.archive, c.entries, 10, 20);
    if (c.ok) {
      EXPECT_TRUE(s.Ok()) << s.Err().Text();
    } else {
      ASSERT_FALSE(s.Ok());
      EXPECT_EQ(s.Err().Text(), "engine archive is too large");
    }
  }
}

// Sets the uncompressed size that the zip's central directory declares for `name`: in the
// entry's own field, or, with `zip64`, in a zip64 extra field that the saturated field points to.
void DeclareZipSize(const std::string& path, const std::string& name, uint64_t size, bool zip64) {
  // Only the central directory and the end record are patched; the local headers and the data keep
  // the true size, so the directory alone makes the false claim.
  std::string zip = *os::ReadFile(path);
  // Reads n bytes, lowest first: 34 12 gives 0x1234. The cast to an unsigned byte keeps values
  // from 0x80 up from being sign-extended into the higher bits.
  auto le = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(zip[at + i]);
    return v;
  };
  auto put = [&](size_t at, int n, uint64_t v) {
    for (int b = 0; b < n; ++b) zip[at + b] = static_cast<char>(v >> (8 * b));
  };
  // The end record closes the file, so the search runs backwards; the bytes of its mark could also
  // occur in earlier data.
  size_t eocd = zip.rfind(std::string_view("PK\5\6", 4));
  ASSERT_NE(eocd, std::string::npos);
  size_t at = le(eocd + 16, 4);
  for (uint64_t i = le(eocd + 10, 2); i > 0; --i) {
    ASSERT_EQ(zip.compare(at, 4, std::string_view("PK\1\2", 4)), 0);
    size_t name_len = le(at + 28, 2), extra_len = le(at + 30, 2);
    if (zip.compare(at + 46, name_len, name) == 0) {
      if (zip64) {
        // The field is a two-byte id of 1, a two-byte length of 8 and the eight-byte size, twelve
        // bytes in all. For a size of 1 << 40 the only size byte set is extra[9].
        std::string extra(12, '\0');
        extra[0] = 1;
        extra[2] = 8;
        for (int b = 0; b < 8; ++b) extra[4 + b] = static_cast<char>(size >> (8 * b));
        // Appended behind the extra fields the entry already has. Everything after this point, the
        // end record included, moves back by twelve bytes.
        zip.insert(at + 46 + name_len + extra_len, extra);
        put(at + 30, 2, extra_len + extra.size());
        // eocd still holds the position from before the insertion, so the shift is added to it.
        // The directory's size grows, but its start stays put because the new bytes lie inside it.
        put(eocd + extra.size() + 12, 4, le(eocd + extra.size() + 12, 4) + extra.size());
        // The saturated 32-bit field sends the reader to the extra field for the real size.
        size = 0xffffffff;
      }
      // Valid after the insertion too, since this field lies ahead of the inserted bytes.
      put(at + 24, 4, size);
      ASSERT_TRUE(os::WriteFileAtomic(path, zip).Ok());
      return;
    }
    // A central entry is 46 fixed bytes followed by its name, extra field and comment, so all
    // three lengths are needed to reach the next one.
    at += 46 + name_len + extra_len + le(at + 32, 2);
  }
  FAIL() << name << " is not in " << path;
}

// A zip whose central directory declares more than the limits allow is refused before a
// single file is written, not after the entries that still fitted have been unpacked; a size
// that the directory understates is still caught as the entry is read.
TEST_F(ArchiveTest, ZipTooLargeIsRefusedBeforeAnythingIsWritten) {
  const std::string ten(10, 'x');
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    const char* declare;  // an entry whose declared size is made `size`
    uint64_t size;
    bool zip64;
  };
  // The sums are 10 + 10 + 1 = 21 against 20, then a single entry of 11 against 10. In the third
  // case the data is one byte and only the declaration of 11 is too large; the folder entry before
  // it is left out of the sum.
  const Case cases[] = {
      {"total over the limit at the last entry", {File("a", ten), File("b", ten), File("c", "x")}, nullptr, 0, false},
      {"last entry over the limit", {File("a", "x"), File("b", ten + "x")}, nullptr, 0, false},
      {"declared size larger than the data", {File("a", "x"), Dir("d/"), File("d/b", "y")}, "d/b", 11, false},
      {"zip64 size", {File("a", "x"), File("b", "y")}, "b", uint64_t(1) << 40, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string archive = tmp_.Join("a.zip");
    Write(archive, c.entries);
    // The patch has to fall between writing and unpacking, which is why the fixture's Extract is
    // not used here.
    if (c.declare) DeclareZipSize(archive, c.declare, c.size, c.zip64);
    ASSERT_TRUE(os::RemoveAll(out_).Ok());
    ASSERT_TRUE(os::MkdirAll(out_, 0700).Ok());
    base::Status s = extractArchiveLimits(base::Background(), archive, out_, 10, 20);
    ASSERT_FALSE(s.Ok());
    EXPECT_EQ(s.Err().Text(), "engine archive is too large");
    // In each case the first entry fits the limits, so it would be found here if sizes were
    // checked only as entries are written.
    EXPECT_THAT(*os::ReadDir(out_), ::testing::IsEmpty());
  }
}

TEST_F(ArchiveTest, StopsWhenCancelledAndOnDamage) {
  std::string archive = tmp_.Join("a.tar.gz");
  Write(archive, {File("a", std::string(100000, 'x'))});
  ASSERT_TRUE(os::MkdirAll(out_, 0700).Ok());

  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the start: the tar loop checks the context ahead of each header, so it stops
  // before the first entry and the folder stays empty.
  cancel();
  base::Status s = extractArchive(ctx, archive, out_);
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(base::Is(s.Err(), base::Canceled));
  EXPECT_THAT(*os::ReadDir(out_), ::testing::IsEmpty());

  // A cut archive fails instead of leaving a short file as if it were whole.
  std::string data = *os::ReadFile(archive);
  // Half of the compressed bytes are gone. Whether the reader reports the damage or the data
  // merely ends early, the entry's declared 100000 bytes can't be reached and extraction fails;
  // the message may differ, so only the failure is checked.
  ASSERT_TRUE(os::WriteFileAtomic(archive, data.substr(0, data.size() / 2)).Ok());
  EXPECT_FALSE(extractArchive(base::Background(), archive, out_).Ok());
  EXPECT_FALSE(extractArchive(base::Background(), tmp_.Join("missing.tar.gz"), out_).Ok());
}

TEST_F(ArchiveTest, FindServerTakesTheLastInWalkOrder) {
  const std::string exe = "llama-server" + std::string(ExecutableSuffix());
  ASSERT_TRUE(os::MkdirAll(out_ + "/a/deep", 0700).Ok());
  ASSERT_TRUE(os::MkdirAll(out_ + "/b", 0700).Ok());
  ASSERT_TRUE(os::MkdirAll(out_ + "/c/" + exe, 0700).Ok());  // a folder of that name is no match
  base::Result<std::string> none = findServer(out_);
  ASSERT_FALSE(none.Ok());
  EXPECT_EQ(none.Err().Text(), "engine archive did not contain " + exe);

  ASSERT_TRUE(os::WriteFileAtomic(out_ + "/a/deep/" + exe, "1").Ok());
  ASSERT_TRUE(os::WriteFileAtomic(out_ + "/b/" + exe, "2").Ok());
  // "0" is created last but walked first. The walk doesn't stop at a match and each one replaces
  // the one before: "3" in 0, then "1" in a/deep, then "2" in b, which stays because c holds only
  // a folder of that name.
  ASSERT_TRUE(os::MkdirAll(out_ + "/0", 0700).Ok());
  ASSERT_TRUE(os::WriteFileAtomic(out_ + "/0/" + exe, "3").Ok());
  base::Result<std::string> found = findServer(out_);
  ASSERT_TRUE(found.Ok()) << found.Err().Text();
  EXPECT_EQ(*found, base::filepath::Join({out_, "b", exe}));
  // A missing root is an error of its own, raised before the walk begins.
  EXPECT_FALSE(findServer(tmp_.Join("missing")).Ok());
}

}  // namespace
}  // namespace murlo::inference
