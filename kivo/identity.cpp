// Application identity (the installed package, else the build-time values) and the launch
// arguments that become open-URL and open-file events when the application is ready.
#include "kivo/identity.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/os/platform.h"
#include "base/strings.h"
#include "base/url.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"

namespace kivo {

namespace {

// Process-wide state behind the functions below; mu guards every field. The mutex is not
// recursive, so code holding it must not call buildInfo(), handlesScheme() or packageInfo().
struct identityState {
  std::mutex mu;
  BuildInfo build;
  std::optional<packageIdentity> package;
  // Entries must be lower-case, since handlesScheme looks up the lower-cased name.
  std::set<std::string> schemes;  // handled at run time besides the built-in list
  bool delivered = false;
};

identityState& ident() {
  static identityState s;
  return s;
}

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

BuildInfo buildInfo() {
  std::lock_guard<std::mutex> lock(ident().mu);
  return ident().build;
}

// Drops the cached package as well, because it may have been filled from the previous build
// values; the next packageInfo() works it out again.
void SetBuildInfo(BuildInfo info) {
  std::lock_guard<std::mutex> lock(ident().mu);
  ident().build = std::move(info);
  ident().package.reset();
}

bool productionMark() { return buildInfo().Production == "1"; }

bool productionBuild() {
  if (productionMark()) return true;
  const char* env = std::getenv("KIVO_ENV");
  return env && std::string_view(env) == "production";
}

// Returns the cached value, else queries the platform without holding the lock and then stores the
// result. The lock has to be free in between because buildInfo() takes it.
packageIdentity packageInfo() {
  {
    std::lock_guard<std::mutex> lock(ident().mu);
    if (ident().package) return *ident().package;
  }
  packageIdentity info;
  std::optional<platform::PackageInfo> installed = backend()->App()->Package();
  // A package without an identifier is passed over whole: its name and version are not combined
  // with build-time values.
  if (installed && !installed->Identifier.empty()) {
    info = packageIdentity{installed->Name, installed->Version, installed->Identifier, true};
  } else {
    BuildInfo b = buildInfo();
    info = packageIdentity{b.Name, b.Version, b.Identifier, !b.Identifier.empty()};
  }
  std::lock_guard<std::mutex> lock(ident().mu);
  // Two threads may both have got this far; the first stored value stays and both return it.
  if (!ident().package) ident().package = info;
  return *ident().package;
}

bool handlesScheme(std::string_view scheme) {
  std::string lower = base::strings::ToLowerASCII(scheme);
  // A local copy, because the pieces from Split are views into it.
  std::string list = buildInfo().URLSchemes;
  for (std::string_view entry : base::strings::Split(list, ",")) {
    if (!entry.empty() && base::strings::EqualFoldASCII(entry, lower)) return true;
  }
  std::lock_guard<std::mutex> lock(ident().mu);
  return ident().schemes.count(lower) > 0;
}

std::vector<std::string> urlArgs(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    size_t colon = arg.find(':');
    // Two characters at least, so that a drive letter is never a scheme.
    if (colon == std::string::npos || colon < 2 || !isAlpha(arg[0])) continue;
    std::string_view scheme = std::string_view(arg).substr(0, colon);
    bool valid = true;
    for (char c : scheme) {
      if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (valid && handlesScheme(scheme)) out.push_back(arg);
  }
  return out;
}

std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  std::vector<std::string> extensions;
  std::string list = buildInfo().FileExtensions;
  for (std::string_view e : base::strings::Split(list, ",")) {
    if (!e.empty()) extensions.emplace_back(e);
  }
  std::vector<std::string> out;
  // Without registered types no argument is parsed or looked up on disk.
  if (extensions.empty()) return out;
  for (const std::string& arg : args) {
    std::string path = arg;
    if (base::Result<base::url::URL> u = base::url::Parse(arg); u.Ok() && u->Scheme == "file") {
      path = u->Path;
      if constexpr (base::os::kWindows) {
        path = base::strings::ReplaceAll(path, "/", "\\");
        if (path.starts_with("\\")) path.erase(0, 1);
      }
    }
    size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                       : std::string_view(path).substr(slash + 1);
    // Searching only the last path component keeps a dotted folder from counting: dir.d/readme has
    // no extension.
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) continue;
    // Only the argument's side is lowered, so entries of the list have to be lower-case to match.
    std::string ext = base::strings::ToLowerASCII(name.substr(dot + 1));
    bool registered = false;
    for (const std::string& e : extensions) registered = registered || e == ext;
    if (!registered) continue;
    if (!base::filepath::IsAbs(path)) path = base::filepath::Join({workingDir, path});
    base::Result<base::os::FileInfo> info = base::os::Stat(path);
    if (info.Ok() && info->IsRegular()) out.push_back(path);
  }
  return out;
}

void deliverArgs(const std::vector<std::string>& args, const std::string& workingDir) {
  for (const std::string& url : urlArgs(args)) fire1(App.onOpenURL, url);
  for (const std::string& file : fileArgs(args, workingDir)) fire1(App.onOpenFile, file);
}

void launchArgs() {
  {
    std::lock_guard<std::mutex> lock(ident().mu);
    if (ident().delivered) return;
    // Marked before the events are fired, so a second call does nothing, even one made by a
    // listener. The lock ends with this block because deliverArgs takes it again through
    // handlesScheme.
    ident().delivered = true;
  }
  std::vector<std::string> args = Args();
  if (!args.empty()) args.erase(args.begin());  // the program's own path
  deliverArgs(args, startDir());
}

namespace internal {

// Clears the delivered mark too, so a later launchArgs() delivers again.
void resetIdentity() {
  std::lock_guard<std::mutex> lock(ident().mu);
  ident().build = BuildInfo{};
  ident().package.reset();
  ident().schemes.clear();
  ident().delivered = false;
}

}  // namespace internal

}  // namespace kivo
