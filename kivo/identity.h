// Application identity and launch arguments: the installed package's name, version and
// identifier (else the values fixed when the program was built), and the command-line
// arguments that become open-URL and open-file events once the application is ready.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

struct packageIdentity {
  std::string name, version, identifier;
  bool found = false;
};

// Read once: the platform's package, else the build-time values; found only with an identifier.
packageIdentity packageInfo();
bool handlesScheme(std::string_view scheme);
// The arguments that are URLs of handled schemes, in order.
std::vector<std::string> urlArgs(const std::vector<std::string>& args);
// The paths of existing regular files of registered types, in order.
std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir);
// Fires the open-URL listeners for each URL argument, then the open-file listeners.
void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir);
// Delivers the process arguments once, after ready (main thread).
void launchArgs();

namespace internal {
void resetIdentity();
}  // namespace internal

}  // namespace kivo
