// What only POSIX systems show: permission bits, the C library's error texts, path syntax,
// environment variables and locks held by another process.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>

#include "base/os/env.h"
#include "base/os/files.h"
#include "testing/temp_dir.h"

namespace base::os {
namespace {

class FilesPosixTest : public ::testing::Test {
 protected:
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  std::string Path(std::string_view name) const { return tmp_.Join(name); }
  uint32_t ModeOf(const std::string& path) const { return Stat(path)->Mode; }

  mode_t old_umask_ = 0;
  testing_support::TempDir tmp_;
  const std::string dir_ = tmp_.Path();
};

TEST_F(FilesPosixTest, PrivateModes) {
  EXPECT_EQ(ModeOf(dir_), 0700u);  // made by MkdirTemp
  ASSERT_TRUE(MkdirAllPrivate(Path("a/b")).Ok());
  EXPECT_EQ(ModeOf(Path("a")), 0700u);
  EXPECT_EQ(ModeOf(Path("a/b")), 0700u);

  ASSERT_TRUE(WriteFileAtomic(Path("state"), "{}").Ok());
  EXPECT_EQ(ModeOf(Path("state")), 0600u);
  ASSERT_TRUE(WriteFileAtomic(Path("shared"), "{}", 0644).Ok());
  EXPECT_EQ(ModeOf(Path("shared")), 0644u);
  // Replacing a file gives the new mode, not the old file's.
  ASSERT_TRUE(WriteFileAtomic(Path("shared"), "{}").Ok());
  EXPECT_EQ(ModeOf(Path("shared")), 0600u);

  Result<File> tmp = File::CreateTemp(dir_, ".import-");
  ASSERT_TRUE(tmp.Ok());
  EXPECT_EQ(ModeOf(tmp->Name()), 0600u);
  ASSERT_TRUE(tmp->Chmod(0640).Ok());
  EXPECT_EQ(ModeOf(tmp->Name()), 0640u);
  ASSERT_TRUE(FileLock::Acquire(Path("lock")).Ok());
  EXPECT_EQ(ModeOf(Path("lock")), 0600u);
}

// A pipe or a device at the path (such as /dev/null) takes the bytes and stays what it is:
// renaming over it would leave a file in its place.
TEST_F(FilesPosixTest, WriteFileAtomicWritesIntoAPipeWithoutReplacingIt) {
  const std::string fifo = Path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reading end, open first so that the writer neither waits nor blocks.
  const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(r, 0);
  ASSERT_TRUE(WriteFileAtomic(fifo, "picture bytes").Ok());
  char buf[64] = {};
  const ssize_t n = ::read(r, buf, sizeof buf);
  ::close(r);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "picture bytes");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadDir(dir_).Value().size(), 1u) << "no temporary file is left";
}

template <class T>
Status StatusOf(const Result<T>& r) {
  return r.Ok() ? Status() : r.Err();
}

TEST_F(FilesPosixTest, ErrorsReadAsGoAndCarryTheirKind) {
  const std::string missing = Path("missing");
  const std::string file = Path("file");
  ASSERT_TRUE(WriteFileAtomic(file, "x").Ok());
  struct Case {
    Status status;
    std::string text;
    const Error* kind;
  } cases[] = {
      {StatusOf(ReadFile(missing)), "open " + missing + ": no such file or directory", &ErrNotExist},
      {StatusOf(Stat(missing)), "stat " + missing + ": no such file or directory", &ErrNotExist},
      {Remove(missing), "remove " + missing + ": no such file or directory", &ErrNotExist},
      {Rename(missing, file), "rename " + missing + " " + file + ": no such file or directory",
       &ErrNotExist},
      {Link(file, file), "link " + file + " " + file + ": file exists", &ErrExist},
      {MkdirAll(file + "/sub", 0700), "mkdir " + file + ": not a directory", nullptr},
      {StatusOf(File::Open(file, File::kWrite | File::kCreate | File::kExclusive)), "open " + file + ": file exists", &ErrExist},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.status.Ok()) << c.text;
    EXPECT_EQ(c.status.Err().Text(), c.text);
    if (c.kind) {
      EXPECT_TRUE(Is(c.status.Err(), *c.kind)) << c.text;
    }
  }
}

