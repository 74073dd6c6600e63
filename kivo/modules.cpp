// The shell, theme, network, power and display modules, the unbound-method error, the
// application's folders, and the start-up values of the process (arguments, login item,
// development mode).
#include "kivo/modules.h"

#include <cstdlib>
#include <filesystem>

#include "base/filepath.h"
#include "base/fmt.h"
#include "base/os/env.h"
#include "base/os/files.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "kivo/app.h"
#include "kivo/identity.h"
#include "kivo/internal/bridge/page.h"
#include "kivo/mainloop.h"
#include "kivo/window.h"

namespace kivo {

ShellModule Shell;
ThemeModule Theme;
NetworkModule Network;
PowerModule Power;
ScreenModule Screen;

// ---- Shell ----

base::Status ShellModule::OpenExternal(const std::string& url) {
  requireRunning("Shell.OpenExternal");
  // Keeps its default, a success, when the main-thread queue has stopped and the job below never
  // runs.
  base::Status result;
  onMain([&] { result = backend()->Shell()->OpenExternal(url); });
  return result;
}

// ---- Theme ----

void ThemeModule::SetSource(ThemeSource source) {
  {
    // The lock ends with this block, before onMain: apply() calls Source(), which takes mu_ again,
    // and a std::mutex locked twice by one thread would deadlock.
    std::lock_guard<std::mutex> lock(mu_);
    source_ = source.empty() ? "system" : std::move(source);
  }
  onMain([this] {
    if (!App.initializedNow()) return;  // Run applies it when it starts
    apply();
    updateBackgrounds();
    contentThemeChanged();
  });
}

ThemeSource ThemeModule::Source() {
  std::lock_guard<std::mutex> lock(mu_);
  return source_;
}

void ThemeModule::apply() {
  ThemeSource source = Source();
  // The source is empty until SetSource is first called and again after reset(); the platform's
  // own setting is then left alone. An explicit "system" is passed on.
  if (!source.empty()) backend()->Theme()->SetSource(source);
}

ThemePreferences ThemeModule::preferences() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (prefsOK_) return prefs_;
  }
  // Asked for with mu_ released, so a slow platform call does not hold up Source() or SetSource()
  // on another thread.
  platform::Preferences p = backend()->Theme()->Preferences();
  // A text scale of zero or less counts as not reported and becomes 1; a scale of 1.5 is kept as
  // it is.
  ThemePreferences prefs{p.Accent, p.ReduceMotion, p.ReduceTransparency, p.HighContrast,
                         p.TextScale > 0 ? p.TextScale : 1};
  std::lock_guard<std::mutex> lock(mu_);
  prefs_ = prefs;
  prefsOK_ = true;
  return prefs_;
}

// The cache is emptied before the listeners run, so one that calls preferences() reads the new
// values from the platform. The lock is released first, because preferences() and Source() take it
// too.
void ThemeModule::changed() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    prefs_ = ThemePreferences{};
    prefsOK_ = false;
  }
  fire(onUpdated);
}

void ThemeModule::reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Back to empty rather than "system", so apply() does nothing until a source is set again.
    source_.clear();
    prefs_ = ThemePreferences{};
    prefsOK_ = false;
  }
  onUpdated.clear();
}

namespace {

struct preferencesWire {
  // Left unset for no accent colour, which is written as null.
  std::optional<std::string> accent;
  bool reduceMotion = false;
  bool reduceTransparency = false;
  bool highContrast = false;
  double textScale = 0;
  static const base::json::Table<preferencesWire>& JSONFields() {
    static const auto table = base::json::Table<preferencesWire>("kivo.ThemePreferences")
                                  .Field("accent", &preferencesWire::accent)
                                  .Field("reduceMotion", &preferencesWire::reduceMotion)
                                  .Field("reduceTransparency", &preferencesWire::reduceTransparency)
                                  .Field("highContrast", &preferencesWire::highContrast)
                                  .Field("textScale", &preferencesWire::textScale);
    return table;
  }
};

}  // namespace

base::Result<std::string> ThemePreferences::MarshalJSON() const {
  preferencesWire wire{std::nullopt, ReduceMotion, ReduceTransparency, HighContrast, TextScale};
  // Alpha is written only when the colour is neither absent nor opaque: red 255, green 128, blue 0
  // gives "#ff8000" with alpha 255, "#ff800080" with alpha 128, and null with alpha 0.
  if (Accent.A != 0) {
    std::string hex = fmt::format("#{:02x}{:02x}{:02x}", Accent.R, Accent.G, Accent.B);
    if (Accent.A != 255) hex += fmt::format("{:02x}", Accent.A);
    wire.accent = hex;
  }
  return base::json::Marshal(wire);
}

base::Status ThemePreferences::UnmarshalJSON(std::string_view data) {
  preferencesWire wire;
  BASE_TRY(base::json::Unmarshal(data, wire));
  // Everything is collected in a local value and assigned to *this at the very end, so malformed
  // JSON or a bad colour returns an error and leaves the object as it was.
  ThemePreferences prefs;
  prefs.ReduceMotion = wire.reduceMotion;
  prefs.ReduceTransparency = wire.reduceTransparency;
  prefs.HighContrast = wire.highContrast;
  prefs.TextScale = wire.textScale;
  if (wire.accent) {
    BASE_ASSIGN(prefs.Accent, parseColor(*wire.accent));
  }
  *this = prefs;
  return {};
}

