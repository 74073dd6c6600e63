// Child processes on Windows, through CreateProcessW.
//
// A child starts without a console window (CREATE_NO_WINDOW), inherits exactly the three
// standard handles it is given (an explicit handle list, so handles other threads make
// inheritable meanwhile never leak into it), and runs in a job object that kills it when the
// job's last handle closes: a child never outlives the program, even one that crashed or was
// killed. A child started with Outlive runs outside any job of ours.
//
// Reaping and killing: one waiter thread per child waits for the process handle and records
// the exit under the mutex that Kill also takes. The handle stays open until the Process is
// destroyed, so the process id cannot be reused while Kill may still use it.
#include "base/os/process.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/os/syscall_windows.h"
#include "base/strconv.h"

namespace base::os {

const Error ProcessDone = Error::Sentinel("os: process already finished");
const Error ExecutableNotFound = Error::Sentinel("executable file not found in %PATH%");

namespace {

bool isPathSep(char c) { return c == '/' || c == '\\'; }
bool HasSep(std::string_view s) { return s.find_first_of("/\\:") != std::string_view::npos; }
bool IsAbs(std::string_view s) {
  return (s.size() >= 3 && s[1] == ':' && isPathSep(s[2])) || (s.size() >= 2 && isPathSep(s[0]) && isPathSep(s[1]));
}

void CloseH(HANDLE& h) {
  if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  h = nullptr;
}

// One argument as the C runtime's parser reads it back (Go's syscall.EscapeArg).
void AppendEscaped(std::wstring& out, const std::wstring& arg) {
  if (arg.empty()) {
    out += L"\"\"";
    return;
  }
  if (arg.find_first_of(L" \t\"") == std::wstring::npos) {
    out += arg;
    return;
  }
  out.push_back(L'"');
  size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    if (c == L'"') out.append(slashes * 2 + 1, L'\\');
    else out.append(slashes, L'\\');
    slashes = 0;
    out.push_back(c);
  }
  out.append(slashes * 2, L'\\');
  out.push_back(L'"');
}

// Our environment with `additions` applied; names compare without regard to case.
std::wstring EnvironmentBlock(const std::vector<std::string>& additions) {
  std::vector<std::wstring> env;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = block; *p; p += wcslen(p) + 1) env.emplace_back(p);
    ::FreeEnvironmentStringsW(block);
  }
  auto name_of = [](const std::wstring& e) {
    // Entries such as "=C:=C:\x" keep their leading '='.
    size_t eq = e.find(L'=', 1);
    std::wstring name = e.substr(0, eq);
    for (wchar_t& c : name) c = static_cast<wchar_t>(towupper(c));
    return name;
  };
  for (const std::string& add : additions) {
    std::wstring w = Widen(add);
    std::wstring name = name_of(w);
    bool replaced = false;
    for (std::wstring& existing : env) {
      if (!existing.empty() && name_of(existing) == name) {
        if (!replaced) {
          existing = w;
          replaced = true;
        } else {
          existing.clear();
        }
      }
    }
    if (!replaced) env.push_back(w);
  }
  std::wstring block;
  for (const std::wstring& e : env) {
    if (e.empty()) continue;
    block += e;
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

Status WaitResult(const ExitStatus& status) {
  if (status.Success()) return {};
  return Error::WithPayload(status.String(), status);
}

std::wstring UniquePipeName() {
  static std::atomic<unsigned> counter{0};
  return Widen(fmt::format(R"(\\.\pipe\murlo-{}-{}-{:x})", ::GetCurrentProcessId(), counter++, ::GetTickCount64()));
}

bool IsExecutableFile(const std::string& path, DWORD* err) {
  DWORD attrs = ::GetFileAttributesW(Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    *err = ::GetLastError();
    return false;
  }
  if (attrs & FILE_ATTRIBUTE_DIRECTORY) {
    *err = ERROR_ACCESS_DENIED;
    return false;
  }
  return true;
}

// Go's findExecutable: the name as given when it has an extension, then with each of
// PATHEXT's extensions.
bool FindExecutable(const std::string& file, const std::vector<std::string>& exts, std::string* found, DWORD* err) {
  size_t dot = file.find_last_of('.');
  size_t sep = file.find_last_of("/\\");
  bool has_ext = dot != std::string::npos && (sep == std::string::npos || dot > sep);
  if (has_ext && IsExecutableFile(file, err)) {
    *found = file;
    return true;
  }
  for (const std::string& ext : exts) {
    DWORD e = 0;
    if (IsExecutableFile(file + ext, &e)) {
      *found = file + ext;
      return true;
    }
    if (*err == 0) *err = e;
  }
  if (*err == 0) *err = ERROR_FILE_NOT_FOUND;
  return false;
}

std::vector<std::string> PathExts() {
  std::vector<std::string> exts;
  wchar_t buf[4096];
  DWORD n = ::GetEnvironmentVariableW(L"PATHEXT", buf, 4096);
  std::string list = n > 0 && n < 4096 ? Narrow(std::wstring_view(buf, n)) : ".com;.exe;.bat;.cmd";
  size_t i = 0;
  while (i <= list.size()) {
    size_t j = list.find(';', i);
    if (j == std::string::npos) j = list.size();
    std::string ext = list.substr(i, j - i);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!ext.empty()) exts.push_back(ext[0] == '.' ? ext : "." + ext);
    i = j + 1;
  }
  return exts;
}

}  // namespace

