// Services that hand work to the platform on the main thread and give the answer back to any
// thread: the clipboard, the open dialog, and data drags started by window content.
#include <algorithm>

#include "kivo/app.h"
#include "kivo/mainloop.h"
#include "kivo/modules.h"
#include "kivo/window.h"
#include "kivo/internal/scene/scene.h"

namespace kivo {

ClipboardModule Clipboard;
DialogModule Dialog;

namespace {

// Read and Flush start out with this error and Open returns it when its job cannot be posted, so a
// call made after the loop has ended still gets an answer.
const base::Error& loopStopped() {
  static const base::Error err("kivo: the event loop has stopped");
  return err;
}

}  // namespace

// ---- Clipboard ----

base::Status ClipboardModule::operation(const std::function<base::Status()>& fn) {
  // The depth counts nested operations. Release jobs queued while it is above zero wait in
  // releases_ until the outermost operation has returned, so none of them runs in the middle of a
  // platform call.
  depth_++;
  base::Status result = fn();
  depth_--;
  if (depth_ == 0 && !releases_.empty()) {
    std::vector<std::function<void()>> jobs;
    // The swap empties the list before a job runs, because a job run in place may come back into
    // this module and change releases_. A job that the loop refuses runs here, so that it is not
    // lost.
    jobs.swap(releases_);
    for (auto& job : jobs) {
      if (!loop().post(job)) job();
    }
  }
  return result;
}

base::Result<transfer::Data> ClipboardModule::Read(const std::vector<transfer::Format>& formats) {
  requireRunning("Clipboard.Read");
  // This error stands if the lambda does not run or finds the module closed. The lambda writes to
  // locals by reference, so onMain must not return while it can still run.
  base::Result<transfer::Data> result = loopStopped();
  onMain([&] {
    if (closed_) return;
    (void)operation([&]() -> base::Status {
      if (inProvider) {
        result = base::Error("kivo: clipboard access from a clipboard provider");
      } else {
        result = backend()->Clipboard()->ReadData(formats);
      }
      return {};
    });
  });
  return result;
}

base::Status ClipboardModule::Flush() {
  requireRunning("Clipboard.Flush");
  base::Status result = loopStopped();
  onMain([&] {
    if (closed_) return;
    result = operation([&]() -> base::Status {
      if (inProvider) return base::Error("kivo: clipboard access from a clipboard provider");
      return backend()->Clipboard()->Flush();
    });
  });
  return result;
}

// A second call does nothing. From here until reset, Read and Flush answer with the stopped-loop
// error and leave the platform clipboard alone.
void ClipboardModule::close() {
  if (closed_) return;
  closed_ = true;
  backend()->Clipboard()->Close();
}

void ClipboardModule::queueRelease(std::function<void()> job) {
  if (depth_ > 0) {
    releases_.push_back(std::move(job));
  } else if (!loop().post(job)) {
    job();
  }
}

// Jobs still waiting in releases_ are dropped without being run.
void ClipboardModule::reset() {
  closed_ = false;
  depth_ = 0;
  releases_.clear();
  inProvider = false;
}

// ---- Open dialog ----

base::Result<std::vector<std::string>> DialogModule::Open(const OpenDialogOptions& options) {
  requireRunning("Dialog.Open");
  // The platform may answer after the posted job has returned, so the options live in a shared
  // object that the answer callback holds too.
  auto p = std::make_shared<platform::OpenDialogOptions>();
  p->Title = options.Title;
  p->DefaultPath = options.DefaultPath;
  p->ButtonLabel = options.ButtonLabel;
  p->Message = options.Message;
  for (const FileFilter& f : options.Filters) p->Filters.push_back({f.Name, f.Extensions});
  p->OpenFiles = !options.Directory;
  p->OpenDirectories = options.Directory;
  p->Multiple = options.Multiple;
  p->ShowHiddenFiles = options.ShowHiddenFiles;
  p->CreateDirectories = options.CreateDirectories;
  p->TreatPackagesAsDirectories = options.TreatPackagesAsDirectories;

  answerQueue<std::vector<std::string>> done = newAnswerQueue<std::vector<std::string>>();
  std::shared_ptr<Window> parent = options.Parent;
  bool posted = loop().post([p, done, parent] {
    // The native window is looked up when the job runs, since it may be gone by then; the dialog
    // then opens without a parent.
    platform::Window* native = parent && parent->native ? parent->native.get() : nullptr;
    backend()->Dialogs()->ShowOpenDialog(
        native, p.get(), [done, p](std::vector<std::string> paths, std::optional<base::Error> err) {
          deliver(done, std::move(paths), std::move(err));
        });
  });
  if (!posted) return loopStopped();
  // The caller may be on the main thread, where the job above has to run, so await must keep the
  // loop turning there. A dismissed dialog comes back as an empty list without an error.
  answer<std::vector<std::string>> a = await(done);
  if (a.err) return *a.err;
  return std::move(a.result);
}

// ---- Data drags ----

namespace {

// The one data drag of the process, from its start until it finishes (main thread only).
struct dataSource {
  std::weak_ptr<Window> w;
  // Goes to the platform as the session; resolveDataDrag compares it to recognise this drag when
  // it comes back in an event.
  std::string token;
  transfer::Data data;
  std::any local;
  std::function<void(const transfer::Result&)> done;
  bool finished = false;
  transfer::Operation operations = 0;