// ---- Network, power ----

NetworkStatus NetworkModule::Status() {
  // Until the platform's first report this is a default NetworkStatus.
  std::lock_guard<std::mutex> lock(mu_);
  return last_;
}

void NetworkModule::changed(bool online, bool metered) {
  NetworkStatus now{online, metered};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Compared and stored under one lock, so repeating the same report fires nothing. The first
    // report is compared with the default status, and one equal to it is silent too.
    if (last_.Online == online && last_.Metered == metered) return;
    last_ = now;
  }
  // Fired after the lock is released, so a listener may call Status(); it gets its own report even
  // if a newer one has arrived meanwhile.
  fire1(onStatus, now);
}

void NetworkModule::reset() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    last_ = NetworkStatus{};
  }
  onStatus.clear();
}

void PowerModule::event(const std::string& name) {
  if (name == "suspend") {
    fire(onSuspend);
  } else if (name == "resume") {
    fire(onResume);
  } else if (name == "lock-screen") {
    fire(onLockScreen);
  } else if (name == "unlock-screen") {
    fire(onUnlockScreen);
  }
}

// ---- Unbound page methods ----

base::Error notBound(const std::string& method) {
  // The callback answers false for every name, so no plugin ever counts as put to use.
  return bridge::notBound(method, [](std::string_view) { return false; });
}

// ---- Folders ----

std::string resourcesDir(const std::string& executable, const std::string& workingDir) {
  // Stays as given when the path cannot be resolved, for example because the file does not exist.
  std::string exe = executable;
  std::error_code ec;
  // Symbolic links are followed, so a program started through a link finds the resources next to
  // the real file. The bytes are passed as UTF-8 to keep names outside ASCII intact, and the error
  // code overload reports failure without throwing.
  std::filesystem::path resolved = std::filesystem::canonical(
      std::filesystem::path(std::u8string(executable.begin(), executable.end())), ec);
  if (!ec) {
    std::u8string text = resolved.u8string();
    exe.assign(text.begin(), text.end());
  }
  std::string dir = base::filepath::Dir(exe);
  std::string parent = base::filepath::Dir(dir);
  // Inside a macOS bundle, /Apps/Demo.app/Contents/MacOS/demo leads to
  // /Apps/Demo.app/Contents/Resources.
  if (base::filepath::Base(dir) == "MacOS" && base::filepath::Base(parent) == "Contents") {
    return base::filepath::Join({parent, "Resources"});
  }
  // Looks at the executable's folder and the two above it. For /tmp/go-build12/b001/exe/demo the
  // third one matches, and the resources are taken from the working folder instead of the
  // temporary build folder.
  for (const std::string& d : {dir, parent, base::filepath::Dir(parent)}) {
    if (base::filepath::Base(d).starts_with("go-build")) {
      return base::filepath::Join({workingDir, "resources"});
    }
  }
  return dir;
}

// Only works out the path and whether it should be created; Application::Path does the creating.
// Folders that belong to the system or the user are marked false, the application's own ones true.
base::Result<defaultFolder> defaultPath(const std::string& name) {
  auto home = [](std::string_view sub) -> base::Result<defaultFolder> {
    BASE_ASSIGN(std::string h, base::os::HomeDir());
    return defaultFolder{sub.empty() ? h : base::filepath::Join({h, sub}), false};
  };
  auto config = [&](std::initializer_list<std::string_view> parts,
                    bool create) -> base::Result<defaultFolder> {
    base::Result<std::string> dir = base::os::UserConfigDir();
    std::vector<std::string> elems{dir.Ok() ? *dir : std::string()};
    for (std::string_view p : parts) elems.emplace_back(p);
    std::string joined = base::filepath::Join(elems);
    // The path is joined before this check, with an empty base on failure, so that the error can
    // still carry the part that was asked for.
    if (!dir.Ok()) return base::Wrap(joined, dir.Err());
    return defaultFolder{joined, create};
  };
  if (name == "exe") {
    BASE_ASSIGN(std::string exe, base::os::Executable());
    return defaultFolder{exe, false};
  }
  if (name == "home") return home("");
  if (name == "temp") return defaultFolder{base::os::TempDir(), false};
  if (name == "appData") return config({}, false);
  if (name == "userData") return config({App.Name()}, true);
  if (name == "logs") return config({App.Name(), "logs"}, true);
  if (name == "cache") {
    base::Result<std::string> dir = base::os::UserCacheDir();
    std::string joined = base::filepath::Join({dir.Ok() ? *dir : std::string(), App.Name()});
    if (!dir.Ok()) return base::Wrap(joined, dir.Err());
    return defaultFolder{joined, true};
  }
  if (name == "desktop") return home("Desktop");
  if (name == "documents") return home("Documents");
  if (name == "downloads") return home("Downloads");
  if (name == "music") return home("Music");
  if (name == "pictures") return home("Pictures");
  if (name == "videos") return home("Videos");
  // Uses the folder and executable captured at start, so a later change of the working folder does
  // not move the resources.
  if (name == "resources") return defaultFolder{resourcesDir(startExecutable(), startDir()), false};
  return base::Error("kivo: unknown path " + base::strconv::Quote(name));
}

