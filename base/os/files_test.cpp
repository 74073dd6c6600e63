/*
 * Exercises the file layer against a real temporary folder, keeping to behaviour that is not tied
 * to one system. The fixture gives each test its own folder, and tests that write usually finish
 * by listing it, so that a leftover temporary file shows up as an extra name. Errors are checked
 * by kind and often by the start of their text, since the system's own wording can differ. The
 * last test needs no folder and looks at the working folder and the running program instead.
 */
#include "base/os/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/filepath.h"
#include "testing/temp_dir.h"
#include "testing/wine.h"

namespace base::os {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

class FilesTest : public ::testing::Test {
 protected:
  std::string Path(std::string_view name) const { return tmp_.Join(name); }
  // Returns the names in ReadDir's sorted order, so tests can compare them with ElementsAre
  // directly. A failed listing marks the test as failed and gives an empty list.
  std::vector<std::string> Names(std::string_view sub = "") const {
    Result<std::vector<DirEntry>> entries = ReadDir(sub.empty() ? dir_ : Path(sub));
    EXPECT_TRUE(entries.Ok());
    std::vector<std::string> names;
    if (entries.Ok()) {
      for (const auto& e : *entries) names.push_back(e.Name);
    }
    return names;
  }

  // Must stay above dir_: members are initialised in the order of declaration, and dir_ is read
  // from tmp_.
  testing_support::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(FilesTest, AtomicWriteReplacesAndLeavesNothingBehind) {
  const std::string stamp = Path("engine.stamp");
  ASSERT_TRUE(WriteFileAtomic(stamp, "b1000\n").Ok());
  EXPECT_EQ(*ReadFile(stamp), "b1000\n");
  // An empty write must still replace the file; keeping the old content would show up in the next
  // check.
  ASSERT_TRUE(WriteFileAtomic(stamp, "").Ok());
  EXPECT_EQ(*ReadFile(stamp), "");
  ASSERT_TRUE(WriteFileAtomic(stamp, std::string(200000, 'x')).Ok());
  EXPECT_EQ(ReadFile(stamp)->size(), 200000u);
  // Three writes leave one name, so each temporary file was renamed away.
  EXPECT_THAT(Names(), ElementsAre("engine.stamp"));
}

TEST_F(FilesTest, AtomicWriteFailuresRemoveTheTemporaryFile) {
  // The rename fails: a non-empty folder stands where the file should go.
  ASSERT_TRUE(MkdirAllPrivate(Path("taken/inner")).Ok());
  // The existing folder does not stop the write early: the temporary file is created and filled,
  // and only the rename onto the folder fails. That makes this a test of the cleanup after a late
  // failure.
  Status s = WriteFileAtomic(Path("taken"), "data");
  ASSERT_FALSE(s.Ok());
  // The random end of the temporary name is unknown, so only the part before it is compared.
  EXPECT_THAT(s.Err().Text(), StartsWith("rename " + Path(".taken.tmp-")));
  EXPECT_THAT(Names(), ElementsAre("taken"));

  // The folder does not exist: nothing can be created.
  Status missing = WriteFileAtomic(Path("absent/file"), "data");
  ASSERT_FALSE(missing.Ok());
  EXPECT_TRUE(Is(missing.Err(), ErrNotExist)) << missing.Err().Text();
}

TEST_F(FilesTest, ReadFileLimit) {
  const std::string f = Path("f");
  ASSERT_TRUE(WriteFileAtomic(f, "12345").Ok());
  // The limit is inclusive: 5 bytes pass a limit of 5 and fail a limit of 4.
  EXPECT_EQ(*ReadFile(f, 5), "12345");
  Result<std::string> r = ReadFile(f, 4);
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "read " + f + ": file too large");
  EXPECT_TRUE(Is(r.Err(), ErrTooLarge));
}

TEST_F(FilesTest, FoldersLinksAndListing) {
  // The trailing slash is deliberate; it must not count as an extra, empty element.
  ASSERT_TRUE(MkdirAllPrivate(Path("a/b/c/")).Ok());
  ASSERT_TRUE(MkdirAllPrivate(Path("a/b")).Ok());  // existing: fine
  ASSERT_TRUE(WriteFileAtomic(Path("a/z.gguf"), "weights").Ok());
  ASSERT_TRUE(Link(Path("a/z.gguf"), Path("a/linked.gguf")).Ok());
  // Same bytes as z.gguf but a file of its own, so the SameFile checks below can tell identity
  // from equal content.
  ASSERT_TRUE(WriteFileAtomic(Path("a/copy.gguf"), "weights").Ok());

  Result<std::vector<DirEntry>> entries = ReadDir(Path("a"));
  ASSERT_TRUE(entries.Ok());
  ASSERT_EQ(entries->size(), 4u);
  EXPECT_EQ((*entries)[0].Name, "b");
  EXPECT_TRUE((*entries)[0].IsDir());
  EXPECT_THAT(Names("a"), ElementsAre("b", "copy.gguf", "linked.gguf", "z.gguf"));

  FileInfo original = *Stat(Path("a/z.gguf"));
  EXPECT_TRUE(original.IsRegular());
  EXPECT_EQ(original.Size, 7u);
  EXPECT_EQ(original.Name, "z.gguf");
  EXPECT_TRUE(SameFile(original, *Stat(Path("a/linked.gguf"))));
  EXPECT_FALSE(SameFile(original, *Stat(Path("a/copy.gguf"))));

  ASSERT_TRUE(Rename(Path("a/copy.gguf"), Path("a/b/moved.gguf")).Ok());
  EXPECT_THAT(Names("a/b"), ElementsAre("c", "moved.gguf"));
  // Remove has to handle both kinds: an empty folder here and a plain file on the next line.
  ASSERT_TRUE(Remove(Path("a/b/c")).Ok());  // an empty folder
  ASSERT_TRUE(Remove(Path("a/b/moved.gguf")).Ok());
  EXPECT_THAT(Names("a/b"), ElementsAre());

  ASSERT_TRUE(RemoveAll(Path("a")).Ok());
  EXPECT_TRUE(RemoveAll(Path("a")).Ok());  // already gone
  EXPECT_THAT(Names(), ElementsAre());
}

// A file that is still open (a server's log) and a read-only file inside the tree: the call
// returns (where the system keeps an open file's name until it is closed, with an error) and
// removes everything once the file is closed.
TEST_F(FilesTest, RemoveAllWithAFileHeldOpen) {
  ASSERT_TRUE(MkdirAllPrivate(Path("run/logs")).Ok());
  // Mode 0444 makes the file read-only, which must not stop the removal of the tree.
  ASSERT_TRUE(WriteFileAtomic(Path("run/stamp"), "b1", 0444).Ok());
  Result<File> log = File::Open(Path("run/logs/server.log"), File::kWrite | File::kCreate, kPrivateFile);
  ASSERT_TRUE(log.Ok());
  ASSERT_TRUE(log->Write("started\n").Ok());
  Status held = RemoveAll(Path("run"));
  // Both outcomes are accepted while the log is open, but an error must name the tree that was
  // asked for.
  if (!held.Ok()) {
    EXPECT_THAT(held.Err().Text(), StartsWith("remove " + Path("run")));
  }
  ASSERT_TRUE(log->Close().Ok());
  // This second call must succeed whether the first one removed everything, a part or nothing.
  Status closed = RemoveAll(Path("run"));
  EXPECT_TRUE(closed.Ok()) << closed.Err().Text();
  EXPECT_THAT(Names(), ElementsAre());
}

TEST_F(FilesTest, SymbolicLinks) {
  if (testing_support::UnderWine()) GTEST_SKIP() << "Wine 8's CreateSymbolicLinkW is a stub that creates nothing";
  ASSERT_TRUE(MkdirAllPrivate(Path("lib")).Ok());
  ASSERT_TRUE(WriteFileAtomic(Path("lib/libggml.so.1"), "code").Ok());
  // The text is kept as written and read from the link's folder.
  ASSERT_TRUE(Symlink("libggml.so.1", Path("lib/libggml.so")).Ok());
  EXPECT_EQ(*Readlink(Path("lib/libggml.so")), "libggml.so.1");
  EXPECT_EQ(*ReadFile(Path("lib/libggml.so")), "code");
  EXPECT_EQ(Lstat(Path("lib/libggml.so"))->Type, FileType::kSymlink);
  // A link may name nothing yet.
  ASSERT_TRUE(Symlink("later", Path("lib/dangling")).Ok());
  EXPECT_EQ(*Readlink(Path("lib/dangling")), "later");
  // Stat follows the link and finds no target, although Readlink has just read the link itself.
  EXPECT_TRUE(Is(Stat(Path("lib/dangling")).Err(), ErrNotExist));

  // Making a link does not replace an existing name. The text after the last colon comes from the
  // system and is left unchecked.
  Status again = Symlink("libggml.so.1", Path("lib/libggml.so"));
  ASSERT_FALSE(again.Ok());
  EXPECT_THAT(again.Err().Text(), StartsWith("symlink libggml.so.1 " + Path("lib/libggml.so") + ": "));
  EXPECT_TRUE(Is(again.Err(), ErrExist));
  Result<std::string> missing = Readlink(Path("lib/none"));
  ASSERT_FALSE(missing.Ok());
  EXPECT_THAT(missing.Err().Text(), StartsWith("readlink " + Path("lib/none") + ": "));
  EXPECT_TRUE(Is(missing.Err(), ErrNotExist));

  // Where an open really leads: through a folder link and a file link to the file itself.
  ASSERT_TRUE(Symlink("lib", Path("folder")).Ok());
  // The expected path starts from the resolved dir_, because the temporary folder may itself be
  // reached through a link.
  const std::string real = filepath::Join({*FinalPath(dir_), "lib", "libggml.so.1"});
  EXPECT_EQ(*FinalPath(Path("lib/libggml.so")), real);
  EXPECT_EQ(*FinalPath(Path("folder/libggml.so")), real);
  // "folder" leads to "lib", whose parent is the temporary folder, so "folder/../lib" ends at
  // "lib" again.
  EXPECT_EQ(*FinalPath(Path("folder/../lib")), filepath::Join({*FinalPath(dir_), "lib"}));
  Result<std::string> dangling = FinalPath(Path("lib/dangling"));
  ASSERT_FALSE(dangling.Ok());
  EXPECT_TRUE(Is(dangling.Err(), ErrNotExist));
}

TEST_F(FilesTest, ReadAtLeavesThePositionAlone) {
  const std::string path = Path("blob");
  ASSERT_TRUE(WriteFileAtomic(path, "0123456789").Ok());
  Result<File> f = File::Open(path, File::kRead);
  ASSERT_TRUE(f.Ok());
  char buf[16];
  // Moves the file's position to 3, so that a change made by the ReadAt calls below would be
  // noticed.
  EXPECT_EQ(*f->Read(buf, 3), 3u);
  // The cases cover the middle, the whole file, a range running over the end (5 bytes at 8 give
  // "89"), offsets at and beyond the end, and a length of zero. Reading past the end is a short or
  // empty result, not an error.
  struct Case {
    int64_t offset;
    size_t n;
    std::string want;
  } cases[] = {
      {5, 4, "5678"}, {0, 10, "0123456789"}, {8, 5, "89"}, {10, 4, ""}, {40, 4, ""}, {2, 0, ""},
  };
  for (const Case& c : cases) {
    Result<size_t> got = f->ReadAt(buf, c.n, c.offset);
    ASSERT_TRUE(got.Ok()) << c.offset << ": " << got.Err().Text();
    EXPECT_EQ(std::string(buf, *got), c.want) << c.offset;
  }
  EXPECT_EQ(*f->Read(buf, 3), 3u);
  // Reading goes on at position 3, as if the ReadAt calls had not happened.
  EXPECT_EQ(std::string(buf, 3), "345");
  EXPECT_EQ(f->ReadAt(buf, 1, -1).Err().Text(), "readat " + path + ": negative offset");
  ASSERT_TRUE(f->Close().Ok());
  EXPECT_FALSE(f->ReadAt(buf, 1, 0).Ok());
}

TEST_F(FilesTest, TemporaryNames) {
  Result<std::string> d1 = MkdirTemp(dir_, ".legacy-snapshot-");
  Result<std::string> d2 = MkdirTemp(dir_, ".legacy-snapshot-");
  ASSERT_TRUE(d1.Ok() && d2.Ok());
  // Same folder and prefix, so only the random part can make the names differ.
  EXPECT_NE(*d1, *d2);
  // In the given folder, joined with the system's separator.
  EXPECT_THAT(*d1, StartsWith(dir_));
  EXPECT_THAT(Stat(*d1)->Name, StartsWith(".legacy-snapshot-"));
  EXPECT_TRUE(Stat(*d1)->IsDir());
  EXPECT_THAT(Names(), ::testing::Contains(Stat(*d1)->Name));

  Result<File> f = File::CreateTemp(dir_, ".import-");
  ASSERT_TRUE(f.Ok());
  EXPECT_THAT(f->Name(), StartsWith(dir_));
  EXPECT_THAT(f->Stat()->Name, StartsWith(".import-"));
  ASSERT_TRUE(f->Write("abc").Ok());
  ASSERT_TRUE(f->Sync().Ok());
  // Checked while the file is open: the size comes from the descriptor and already counts the
  // three bytes written.
  EXPECT_EQ(f->Stat()->Size, 3u);
  ASSERT_TRUE(f->Close().Ok());
  // Closing a temporary file does not delete it, and Name still works afterwards.
  EXPECT_EQ(*ReadFile(f->Name()), "abc");
}

TEST_F(FilesTest, NamesBeyondASCII) {
  // The name mixes UTF-8 sequences of two, three and four bytes with a space. It must come back
  // from the listing and from Stat byte for byte.
  const std::string name = "r\xC3\xA9sum\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80.txt";
  ASSERT_TRUE(WriteFileAtomic(Path(name), "data").Ok());
  EXPECT_EQ(*ReadFile(Path(name)), "data");
  EXPECT_THAT(Names(), ElementsAre(name));
  EXPECT_EQ(Stat(Path(name))->Name, name);
}

TEST_F(FilesTest, OpenFlags) {
  const std::string log = Path("server.log");
  {
    // Each writer lives in its own block, so it is gone before the next open of the same file.
    Result<File> f = File::Open(log, File::kWrite | File::kCreate | File::kTruncate);
    ASSERT_TRUE(f.Ok());
    ASSERT_TRUE(f->Write("one\n").Ok());
  }
  {
    // Without kAppend, writing would start at offset 0 and turn "one\n" into "two\n". Without
    // kCreate, the open relies on the file made above.
    Result<File> f = File::Open(log, File::kWrite | File::kAppend);
    ASSERT_TRUE(f.Ok());
    ASSERT_TRUE(f->Write("two\n").Ok());
  }
  Result<File> r = File::Open(log, File::kRead);
  ASSERT_TRUE(r.Ok());
  char buf[16];
  EXPECT_EQ(*r->Read(buf, 4), 4u);
  EXPECT_EQ(std::string(buf, 4), "one\n");
  // Asks for 16 bytes when 4 of the 8 are left; the short count is a normal result.
  EXPECT_EQ(*r->Read(buf, sizeof buf), 4u);
  EXPECT_EQ(*r->Read(buf, sizeof buf), 0u);  // end of file
  ASSERT_TRUE(r->Close().Ok());
  EXPECT_FALSE(r->Read(buf, 1).Ok());
}

TEST_F(FilesTest, LockIsExclusiveUntilReleased) {
  const std::string path = Path("murlo.lock");
  {
    Result<FileLock> first = FileLock::Acquire(path);
    ASSERT_TRUE(first.Ok()) << first.Err().Text();
    EXPECT_TRUE(first->Held());
    // The lock conflicts even within one process, because each Acquire opens the file anew.
    Result<FileLock> second = FileLock::Acquire(path);
    ASSERT_FALSE(second.Ok());
    EXPECT_EQ(second.Err().Text(), "lock " + path + ": file is locked");
    EXPECT_TRUE(Is(second.Err(), ErrLocked));

    FileLock moved = std::move(*first);  // moving keeps the lock
    // The moved-from object must not release the lock; only the end of the block, where moved is
    // destroyed, frees it.
    EXPECT_FALSE(FileLock::Acquire(path).Ok());
  }
  EXPECT_TRUE(FileLock::Acquire(path).Ok());
  EXPECT_TRUE(Stat(path).Ok());  // the file stays

  // Acquire creates a missing lock file but not a missing folder.
  Result<FileLock> no_folder = FileLock::Acquire(Path("absent/murlo.lock"));
  ASSERT_FALSE(no_folder.Ok());
  EXPECT_TRUE(Is(no_folder.Err(), ErrNotExist));
}

TEST(Folders, WorkingAndExecutablePaths) {
  Result<std::string> wd = Getwd();
  ASSERT_TRUE(wd.Ok());
  // The "." is dropped when the path is cleaned, so only the working folder remains.
  EXPECT_EQ(*Abs("."), *wd);

  Result<std::string> exe = Executable();
  ASSERT_TRUE(exe.Ok());
  // Ties the test to the name of its own binary: a test program whose path lacks "base_test" fails
  // here.
  EXPECT_THAT(*exe, HasSubstr("base_test"));
  EXPECT_TRUE(Stat(*exe)->IsRegular());
}

}  // namespace
}  // namespace base::os
