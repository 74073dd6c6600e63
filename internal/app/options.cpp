// ==== Command line ====
#include "internal/app/options.h"

#include <algorithm>

#include "base/strconv.h"

namespace murlo::app {
namespace {

// One row of the option table. `boolean` decides whether parseCommandLine may take the next
// argument as the value. `fallback` is only printed by usage(): parseCommandLine sets its own
// starting value for "model", so change both together.
struct flag {
  const char* name;
  bool boolean;
  const char* fallback;
  const char* help;
};

// In the order they are declared.
constexpr flag kFlags[] = {
    {"version", true, "", "print the application version and exit"},
    {"data", false, "", "directory for models, engine, and conversations (default: ~/.murlo)"},
    {"smoke", true, "", "download, load, and chat with a real model without opening a window"},
    {"backend", false, "", "compute backend: vulkan, cuda (Linux x64 NVIDIA), cpu, or metal"},
    {"model", false, "gemma4-e4b", "catalog model to use for the smoke test"},
    {"snapshot", false, "", "render the native UI to a PNG without opening a window"},
    {"autoload", true, "", "download and load the selected model on opening, even if not installed"},
    {"capture", false, "", "capture the actual native window after 3 seconds, then quit"},
};

// Exact, case-sensitive match. The pointer goes into the constant table and stays valid for the
// whole run; null means the name is unknown.
const flag* find(std::string_view name) {
  for (const flag& f : kFlags) {
    if (name == f.name) return &f;
  }
  return nullptr;
}

// Only these spellings count: "yes" or the empty value of "-smoke=" is an error. The caller words
// the message itself.
base::Result<bool> parseBool(std::string_view v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") return false;
  return base::Error("parse error");
}

// Takes both forms of a value and uses the one that fits the name. A new row in kFlags needs a
// line here too, or the option is accepted and its value dropped.
void assign(commandLine& out, std::string_view name, const std::string& text, bool value) {
  Options& o = out.options;
  if (name == "version") out.Version = value;
  if (name == "smoke") o.Smoke = value;
  if (name == "autoload") o.Autoload = value;
  if (name == "data") o.DataDir = text;
  if (name == "backend") o.Backend = text;
  if (name == "model") o.ModelID = text;
  if (name == "snapshot") o.Snapshot = text;
  if (name == "capture") o.Capture = text;
}

}  // namespace

base::Result<commandLine> parseCommandLine(const std::vector<std::string>& args) {
  commandLine out;
  out.options.ModelID = "gemma4-e4b";
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first argument that is not an option ends them
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) break;  // "--" ends the options
    std::string_view body = a.substr(dashes);
    if (body.empty() || body[0] == '-' || body[0] == '=') return base::Error("bad flag syntax: " + std::string(a));
    std::string_view name = body;
    std::optional<std::string> value;
    // Splits at the first '=', so "-data=a=b" gives the value "a=b". "-data=" gives an empty
    // value, which still counts as given and does not take the next argument.
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      name = body.substr(0, eq);
      value = std::string(body.substr(eq + 1));
    }
    const flag* f = find(name);
    if (!f) {
      // Help is not in the table. It ends parsing at once, so arguments after it are not checked.
      if (name == "h" || name == "help") {
        out.Help = true;
        return out;
      }
      return base::Error("flag provided but not defined: -" + std::string(name));
    }
    // A boolean leaves the next argument alone: "-smoke false" turns Smoke on, and "false" then
    // ends the options.
    if (f->boolean) {
      bool on = true;
      if (value) {
        base::Result<bool> parsed = parseBool(*value);
        if (!parsed.Ok()) {
          return base::Error("invalid boolean value " + base::strconv::Quote(*value) + " for -" + std::string(name) +
                             ": parse error");
        }
        on = *parsed;
      }
      assign(out, name, "", on);
      continue;
    }
    if (!value) {
      if (i + 1 >= args.size()) return base::Error("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: "-data -smoke" sets DataDir to "-smoke"
      // and leaves Smoke off.
      value = args[++i];
    }
    assign(out, name, *value, false);
  }
  return out;
}

std::string usage() {
  std::vector<const flag*> sorted;
  for (const flag& f : kFlags) sorted.push_back(&f);
  // Compared as string views, since comparing the two char pointers would order them by address.
  std::sort(sorted.begin(), sorted.end(), [](const flag* a, const flag* b) { return std::string_view(a->name) < b->name; });
  std::string out = "Usage of murlo:\n";
  for (const flag* f : sorted) {
    out += "  -";
    out += f->name;
    if (!f->boolean) out += " string";
    out += "\n    \t";
    out += f->help;
    if (!f->boolean && *f->fallback) out += " (default " + base::strconv::Quote(f->fallback) + ")";
    out += "\n";
  }
  return out;
}

}  // namespace murlo::app
