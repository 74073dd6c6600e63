// Child processes: starting a program with its own working folder, environment additions and
// output redirection, killing it, waiting for it, and running a short command for its combined
// output. The interface is the same on every system; a child never gets a console window of
// its own, its standard input reads nothing (the null device), and no descriptor or handle of
// ours leaks into it besides the output it was given.
//
// Ownership: a Process owns its child until the child has been waited for. Destroying a
// Process whose child still runs kills the child and reaps it, so that no child outlives the
// object that started it unnoticed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace base::os {

// "os: process already finished": Kill of a process that has already been waited for.
extern const Error ProcessDone;
// "executable file not found in $PATH", the cause of LookPath's failures.
extern const Error ExecutableNotFound;

// How a process ended. On systems without signals, Signal is always 0.
struct ExitStatus {
  int Code = 0;    // the exit code; -1 when a signal ended the process
  int Signal = 0;  // the signal that ended the process, 0 when it exited by itself
  bool CoreDumped = false;

  bool Success() const { return Signal == 0 && Code == 0; }
  // "exit status 3", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string String() const;
};

// Where the child's standard output and standard error (both to the same place) go.
enum class OutputTo {
  kNull,          // discarded
  kFileTruncate,  // the file at OutputPath, created 0600 or truncated
  kFileAppend,    // the file at OutputPath, created 0600 or appended to
  kPipe,          // a pipe read with Process::ReadOutput
};

struct Command {
  // The program and its arguments. A program name without a path separator is looked up with
  // LookPath; a relative path is taken relative to our working folder, not to Dir.
  std::vector<std::string> Args;
  // The child's working folder; empty for ours.
  std::string Dir;
  // "NAME=value" entries added to our environment for the child, replacing variables of the
  // same name.
  std::vector<std::string> Env;
  OutputTo Output = OutputTo::kNull;
  std::string OutputPath;
  // Standard error goes to the null device instead of going with standard output.
  bool DiscardStderr = false;
  // The child may outlive this program, and is let go with Release. Every other child ends
  // when this program ends, however it ends, killed included: a server left behind would
  // hold its memory and port with nobody to stop it.
  bool Outlive = false;
};

class Process {
 public:
  // Starts the command. Failures read as Go's: "fork/exec /bin/x: no such file or directory",
  // "chdir /nope: no such file or directory", "open /log: permission denied", or LookPath's.
  static Result<Process> Start(const Command& command);

  Process(Process&&) noexcept;
  Process& operator=(Process&&) noexcept;
  ~Process();

  int Pid() const;

  // Ends the child at once (SIGKILL; TerminateProcess on Windows). Fails with ProcessDone
  // once the child has been reaped, so it never signals a process id the system reused.
  Status Kill();

  // Waits for the child to end: ok for exit code 0, otherwise an error whose text is the
  // ExitStatus's String() and which carries the ExitStatus (err.As<ExitStatus>()). Any
  // number of calls, from any threads, get the same result.
  Status Wait();
  // As Wait, but returns the context's error when it ends first; the child keeps running and
  // can be waited for (or killed) later.
  Status Wait(const Context& ctx);
  // The exit status once the child has been reaped; nullopt while it runs.
  std::optional<ExitStatus> Exited() const;

  // Lets a child started with Outlive go: it is no longer killed when this Process is
  // destroyed, so a program started again can outlive the one that started it. What waits
  // for the child stays behind until it ends. Only destruction is allowed afterwards.
  void Release() &&;

  // For OutputTo::kPipe: reads what the child wrote into `buf`; 0 at the end of its output
  // (every writer closed the pipe). Returns the context's error when it ends first.
  Result<size_t> ReadOutput(const Context& ctx, char* buf, size_t size);

  struct Impl;

 private:
  explicit Process(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// What RunCombinedOutput and RunOutput give back: what the child wrote, and how the run ended.
struct RunResult {
  std::string Output;
  // Ok when the program exited with code 0; otherwise the start error, Wait's error (with the
  // ExitStatus), or, when the time-out or the context ended the run, the context's error
  // (Is DeadlineExceeded or Canceled).
  Status Err;
};

// Runs `command` (its Output settings are ignored) with its standard output and standard
// error captured together, as they were interleaved, until it exits, the context ends or
// `timeout` passes (zero or less: no time-out of its own); in the last two cases the child is killed and what it wrote until then is
// returned. Output that the child wrote before it exited is never lost; output of a
// grandchild that keeps the pipe open after the child exited is not waited for.
RunResult RunCombinedOutput(const Context& ctx, const Command& command, std::chrono::milliseconds timeout);
// As RunCombinedOutput, with only the child's standard output captured; its standard error
// is discarded.
RunResult RunOutput(const Context& ctx, const Command& command, std::chrono::milliseconds timeout);

// The id of this process.
int Getpid();

// The path of the executable `name` as found in the directories of PATH. Only absolute
// directories of PATH are searched: an empty entry, "." or any other relative entry would
// name the working folder and is skipped. A name with a path separator is checked as given.
// Fails with `exec: "name": executable file not found in $PATH` (Is ExecutableNotFound).
Result<std::string> LookPath(std::string_view name);

}  // namespace base::os
