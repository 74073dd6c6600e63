// The program's command line: the options of the desktop application and its test modes, read
// the way Go's flag package reads them ("-name", "--name", "-name=value", "-name value" for
// text options; a boolean takes no separate value).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace murlo::app {

// The command line after parsing.
struct Options {
  std::string DataDir;   // empty: the default folder
  std::string Backend;   // empty: keep the saved setting
  std::string ModelID;   // catalogue model of the smoke test
  std::string Snapshot;  // PNG to render the interface into, without a window
  std::string Capture;   // PNG to capture the live window into, 3 s after start
  bool Smoke = false;
  bool Autoload = false;

  bool operator==(const Options&) const = default;
};

struct commandLine {
  bool Version = false;
  bool Help = false;  // -h or -help: show the usage and end
  Options options;
};

// Parses the arguments after the program name. Fails with the parser's message ("flag
// provided but not defined: -x"); the caller shows it with the usage.
base::Result<commandLine> parseCommandLine(const std::vector<std::string>& args);

// The usage text: the options in name order with their help texts and defaults.
std::string usage();

}  // namespace murlo::app
