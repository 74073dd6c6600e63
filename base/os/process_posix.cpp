// Child processes on POSIX systems, through fork and exec.
//
// A child ends with this program, however it ends (killed included): on Linux the child asks
// for the parent-death signal (SIGKILL) between fork and exec, which posix_spawn cannot do.
// That signal is tied to the thread that forked, not to the process, so every fork is made
// by one thread that lives as long as the program; a child forked by a task's thread would
// be killed when that task ended. Between fork and exec the child runs only async-signal-safe
// system calls on data prepared before the fork, and reports a failure through a
// close-on-exec pipe that exec closes.
//
// Reaping and killing: one waiter thread per child blocks in waitid(WNOWAIT), which reports
// the exit without releasing the process id, and then reaps the child under the mutex that
// Kill also takes. Kill therefore either signals a child that still exists (running, or a
// zombie whose id cannot have been reused) or sees that it was reaped and fails with
// ProcessDone; it can never signal a process id the system gave to someone else.
#include "base/os/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os/errno_posix.h"
#include "base/strconv.h"

extern char** environ;

namespace base::os {

const Error ProcessDone = Error::Sentinel("os: process already finished");
const Error ExecutableNotFound = Error::Sentinel("executable file not found in $PATH");

namespace {

// Go's names of the signals, so that texts read the same as there.
const char* SignalName(int sig) {
  switch (sig) {
    case SIGHUP: return "hangup";
    case SIGINT: return "interrupt";
    case SIGQUIT: return "quit";
    case SIGILL: return "illegal instruction";
    case SIGTRAP: return "trace/breakpoint trap";
    case SIGABRT: return "aborted";
    case SIGBUS: return "bus error";
    case SIGFPE: return "floating point exception";
    case SIGKILL: return "killed";
    case SIGUSR1: return "user defined signal 1";
    case SIGSEGV: return "segmentation fault";
    case SIGUSR2: return "user defined signal 2";
    case SIGPIPE: return "broken pipe";
    case SIGALRM: return "alarm clock";
    case SIGTERM: return "terminated";
    case SIGCHLD: return "child exited";
    case SIGCONT: return "continued";
    case SIGSTOP: return "stopped (signal)";
    case SIGTSTP: return "stopped";
    case SIGTTIN: return "stopped (tty input)";
    case SIGTTOU: return "stopped (tty output)";
    case SIGURG: return "urgent I/O condition";
    case SIGXCPU: return "CPU time limit exceeded";
    case SIGXFSZ: return "file size limit exceeded";
    case SIGVTALRM: return "virtual timer expired";
    case SIGPROF: return "profiling timer expired";
    case SIGWINCH: return "window changed";
    case SIGSYS: return "bad system call";
    default: return nullptr;
  }
}

void CloseFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// A pipe whose only purpose is to make poll() return: written by wake-up callbacks and by the
// waiter thread, drained by the reader.
struct WakePipe {
  int read_fd = -1;
  int write_fd = -1;

  Status Open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
      return Error("pipe: " + os::ErrnoText(errno));
    }
    read_fd = fds[0];
    write_fd = fds[1];
    return {};
  }
  // Async-signal-safe and lock-free: a full pipe already means "wake up".
  void Wake() const {
    if (write_fd < 0) return;
    char byte = 1;
    ssize_t n = ::write(write_fd, &byte, 1);
    (void)n;
  }
  void Drain() const {
    char buf[64];
    while (::read(read_fd, buf, sizeof buf) > 0) {
    }
  }
  void Close() {
    CloseFd(read_fd);
    CloseFd(write_fd);
  }
};

bool IsExecutable(const std::string& path, int* err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *err = EISDIR;
    return false;
  }
  if ((st.st_mode & 0111) == 0 || ::access(path.c_str(), X_OK) != 0) {
    *err = EACCES;
    return false;
  }
  return true;
}

// An fd above the standard three, so that dup2 onto 1 and 2 in the child always makes a new
// descriptor without close-on-exec (dup2 of an fd onto itself would keep the flag).
Result<int> AboveStdio(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  int saved = errno;
  ::close(fd);
  if (moved < 0) return Error("fcntl: " + os::ErrnoText(saved));
  return moved;
}

// Our environment with `additions` applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& additions) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const std::string& add : additions) {
    size_t eq = add.find('=');
    std::string_view name = std::string_view(add).substr(0, eq == std::string::npos ? add.size() : eq);
    bool replaced = false;
    for (std::string& existing : env) {
      if (existing.size() > name.size() && existing.compare(0, name.size(), name) == 0 &&
          existing[name.size()] == '=') {
        if (!replaced) {
          existing = add;
          replaced = true;
        } else {
          existing.clear();  // a duplicate of the same name; dropped below
        }
      }
    }
    if (!replaced) env.push_back(add);
  }
  std::erase_if(env, [](const std::string& e) { return e.empty(); });
  return env;
}