TEST(Abs, CleansLexically) {
  Result<std::string> wd = Getwd();
  ASSERT_TRUE(wd.Ok());
  EXPECT_EQ(*Abs("a/../b/./c/"), (*wd == "/" ? "" : *wd) + "/b/c");
  EXPECT_EQ(*Abs("/x//y/../z/."), "/x/z");
  EXPECT_EQ(*Abs("/.."), "/");
}

// Sets environment variables for one test and restores them after.
class Env {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    Apply(name, value);
  }
  ~Env() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) Apply(it->first, it->second);
  }

 private:
  static void Apply(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(KnownFolders, FromTheEnvironment) {
  struct Case {
    std::optional<std::string> home, xdg;
    std::string want_home, want_config;  // a text starting with "!" is an error
  } cases[] = {
      {"/home/ann", std::nullopt, "/home/ann", "/home/ann/.config"},
      {"/home/ann", "/cfg", "/home/ann", "/cfg"},
      {"/home/ann", "relative/cfg", "/home/ann", "/home/ann/.config"},
      {"/home/ann", "", "/home/ann", "/home/ann/.config"},
      {std::nullopt, "/cfg", "!$HOME is not defined", "/cfg"},
      {"", std::nullopt, "!$HOME is not defined", "!neither $XDG_CONFIG_HOME nor $HOME are defined"},
  };
  for (const auto& c : cases) {
    Env env;
    env.Set("HOME", c.home);
    env.Set("XDG_CONFIG_HOME", c.xdg);
    auto text = [](const Result<std::string>& r) { return r.Ok() ? *r : "!" + r.Err().Text(); };
    EXPECT_EQ(text(HomeDir()), c.want_home) << c.home.value_or("(unset)");
    EXPECT_EQ(text(UserConfigDir()), c.want_config) << c.xdg.value_or("(unset)");
  }
}

TEST(KnownFolders, CacheAndTemporaryFromTheEnvironment) {
  struct Case {
    std::optional<std::string> home, xdg, tmp;
    std::string want_cache, want_temp;  // a text starting with "!" is an error
  } cases[] = {
      {"/home/ann", std::nullopt, std::nullopt, "/home/ann/.cache", "/tmp"},
      {"/home/ann", "/c", "/var/t", "/c", "/var/t"},
      {"/home/ann", "relative/c", "", "/home/ann/.cache", "/tmp"},
      {std::nullopt, "", std::nullopt, "!neither $XDG_CACHE_HOME nor $HOME are defined", "/tmp"},
  };
  for (const auto& c : cases) {
    Env env;
    env.Set("HOME", c.home);
    env.Set("XDG_CACHE_HOME", c.xdg);
    env.Set("TMPDIR", c.tmp);
    Result<std::string> cache = UserCacheDir();
    EXPECT_EQ(cache.Ok() ? *cache : "!" + cache.Err().Text(), c.want_cache) << c.xdg.value_or("(unset)");
    EXPECT_EQ(TempDir(), c.want_temp) << c.tmp.value_or("(unset)");
  }
}

// Runs `child` in a forked process and returns its exit code. The child uses only raw
// system calls, which are safe after fork in a threaded program.
int InChild(int (*child)(const char*), const std::string& path) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(child(path.c_str()));
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// 0 when the child could lock the file, 1 when it was locked, 2 on other failures.
int TryLock(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 2;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK ? 1 : 2;
}

// Takes the lock and exits without releasing it.
int LockAndExit(const char* path) {
  int fd = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 2;
  return 0;
}

TEST_F(FilesPosixTest, LockAcrossProcesses) {
  const std::string path = Path("murlo.lock");
  {
    Result<FileLock> lock = FileLock::Acquire(path);
    ASSERT_TRUE(lock.Ok());
    EXPECT_EQ(InChild(TryLock, path), 1);
  }
  EXPECT_EQ(InChild(TryLock, path), 0);
  // A holder that dies without unlocking leaves the lock free.
  EXPECT_EQ(InChild(LockAndExit, path), 0);
  EXPECT_TRUE(FileLock::Acquire(path).Ok());
}

}  // namespace
}  // namespace base::os
