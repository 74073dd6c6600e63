// ==== Snapshot and capture ====
// The two pictures of the interface the test modes write: the snapshot draws the view without
// a window, the capture reads back the live window's last frame and then quits.
#include <chrono>
#include <limits>

#include "base/context.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/png/png.h"
#include "internal/app/desktop.h"
#include "kivo/ui/api.h"
#include "kivo/window.h"

namespace murlo::app {

namespace ui = kivo::ui;

namespace {

// Encodes the picture and writes it at path once the store's new database, if it is writing
// one, is in place.
base::Status writeSnapshot(const std::string& path, ui::RGBAImage img, const storage::Store& store,
                           const consoleWriter& out) {
  // The interface's flat colours compress about as well without the default's search for
  // the best filter of each row, which would cost more than drawing the picture.
  base::Result<std::vector<uint8_t>> png =
      base::png::Encode(base::Image::FromRGBA(static_cast<int>(img.Width), static_cast<int>(img.Height), std::move(img.Pix)),
                        std::numeric_limits<size_t>::max(), base::png::Effort::Fast);
  // A new data folder's database was written meanwhile; the start fails when that failed.
  BASE_TRY(store.Ready());
  if (!png.Ok()) return png.Err();
  // A picture for anyone to open, as a newly created file would be.
  base::Status written =
      base::os::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()), 0644);
  if (!written.Ok()) return base::Wrap("write " + path, written.Err());
  out("Native UI snapshot: " + path + "\n");
  return {};
}

}  // namespace

base::Status desktop::snapshot(const std::string& path, const consoleWriter& out) {
  // The picture is drawn and encoded first, then written under a temporary name beside the
  // output and renamed over it: a failure on the way leaves whatever file was there as it was.
  // The renderer is let go meanwhile.
  base::Status result;
  ui::Render([this](const ui::Context& ctx) { view(ctx); }, kWindowWidth, kWindowHeight, 1, [&](ui::RGBAImage img) {
    result = writeSnapshot(path, std::move(img), store, out);
  });
  return result;
}

void desktop::captureWindow(const std::string& path, base::Duration delay, const consoleWriter& out) {
  std::shared_ptr<kivo::Window> w = window;
  if (!w) return;
  go([this, w, path, delay, out, quit = quitApp] {
    if (!base::SleepUntil(ctx, base::Context::Clock::now() + delay).Ok()) return;
    w->Update([w, path, out, quit] {
      base::Result<std::string> png = w->CapturePage();
      if (!png.Ok()) {
        base::Log("capture: " + png.Err().Text());
      } else if (base::Status s = base::os::WriteFileAtomic(path, *png, 0600); !s.Ok()) {
        base::Log("capture: " + s.Err().Text());
      } else {
        out("Native window verified: " + path + "\n");
      }
      if (quit) quit();
    });
  });
}

}  // namespace murlo::app