std::string ExitStatus::String() const {
  if (Signal == 0) return fmt::format("exit status {}", Code);
  return fmt::format("signal: signal {}", Signal);
}

struct Process::Impl {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
  bool outlive = false;
  DWORD pid = 0;
  HANDLE out = nullptr;   // our end of the output pipe (overlapped), for OutputTo::kPipe
  HANDLE wake = nullptr;  // set by context wake-ups and by the exit, for ReadOutput

  std::mutex mu;
  std::condition_variable reaped_cv;
  bool reaped = false;
  ExitStatus status;

  std::thread waiter;

  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (!reaped && process) ::TerminateProcess(process, 1);
    }
    if (waiter.joinable()) waiter.join();
    CloseH(out);
    CloseH(wake);
    CloseH(process);
    CloseH(job);  // kills what the child left running in the job
  }

  void WaitLoop() {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    std::lock_guard<std::mutex> lock(mu);
    status = ExitStatus{static_cast<int>(code), 0, false};
    reaped = true;
    reaped_cv.notify_all();
    if (wake) ::SetEvent(wake);
  }
};

Process::Process(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Process::Process(Process&&) noexcept = default;
Process& Process::operator=(Process&&) noexcept = default;
Process::~Process() = default;

int Getpid() { return static_cast<int>(::GetCurrentProcessId()); }

int Process::Pid() const { return static_cast<int>(impl_->pid); }

Result<Process> Process::Start(const Command& command) {
  if (command.Args.empty() || command.Args[0].empty()) return Error("exec: no command");

  std::string program = command.Args[0];
  if (!HasSep(program)) {
    BASE_ASSIGN(program, LookPath(program));
  } else {
    if (!IsAbs(program)) {
      // Relative to our working folder, not to the child's.
      DWORD n = ::GetFullPathNameW(Widen(program).c_str(), 0, nullptr, nullptr);
      std::wstring full(n, L'\0');
      n = ::GetFullPathNameW(Widen(program).c_str(), n, full.data(), nullptr);
      full.resize(n);
      program = Narrow(full);
    }
    std::string found;
    DWORD err = 0;
    if (!FindExecutable(program, PathExts(), &found, &err)) {
      return Error(fmt::format("fork/exec {}: {}", program, ErrorText(err)));
    }
    program = found;
  }

  if (!command.Dir.empty()) {
    DWORD attrs = ::GetFileAttributesW(Widen(command.Dir).c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return PathError("chdir", command.Dir, ::GetLastError());
    if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return PathError("chdir", command.Dir, ERROR_DIRECTORY);
  }

  auto impl = std::make_unique<Impl>();
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE child_in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                  OPEN_EXISTING, 0, nullptr);
  HANDLE child_out = nullptr;
  HANDLE child_err = nullptr;
  auto close_child_ends = [&] {
    CloseH(child_in);
    CloseH(child_out);
    CloseH(child_err);
  };
  switch (command.Output) {
    case OutputTo::kNull:
      child_out = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                0, nullptr);
      break;
    case OutputTo::kFileTruncate:
    case OutputTo::kFileAppend: {
      bool append = command.Output == OutputTo::kFileAppend;
      child_out = ::CreateFileW(Widen(command.OutputPath).c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                                append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (child_out == INVALID_HANDLE_VALUE) {
        DWORD err = ::GetLastError();
        child_out = nullptr;
        close_child_ends();
        return PathError("open", command.OutputPath, err);
      }
      break;
    }
    case OutputTo::kPipe: {
      // A named pipe, because only those can be read with a wait that a context can end.
      std::wstring name = UniquePipeName();
      impl->out = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0, nullptr);
      if (impl->out == INVALID_HANDLE_VALUE) {
        impl->out = nullptr;
        close_child_ends();
        return Error("pipe: " + ErrorText(::GetLastError()));
      }
      child_out = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
      if (child_out == INVALID_HANDLE_VALUE) {
        child_out = nullptr;
        close_child_ends();
        return Error("pipe: " + ErrorText(::GetLastError()));
      }
      impl->wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
      break;
    }
  }
  if (command.DiscardStderr) {
    child_err = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                              nullptr);
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in;
  si.StartupInfo.hStdOutput = child_out;
  si.StartupInfo.hStdError = child_err ? child_err : child_out;
  HANDLE handles[3] = {child_in, child_out, child_err};
  DWORD handle_count = child_err ? 3 : 2;
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<unsigned char> attr_buf(attr_size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  bool have_list = ::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size) &&
                   ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                               handle_count * sizeof(HANDLE), nullptr, nullptr);
  si.lpAttributeList = have_list ? attrs : nullptr;

  std::wstring cmdline;
  for (size_t i = 0; i < command.Args.size(); ++i) {
    if (i > 0) cmdline.push_back(L' ');
    AppendEscaped(cmdline, Widen(i == 0 ? command.Args[0] : command.Args[i]));
  }
  std::wstring env = EnvironmentBlock(command.Env);
  std::wstring wprogram = Widen(program);
  std::wstring wdir = Widen(command.Dir);

  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0);
  BOOL ok = ::CreateProcessW(wprogram.c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags, env.data(),
                             wdir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi);
  DWORD err = ::GetLastError();
  if (have_list) ::DeleteProcThreadAttributeList(attrs);
  close_child_ends();
  if (!ok) return Error(fmt::format("fork/exec {}: {}", program, ErrorText(err)));

  // The job is best effort: where jobs cannot nest, the child runs without one and is still
  // killed by Kill and by the destructor.
  impl->outlive = command.Outlive;
  if (!command.Outlive) impl->job = ::CreateJobObjectW(nullptr, nullptr);
  if (impl->job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(impl->job, JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
        !::AssignProcessToJobObject(impl->job, pi.hProcess)) {
      CloseH(impl->job);
    }
  }
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);

  impl->process = pi.hProcess;
  impl->pid = pi.dwProcessId;
  Impl* raw = impl.get();
  impl->waiter = std::thread([raw] { raw->WaitLoop(); });
  return Process(std::move(impl));
}

