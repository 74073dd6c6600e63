// ==== Run and its modes ====
#include "internal/app/run.h"

#include <cstdio>
#include <thread>

#include "base/fmt.h"
#include "base/log.h"
#include "base/strconv.h"
#include "internal/app/window_icon.h"
#include "internal/platform/backends.h"
#include "internal/storage/datadir.h"
#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/modules.h"
#include "kivo/ui/api.h"
#include "kivo/ui/window.h"
#include "kivo/window.h"

namespace murlo::app {
namespace {

void printOut(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The window's ready callback: runs once, on the main thread, when the platform is ready.
void openWindow(desktop& d, const Options& options, const consoleWriter& out, base::Duration capture_delay) {
  kivo::Theme.SetSource("dark");
  std::shared_ptr<kivo::ui::Content> content = kivo::ui::View([&d](const kivo::ui::Context& ctx) { d.view(ctx); });
  kivo::WindowOptions o;
  o.Title = "Murlo";
  o.Width = kWindowWidth;
  o.Height = kWindowHeight;
  o.MinWidth = 920;
  o.MinHeight = 680;
  o.Hidden = true;
  o.Frameless = true;
  o.Content = content;
  std::shared_ptr<kivo::Window> w = kivo::NewWindow(std::move(o));
  d.window = w;
  d.quitApp = [] { kivo::App.Quit(); };
  d.openDialog = [w](const kivo::OpenDialogOptions& options) {
    kivo::OpenDialogOptions owned = options;
    owned.Parent = w;
    return kivo::Dialog.Open(owned);
  };
  d.readClipboard = [](const std::vector<std::string>& formats) { return kivo::Clipboard.Read(formats); };
  if (base::Status s = w->SetIcon(windowIconPNG()); !s.Ok()) base::Log("set window icon: " + s.Err().Text());
  w->Show();
  // Weak, so that a wake-up from a late background task never keeps a closed window alive.
  std::weak_ptr<kivo::Window> weak = w;
  auto invalidate = [weak] {
    if (auto win = weak.lock()) win->Invalidate();
  };
  d.setWake(invalidate);
  w->OnMaximize(invalidate);
  w->OnUnmaximize(invalidate);
  d.startIdleMonitor([](const step& s) { kivo::RunOnMain(s); });
  d.startUpdateMonitor();
  w->OnClosed([&d] {
    d.drain();
    d.save();
    d.shutdown();
  });
  if (options.Autoload) {
    d.loadModel();
  } else {
    d.restoreSelectedModel();
  }
  if (!options.Capture.empty()) d.captureWindow(options.Capture, capture_delay, out);
}

// The mode chosen by the options, with the controller in place.
base::Status runModes(desktop& d, const Options& options, const consoleWriter& out, base::Duration capture_delay) {
  if (!options.Backend.empty()) {
    const std::vector<std::string>& accepted = platform::Backends();
    if (std::find(accepted.begin(), accepted.end(), options.Backend) == accepted.end()) {
      BASE_TRY(d.store.Ready());
      return base::Error("unsupported backend " + base::strconv::Quote(options.Backend) +
                         "; available: " + base::List(accepted));
    }
    d.state.Settings.Backend = options.Backend;
  }
  if (options.Smoke) BASE_TRY(smokeTest(d, options.ModelID, out));
  if (!options.Snapshot.empty()) return d.snapshot(options.Snapshot, out);
  if (options.Smoke) return {};
  kivo::App.SetName("Murlo");
  kivo::App.WhenReady([&d, &options, &out, capture_delay] { openWindow(d, options, out, capture_delay); });
  return kivo::App.Run();
}

}  // namespace

base::Status Run(Options options) { return runWith(std::move(options), runHooks{}); }

base::Status runWith(Options options, const runHooks& hooks) {
  if (options.ModelID.empty()) options.ModelID = "gemma4-e4b";
  // A snapshot draws text first thing: fonts load while the data folder is opened.
  std::jthread fonts;
  if (!options.Snapshot.empty()) fonts = kivo::ui::PreloadText();
  // The data folder's lock is held until Run returns, that is for the program's life.
  BASE_ASSIGN(storage::DataDir dir, storage::ResolveDataDir(options.DataDir));
  // A snapshot alone draws while a new database is written; it waits for it before it writes
  // the picture.
  const bool drawFirst = !options.Snapshot.empty() && !options.Smoke;
  BASE_ASSIGN(std::unique_ptr<desktop> d, newDesktop(dir.Path, hooks.catalog, drawFirst));
  if (hooks.configure) hooks.configure(*d);
  consoleWriter out = hooks.out ? hooks.out : consoleWriter(printOut);

  base::Status result = runModes(*d, options, out, hooks.captureDelay);

  // The exit path.
  d->shutdown();
  (void)d->engine->Stop();
  for (const auto& [id, side] : d->parallelChats) {
    if (side->engine) (void)side->engine->Stop();
  }
  if (!result.Ok()) return result;
  if (!d->restartImage.empty()) return updates::Relaunch(d->restartImage);
  return {};
}

}  // namespace murlo::app