  void finish(transfer::Operation op, bool canceled, std::optional<base::Error> err);
};

std::shared_ptr<dataSource>& activeDrag() {
  static std::shared_ptr<dataSource> active;
  return active;
}

// The first call decides the outcome and later ones are ignored, so done runs at most once.
void dataSource::finish(transfer::Operation op, bool canceled, std::optional<base::Error> err) {
  if (finished) return;
  finished = true;
  // The operation has to be exactly Copy or exactly Move, and one that was offered. Move reported
  // for a copy-only drag becomes an error with operation 0 and canceled false; so does Copy and
  // Move combined.
  if (op != 0 && ((op != transfer::Copy && op != transfer::Move) || (op & operations) == 0)) {
    err = base::Error("kivo: destination returned a disallowed drag operation");
    op = 0;
    canceled = false;
  }
  if (err || canceled) op = 0;
  if (op == 0 && !err) canceled = true;
  // The slot is compared first because cancelDataDrag empties it beforehand and another drag may
  // have taken it since. It is freed before the callback below, which may therefore start the next
  // drag.
  if (activeDrag().get() == this) activeDrag().reset();
  data = transfer::Data();
  local.reset();
  std::function<void(const transfer::Result&)> callback = std::move(done);
  done = nullptr;
  if (callback) callback(transfer::Result{op, canceled, std::move(err)});
}

// Premultiplied B, G, R, A rows without padding from a premultiplied RGBA image.
std::string dragImage(const scene::Image& image) {
  if (image.W < 1 || image.W > 4096 || image.H < 1 || image.H > 4096) {
    base::Fatal("kivo: drag preview size must be 1..4096 pixels");
  }
  size_t n = static_cast<size_t>(image.W) * static_cast<size_t>(image.H) * 4;
  std::string out(n, '\0');
  // Pixels that Pix is too short for stay zero, and surplus bytes are left out.
  size_t have = std::min(n, image.Pix.size());
  std::copy(image.Pix.begin(), image.Pix.begin() + static_cast<std::ptrdiff_t>(have), out.begin());
  // Red and blue change places: 10, 20, 30, 255 becomes 30, 20, 10, 255.
  for (size_t i = 0; i + 3 < n; i += 4) std::swap(out[i], out[i + 2]);
  return out;
}

}  // namespace

base::Status Window::startDataDrag(const transfer::Data& data, std::any local,
                                   const transfer::DragOptions& options, double x, double y) {
  std::string preview;
  int64_t width = 0, height = 0;
  if (options.Preview) {
    preview = dragImage(*options.Preview);
    width = options.Preview->W;
    height = options.Preview->H;
  }
  if (!native) return base::Error("kivo: window has been destroyed");
  if (!conn) return base::Error("kivo: a data drag requires native UI");
  if (activeDrag()) return base::Error("kivo: a native data drag is already active");
  std::vector<transfer::Format> formats = data.Formats();
  if (formats.empty() ||
      std::find(formats.begin(), formats.end(), transfer::kDragSession) != formats.end()) {
    return base::Error("kivo: a data drag needs non-reserved representations");
  }
  // An Operations value of 0 comes out as Copy, while 4 leaves nothing and is refused.
  transfer::Operation operations = transfer::Allowed(options.Operations);
  if (operations == 0) return base::Error("kivo: no supported drag operation");

  auto source = std::make_shared<dataSource>();
  source->w = shared_from_this();
  source->token = randomToken();
  source->data = data.Snapshot();
  source->local = std::move(local);
  source->done = options.Done;
  source->operations = operations;
  // Taking the slot before the job is posted makes a second start fail at once, even though the
  // platform has not begun this drag.
  activeDrag() = source;

  scene::IPoint hot = options.Hotspot;
  loop().post([source, preview, width, height, hot, x, y] {
    if (source->finished) return;
    auto w = source->w.lock();
    std::shared_ptr<platform::Surface> surface = w && w->native ? w->native->Surface() : nullptr;
    if (!surface) {
      source->finish(0, true, std::nullopt);
      return;
    }
    platform::DragRequest request;
    request.Data = source->data;
    request.Operations = source->operations;
    request.Session = source->token;
    request.X = x;
    request.Y = y;
    request.Preview = preview;
    request.Width = width;
    request.Height = height;
    request.HotX = hot.X;
    request.HotY = hot.Y;
    request.Done = [source](const transfer::Result& r) { source->finish(r.Operation, r.Canceled, r.Err); };
    surface->StartDataDrag(std::move(request));
  });
  // Success means that the drag is queued; how it ends is reported through options.Done.
  return {};
}

void Window::cancelDataDrag() {
  std::shared_ptr<dataSource> source = activeDrag();
  if (!source || source->w.lock().get() != this) return;
  activeDrag().reset();
  // A surface that reports the end from inside this call finishes the drag with its own result,
  // and the finish below then has no effect.
  if (conn && conn->Surface) conn->Surface->CancelDataDrag();
  // The platform's own completion of this drag, should it come later, is ignored.
  source->finish(0, true, std::nullopt);
}

void Window::CancelDataDrag() {
  auto self = shared_from_this();
  onMain([&] { self->cancelDataDrag(); });
}

void resolveDataDrag(platform::DataDragEvent& event) {
  event.Local.reset();
  // Data is cleared just when an earlier resolution put it there; otherwise it came with the event
  // and stays.
  if (event.Resolved) {
    event.Data = transfer::Data();
    event.Resolved = false;
  }
  std::shared_ptr<dataSource> source = activeDrag();
  if (!source || event.Session.empty() || event.Session != source->token) return;
  event.Local = source->local;
  event.Data = source->data;
  event.Resolved = true;
  event.Offer.Formats = source->data.Formats();
}

namespace internal {

// The slot is emptied without finish, so done is not called from here.
void resetDrags() { activeDrag().reset(); }

}  // namespace internal

}  // namespace kivo