std::vector<char*> PointerList(std::vector<std::string>& strings) {
  std::vector<char*> list;
  list.reserve(strings.size() + 1);
  for (std::string& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// The thread that makes every fork (see the top of the file). It blocks every signal, so a
// child starts with them blocked until it has reset their dispositions: no handler of ours
// ever runs in a child. It is never stopped: it lives, idle, until the program exits.
class ForkThread {
 public:
  static ForkThread& Get() {
    static ForkThread* thread = new ForkThread;
    return *thread;
  }

  // Runs `job` on the thread and returns once it has run.
  void Run(const std::function<void()>& job) {
    std::lock_guard<std::mutex> one_at_a_time(call_mu_);
    std::unique_lock<std::mutex> lock(mu_);
    job_ = &job;
    cv_.notify_all();
    cv_.wait(lock, [&] { return job_ == nullptr; });
  }

 private:
  ForkThread() {
    std::thread([this] { Loop(); }).detach();
  }

  void Loop() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, nullptr);
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return job_ != nullptr; });
      (*job_)();
      job_ = nullptr;
      cv_.notify_all();
    }
  }

  std::mutex call_mu_;
  std::mutex mu_;
  std::condition_variable cv_;
  const std::function<void()>* job_ = nullptr;
};

// Everything the child needs between fork and exec, made before the fork: the child may not
// allocate.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* dir;  // null: ours
  int out;          // becomes 1, and 2 unless discard_stderr
  bool discard_stderr;
  bool die_with_parent;
  pid_t parent;
  int report;  // the pipe's write end (above 2), for the errno of a failed step
  int max_fd;  // where closing descriptors one by one stops, on kernels without close_range
};

// Makes `fd` (a fresh descriptor, or already `target`) the descriptor `target`.
bool MoveTo(int fd, int target) {
  if (fd < 0) return false;
  if (fd == target) return true;
  bool ok = ::dup2(fd, target) == target;
  ::close(fd);
  return ok;
}

// Closes every descriptor from `from` to `to`, both included; one by one up to `max_fd` on
// kernels without close_range.
void CloseRange(int from, unsigned to, int max_fd) {
  if (from < 0 || static_cast<unsigned>(from) > to) return;
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(from), to, 0u) == 0) return;
#endif
  for (int fd = from; fd <= max_fd && static_cast<unsigned>(fd) <= to; ++fd) ::close(fd);
}

// Reports a failed step of the child to the parent, and ends the child.
[[noreturn]] void ChildFailed(int report, int err) {
  ssize_t n = ::write(report, &err, sizeof err);
  (void)n;
  ::_exit(127);
}

// The child's side of the fork: only async-signal-safe calls from here on.
[[noreturn]] void ExecChild(const ChildSetup& c) {
  auto fail = [&c](int err) { ChildFailed(c.report, err); };
#ifdef __linux__
  if (c.die_with_parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // A parent that ended before the signal was armed will never send it.
    if (::getppid() != c.parent) ::_exit(127);
  }
#endif
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  if (!MoveTo(::open("/dev/null", O_RDONLY), 0)) fail(errno);
  if (::dup2(c.out, 1) != 1) fail(errno);
  if (c.discard_stderr) {
    if (!MoveTo(::open("/dev/null", O_WRONLY), 2)) fail(errno);
  } else if (::dup2(c.out, 2) != 2) {
    fail(errno);
  }
  if (c.dir && ::chdir(c.dir) != 0) fail(errno);
  // Close-on-exec guards our own descriptors; this also covers those a library opened
  // without it on another thread. The report pipe closes with exec.
  CloseRange(3, static_cast<unsigned>(c.report - 1), c.max_fd);
  CloseRange(c.report + 1, ~0u, c.max_fd);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(c.program, c.argv, c.envp);
  ChildFailed(c.report, errno);
}

// Where closing descriptors one by one stops: the highest descriptor the limit allows.
int MaxFd() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur > (1u << 20)) {
    return (1 << 20) - 1;
  }
  return static_cast<int>(lim.rlim_cur) - 1;
}

// The result of Wait for a decoded wait status.
Status WaitResult(const ExitStatus& status) {
  if (status.Success()) return {};
  return Error::WithPayload(status.String(), status);
}

}  // namespace

