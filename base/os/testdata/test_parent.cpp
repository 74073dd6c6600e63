// A parent program for the process tests: starts the command given as its arguments through
// base::os::Process, its output going to our own standard output, and waits for it. The
// tests kill this program to see what becomes of the child. With "--outlive" first, the
// child is started with Outlive.
#include <cstdio>
#include <cstring>

#include "base/os/process.h"

int main(int argc, char** argv) {
  base::os::Command command;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--outlive") == 0) {
    command.Outlive = true;
    first = 2;
  }
  command.Args.assign(argv + first, argv + argc);
  command.Output = base::os::OutputTo::kFileAppend;
  command.OutputPath = "/dev/stdout";
  base::Result<base::os::Process> child = base::os::Process::Start(command);
  if (!child.Ok()) {
    std::fprintf(stderr, "test_parent: %s\n", child.Err().Text().c_str());
    return 1;
  }
  (void)child->Wait();
  return 0;
}