void Process::Release() && {
  // Without Outlive the child is in a job that kills it when this program ends: letting it go
  // would only move its end to a moment nobody chose.
  if (!impl_->outlive) Fatal("Process::Release of a child started without Outlive");
  // The waiter thread uses the record until the child ends; it is kept, reachable, for the
  // rest of the process's life.
  static std::mutex mu;
  static auto* released = new std::vector<std::unique_ptr<Impl>>;
  std::lock_guard<std::mutex> lock(mu);
  released->push_back(std::move(impl_));
}

Status Process::Kill() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (impl_->reaped) return ProcessDone;
  if (!::TerminateProcess(impl_->process, 1)) {
    DWORD err = ::GetLastError();
    // Access is denied to a process that is already exiting.
    if (err == ERROR_ACCESS_DENIED) return {};
    return Error("TerminateProcess: " + ErrorText(err));
  }
  return {};
}

Status Process::Wait() {
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->reaped_cv.wait(lock, [&] { return impl_->reaped; });
  return WaitResult(impl_->status);
}

Status Process::Wait(const Context& ctx) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  BASE_TRY(WaitUntil(ctx, lock, impl_->reaped_cv, [&] { return impl_->reaped; }));
  return WaitResult(impl_->status);
}

std::optional<ExitStatus> Process::Exited() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  if (!impl_->reaped) return std::nullopt;
  return impl_->status;
}