std::string ExitStatus::String() const {
  if (Signal == 0) return fmt::format("exit status {}", Code);
  const char* name = SignalName(Signal);
  std::string text = name ? fmt::format("signal: {}", name) : fmt::format("signal: signal {}", Signal);
  if (CoreDumped) text += " (core dumped)";
  return text;
}

struct Process::Impl {
  pid_t pid = 0;
  bool outlive = false;
  int out_fd = -1;  // our end of the output pipe, for OutputTo::kPipe
  WakePipe wake;    // with out_fd: wakes ReadOutput for the context and for the exit

  std::mutex mu;
  std::condition_variable reaped_cv;
  bool reaped = false;
  ExitStatus status;
  std::optional<Error> wait_error;  // set when reaping itself failed

  std::thread waiter;

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!reaped && pid > 0) ::kill(pid, SIGKILL);
    }
    if (waiter.joinable()) waiter.join();
    CloseFd(out_fd);
    wake.Close();
  }

  void WaitLoop() {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 &&
           errno == EINTR) {
    }
    int wait_errno = rc == 0 ? 0 : errno;
    std::lock_guard<std::mutex> lock(mu);
    if (rc == 0) {
      int raw = 0;
      pid_t got;
      while ((got = ::waitpid(pid, &raw, 0)) < 0 && errno == EINTR) {
      }
      if (got == pid) {
        if (WIFSIGNALED(raw)) {
          status = ExitStatus{-1, WTERMSIG(raw), static_cast<bool>(WCOREDUMP(raw))};
        } else {
          status = ExitStatus{WEXITSTATUS(raw), 0, false};
        }
      } else {
        wait_errno = errno;
      }
    }
    if (wait_errno != 0) {
      // Someone else reaped our child (or SIGCHLD is ignored): its status is lost.
      status = ExitStatus{-1, 0, false};
      wait_error = Error("wait: " + os::ErrnoText(wait_errno));
    }
    reaped = true;
    reaped_cv.notify_all();
    wake.Wake();
  }

  Status Result() const { return wait_error ? Status(*wait_error) : WaitResult(status); }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Process::Pid() const { return static_cast<int>(impl_->pid); }

Result<Process> Process::Start(const Command& command) {
  if (command.Args.empty() || command.Args[0].empty()) return Error("exec: no command");

  std::string program = command.Args[0];
  if (program.find('/') == std::string::npos) {
    BASE_ASSIGN(program, LookPath(program));
  } else if (program[0] != '/') {
    // Relative to our working folder, not to the child's.
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return Error("getwd: " + os::ErrnoText(errno));
    program = std::string(cwd) + "/" + program;
  }

  if (!command.Dir.empty()) {
    struct stat st;
    if (::stat(command.Dir.c_str(), &st) != 0) return os::PathError("chdir", command.Dir, errno);
    if (!S_ISDIR(st.st_mode)) return os::PathError("chdir", command.Dir, ENOTDIR);
  }

  auto impl = std::make_unique<Impl>();
  int child_out = -1;  // the descriptor that becomes the child's 1 and 2
  switch (command.Output) {
    case OutputTo::kNull:
      child_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (child_out < 0) return os::PathError("open", "/dev/null", errno);
      break;
    case OutputTo::kFileTruncate:
    case OutputTo::kFileAppend: {
      int mode = command.Output == OutputTo::kFileAppend ? O_APPEND : O_TRUNC;
      child_out = ::open(command.OutputPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0600);
      if (child_out < 0) return os::PathError("open", command.OutputPath, errno);
      break;
    }
    case OutputTo::kPipe: {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return Error("pipe: " + os::ErrnoText(errno));
      impl->out_fd = fds[0];
      child_out = fds[1];
      if (Status opened = impl->wake.Open(); !opened.Ok()) {
        ::close(child_out);
        return opened.Err();
      }
      break;
    }
  }
  auto moved = AboveStdio(child_out);
  if (!moved.Ok()) return moved.Err();
  child_out = *moved;

  std::vector<std::string> args = command.Args;
  std::vector<char*> argv = PointerList(args);
  std::vector<std::string> env = ChildEnvironment(command.Env);
  std::vector<char*> envp = PointerList(env);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(child_out);
    return Error("pipe: " + os::ErrnoText(err));
  }
  // The child writes its report after making its 0, 1 and 2.
  Result<int> report_end = AboveStdio(report[1]);
  if (!report_end.Ok()) {
    ::close(report[0]);
    ::close(child_out);
    return report_end.Err();
  }
  report[1] = *report_end;
  ChildSetup setup{program.c_str(),
                   argv.data(),
                   envp.data(),
                   command.Dir.empty() ? nullptr : command.Dir.c_str(),
                   child_out,
                   command.DiscardStderr,
                   !command.Outlive,
                   ::getpid(),
                   report[1],
                   MaxFd()};
  pid_t pid = -1;
  int fork_errno = 0;
  ForkThread::Get().Run([&] {
    pid = ::fork();
    if (pid == 0) ExecChild(setup);
    if (pid < 0) fork_errno = errno;
  });
  ::close(report[1]);
  ::close(child_out);
  int rc = fork_errno;
  if (pid > 0) {
    // Nothing arrives when exec succeeded: the pipe closed with it.
    int child_errno = 0;
    ssize_t n;
    while ((n = ::read(report[0], &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      rc = child_errno;
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  ::close(report[0]);
  if (rc != 0) return Error(fmt::format("fork/exec {}: {}", program, os::ErrnoText(rc)));

  impl->pid = pid;
  impl->outlive = command.Outlive;
  Impl* raw = impl.get();
  impl->waiter = std::thread([raw] { raw->WaitLoop(); });
  return Process(std::move(impl));
}

void Process::Release() && {
  // Without Outlive the child was armed to die with this program: letting it go would only
  // move its end to a moment nobody chose.
  if (!impl_->outlive) Fatal("Process::Release of a child started without Outlive");
  // The waiter thread reaps the child whenever it ends and uses the record until then, so the
  // record is kept, reachable, for the rest of the process's life.
  static std::mutex mu;
  static auto* released = new std::vector<std::unique_ptr<Impl>>;
  std::lock_guard<std::mutex> lock(mu);
  released->push_back(std::move(impl_));
}

Status Process::Kill() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->reaped) return ProcessDone;
  if (::kill(impl_->pid, SIGKILL) != 0) return Error("kill: " + os::ErrnoText(errno));
  return {};
}

Status Process::Wait() {
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->reaped_cv.wait(lock, [&] { return impl_->reaped; });
  return impl_->Result();
}

Status Process::Wait(const Context& ctx) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  BASE_TRY(WaitUntil(ctx, lock, impl_->reaped_cv, [&] { return impl_->reaped; }));
  return impl_->Result();
}

