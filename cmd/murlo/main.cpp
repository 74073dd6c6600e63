// The murlo program: parses the command line and runs the desktop application or one of its
// test modes.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersion = MURLO_VERSION;

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", kVersion);
      return 0;
    }
  }
  std::fprintf(stderr, "murlo: the desktop application is not built yet; try -version\n");
  return 2;
}