Result<size_t> Process::ReadOutput(const Context& ctx, char* buf, size_t size) {
  Impl& p = *impl_;
  if (!p.out) return Error("process: output is not a pipe");
  HANDLE wake = p.wake;
  ::ResetEvent(wake);
  Wakeup wakeup = ctx.AddWakeup([wake] { ::SetEvent(wake); });
  DWORD chunk = size > 1u << 20 ? 1u << 20 : static_cast<DWORD>(size);
  for (;;) {
    BASE_TRY(ctx.Check());
    bool exited;
    {
      std::lock_guard<std::mutex> lock(p.mu);
      exited = p.reaped;
    }
    if (exited) {
      // Everything the child wrote is already in the pipe: read what is there and stop,
      // even if a grandchild still holds the pipe open.
      DWORD avail = 0;
      if (!::PeekNamedPipe(p.out, nullptr, 0, nullptr, &avail, nullptr) || avail == 0) return size_t{0};
      chunk = std::min(chunk, avail);
    }
    OVERLAPPED ov{};
    ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD got = 0;
    BOOL ok = ::ReadFile(p.out, buf, chunk, &got, &ov);
    DWORD err = ok ? 0 : ::GetLastError();
    if (!ok && err == ERROR_IO_PENDING) {
      HANDLE events[2] = {ov.hEvent, wake};
      DWORD which = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
      if (which != WAIT_OBJECT_0) ::CancelIoEx(p.out, &ov);
      ok = ::GetOverlappedResult(p.out, &ov, &got, TRUE);
      err = ok ? 0 : ::GetLastError();
      if (!ok && err == ERROR_OPERATION_ABORTED) {
        ::CloseHandle(ov.hEvent);
        ::ResetEvent(wake);
        continue;  // the context or the exit woke us: look again
      }
    }
    ::CloseHandle(ov.hEvent);
    if (ok) return static_cast<size_t>(got);
    if (err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
    return Error("read: " + ErrorText(err));
  }
}

Result<std::string> LookPath(std::string_view name) {
  std::string file(name);
  std::vector<std::string> exts = PathExts();
  if (HasSep(file)) {
    std::string found;
    DWORD err = 0;
    if (FindExecutable(file, exts, &found, &err)) return found;
    return Error(fmt::format("exec: {}: {}", strconv::Quote(file), ErrorText(err)));
  }
  if (!file.empty()) {
    wchar_t buf[32768];
    DWORD n = ::GetEnvironmentVariableW(L"PATH", buf, 32768);
    std::string path = n > 0 && n < 32768 ? Narrow(std::wstring_view(buf, n)) : "";
    std::string_view dirs = path;
    while (true) {
      size_t semi = dirs.find(';');
      std::string dir(dirs.substr(0, semi));
      if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
      // Only absolute entries: "", "." and other relative ones name the working folder.
      if (IsAbs(dir)) {
        std::string candidate = dir + (isPathSep(dir.back()) ? "" : "\\") + file;
        std::string found;
        DWORD err = 0;
        if (FindExecutable(candidate, exts, &found, &err)) return found;
      }
      if (semi == std::string_view::npos) break;
      dirs.remove_prefix(semi + 1);
    }
  }
  return Error::Wrapping(fmt::format("exec: {}: {}", strconv::Quote(file), ExecutableNotFound.Text()),
                         ExecutableNotFound);
}

}  // namespace base::os