std::optional<ExitStatus> Process::Exited() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->reaped) return std::nullopt;
  return impl_->status;
}

Result<size_t> Process::ReadOutput(const Context& ctx, char* buf, size_t size) {
  Impl& p = *impl_;
  if (p.out_fd < 0) return Error("process: output is not a pipe");
  const WakePipe* wake = &p.wake;
  Wakeup wakeup = ctx.AddWakeup([wake] { wake->Wake(); });
  for (;;) {
    BASE_TRY(ctx.Check());
    bool exited;
    {
      std::lock_guard<std::mutex> lock(p.mu);
      exited = p.reaped;
    }
    // Once the child is gone, everything it wrote is already in the pipe: read what is there
    // and stop, even if a grandchild still holds the pipe open.
    pollfd fds[2] = {{p.out_fd, POLLIN, 0}, {p.wake.read_fd, POLLIN, 0}};
    int n = ::poll(fds, exited ? 1 : 2, exited ? 0 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("poll: " + os::ErrnoText(errno));
    }
    if (fds[0].revents != 0) {
      ssize_t got = ::read(p.out_fd, buf, size);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error("read: " + os::ErrnoText(errno));
    }
    if (exited) return size_t{0};
    if (fds[1].revents != 0) p.wake.Drain();
  }
}

int Getpid() { return static_cast<int>(::getpid()); }

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  if (file.find('/') != std::string::npos) {
    int err = 0;
    if (IsExecutable(file, &err)) return file;
    std::string cause = err == EACCES ? os::ErrnoText(err) : os::PathError("stat", file, err).Text();
    return Error(fmt::format("exec: {}: {}", strconv::Quote(file), cause));
  }
  if (!file.empty()) {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (true) {
      size_t colon = dirs.find(':');
      std::string_view dir = dirs.substr(0, colon);
      // Only absolute entries: "", "." and other relative ones name the working folder.
      if (!dir.empty() && dir[0] == '/') {
        std::string candidate = std::string(dir) + "/" + file;
        int err = 0;
        if (IsExecutable(candidate, &err)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      dirs.remove_prefix(colon + 1);
    }
  }
  return Error::Wrapping(fmt::format("exec: {}: {}", strconv::Quote(file), ExecutableNotFound.Text()),
                         ExecutableNotFound);
}

}  // namespace base::os