base::Result<std::string> Application::Path(const PathName& name) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An entry in paths_ wins over the default and is returned as it stands: its folder is not
    // created, and the name need not be one that defaultPath knows.
    if (auto it = paths_.find(name); it != paths_.end()) return it->second;
  }
  BASE_ASSIGN(defaultFolder folder, defaultPath(name));
  // If the folder cannot be created the caller gets the error, not a path that does not exist.
  if (folder.create) BASE_TRY(base::os::MkdirAll(folder.path, 0755));
  return folder.path;
}

// ---- Start-up values ----

std::vector<std::string> takeLoginArg(const std::vector<std::string>& args, bool* found) {
  *found = false;
  // Starts at 1 to skip the program's path, which also covers an empty list. The first match alone
  // is removed: {"demo", "--kivo-opened-at-login", "a.txt"} becomes {"demo", "a.txt"}.
  for (size_t i = 1; i < args.size(); i++) {
    if (args[i] == "--kivo-opened-at-login") {
      std::vector<std::string> out = args;
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(i));
      *found = true;
      return out;
    }
  }
  return args;
}

namespace {

// The lock guards the arguments, the login flag and the paths with their test replacements.
// devValue is read without it, as it is written only while the state is being built.
struct startState {
  std::mutex mu;
  std::vector<std::string> args;
  bool openedAtLogin = false;
  std::string devValue;  // KIVO_DEV as it was at start
  std::string dir, executable;
  // What tests put in place of the two.
  std::optional<std::string> testDir, testExecutable;
};

void captureStart(startState& s) {
  base::Result<std::string> dir = base::os::Getwd();
  if (dir.Ok()) s.dir = *dir;
  base::Result<std::string> exe = base::os::Executable();
  if (exe.Ok()) s.executable = *exe;
  // Copied before the variable is removed below, since getenv points into the environment itself.
  // An unset variable leaves devValue empty.
  if (const char* dev = std::getenv("KIVO_DEV")) s.devValue = dev;
  // Child processes never inherit it.
  (void)base::os::Unsetenv("KIVO_DEV");
}

// The state is captured on the first call, whichever comes first, so start-up code in another file
// that runs before kStartTaken still gets a complete one. Initialisation of a function's static
// happens once, even with several threads.
startState& start() {
  static startState* s = [] {
    auto* st = new startState;  // lives as long as the process; no destruction order to mind
    captureStart(*st);
    return st;
  }();
  return *s;
}

// Taken when the framework starts, before the program's own start-up code.
[[maybe_unused]] const bool kStartTaken = (start(), true);

}  // namespace

// Exactly "1" counts, so KIVO_DEV=true does not turn development mode on, and a production build
// ignores the variable altogether.
bool devMarker() { return start().devValue == "1" && !productionMark(); }

bool devMode() { return devMarker(); }

void SetArgs(std::vector<std::string> args) {
  bool found;
  std::vector<std::string> kept = takeLoginArg(args, &found);
  std::lock_guard<std::mutex> lock(start().mu);
  start().args = std::move(kept);
  // Each call replaces the flag together with the arguments: a second call without the login
  // argument sets it back to false.
  start().openedAtLogin = found;
}

void SetArgs(int argc, char** argv) {
  std::vector<std::string> args;
  // A null entry becomes an empty string, because building a std::string from null is undefined;
  // the other arguments keep their positions.
  for (int i = 0; i < argc; i++) args.emplace_back(argv[i] ? argv[i] : "");
  SetArgs(std::move(args));
}

std::vector<std::string> Args() {
  std::lock_guard<std::mutex> lock(start().mu);
  return start().args;
}

bool OpenedAtLogin() {
  std::lock_guard<std::mutex> lock(start().mu);
  return start().openedAtLogin;
}

std::string startDir() {
  std::lock_guard<std::mutex> lock(start().mu);
  // A test value wins whenever one is set, even an empty one; otherwise the folder captured at
  // start is returned, which is empty if it could not be read.
  return start().testDir.value_or(start().dir);
}

std::string startExecutable() {
  std::lock_guard<std::mutex> lock(start().mu);
  return start().testExecutable.value_or(start().executable);
}

namespace internal {

// Replaces both paths at once; passing an empty string for one makes it empty and does not bring
// back the captured value. resetStartPaths does that.
void SetStartPaths(std::string dir, std::string executable) {
  std::lock_guard<std::mutex> lock(start().mu);
  start().testDir = std::move(dir);
  start().testExecutable = std::move(executable);
}

void resetStartPaths() {
  std::lock_guard<std::mutex> lock(start().mu);
  start().testDir.reset();
  start().testExecutable.reset();
}

}  // namespace internal

}  // namespace kivo
