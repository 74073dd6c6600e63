// The headless backend: a message loop of our own (a locked queue of start, dispatch, wake and
// task messages plus a quit flag that, like a desktop quit message, is only seen once nothing
// else is pending), windows as objects in memory, and in-memory services.
#include "kivo/internal/platform/headless.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace kivo::platform {

namespace {

// The thread that started the process: the main thread of every headless backend.
const std::thread::id kStartThread = std::this_thread::get_id();

}  // namespace

// ---- Services ----

class Headless::Services final : public AppController,
                                 public platform::Dialogs,
                                 public platform::Screen,
                                 public platform::Shell,
                                 public platform::Theme {
 public:
  // This back pointer is the only state here: settings and records live in Headless, which owns
  // this object and so outlives it.
  explicit Services(Headless* b) : b_(b) {}

  // AppController
  base::Status ClearRecentDocuments() override {
    // Counted before the error check, so attempts that are made to fail count as well.
    b_->recentClears_++;
    if (b_->clearRecentError_) return *b_->clearRecentError_;
    return {};
  }
  std::optional<PackageInfo> Package() override { return b_->package_; }
  std::vector<std::string> PreferredLanguages() override { return b_->preferred_; }
  platform::Region Region() override { return b_->region_; }
  std::optional<std::string> SavedLocale() override { return std::nullopt; }
  void SetDockMenu(const Menu* menu) override {
    if (menu) {
      b_->dockMenu_ = *menu;
    } else {
      b_->dockMenu_.reset();
    }
  }
  void SetLanguages(const std::vector<std::string>& languages, bool rightToLeft) override {
    b_->languages_ = languages;
    b_->rightToLeft_ = rightToLeft;
  }

  // Dialogs
  void ShowOpenDialog(platform::Window* parent, const OpenDialogOptions* options,
                      OpenDialogDone done) override {
    // The answer comes after this call has returned, so the task needs its own copy of the
    // options; null means the defaults.
    OpenDialogOptions copy = options ? *options : OpenDialogOptions{};
    b_->openDialogs_.push_back(copy);
    // Answered on a later turn of the loop, as a dialog that the user closes.
    b_->Post([b = b_, parent, copy, done = std::move(done)] {
      OpenDialogAnswer answer;
      // The parent may have closed since the call. find only compares the captured pointer with
      // the open windows, so the responder then gets null. Without a responder the answer stays
      // empty: no paths and no error, a dismissed dialog.
      if (b->openResponder_) answer = b->openResponder_(copy, b->find(parent));
      if (done) done(std::move(answer.Paths), std::move(answer.Err));
    });
  }

  // Screen
  std::vector<Display> Displays() override { return b_->displays_; }

  // Shell
  base::Status OpenExternal(std::string_view url) override {
    // A URL refused with the installed error is not recorded as opened.
    if (b_->openExternalError_) return *b_->openExternalError_;
    b_->opened_.emplace_back(url);
    return {};
  }

  // Theme
  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override {
    // Only "dark" and "light" override the system; another source, such as the initial "system",
    // follows systemDark_.
    if (b_->themeSource_ == "dark") return true;
    if (b_->themeSource_ == "light") return false;
    return b_->systemDark_;
  }
  platform::Preferences Preferences() override { return b_->prefs_; }
  void SetSource(std::string_view source) override { b_->themeSource_ = std::string(source); }
  std::string UIFont() override { return ""; }

 private:
  Headless* b_;
};

// ---- Backend ----

Headless::Headless() : mainThread_(kStartThread), services_(std::make_unique<Services>(this)) {
  Display display;
  display.ID = 1;
  display.Label = "Headless";
  display.Bounds = Rect{0, 0, 1920, 1080};
  display.WorkArea = Rect{0, 0, 1920, 1040};
  display.ScaleFactor = 1;
  display.Primary = true;
  displays_.push_back(display);
  preferred_ = {"en-US"};
  region_ = platform::Region{"en-US", 0, 12};
}

// Defined here, where Services is a complete type, because the unique_ptr to it cannot be
// destroyed where the class is only declared.
Headless::~Headless() = default;

AppController* Headless::App() { return services_.get(); }
platform::Dialogs* Headless::Dialogs() { return services_.get(); }
platform::Screen* Headless::Screen() { return services_.get(); }
platform::Shell* Headless::Shell() { return services_.get(); }
platform::Theme* Headless::Theme() { return services_.get(); }

// Signal and Wake do nothing until the flag is set. It is set last, so a thread that sees it also
// sees the handler and options.
base::Status Headless::Init(AppHandler* handler, const AppOptions& options) {
  handler_ = handler;
  options_ = options;
  initialized_.store(true);
  return {};
}

void Headless::push(Message m) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(std::move(m));
  }
  // Notified after the lock is released, so the woken thread does not run straight into a held
  // mutex.
  wake_.notify_all();
}

// Run and Step call this without holding mu_, so a handler or task can itself call Post, Signal or
// Quit without deadlock.
void Headless::handle(Message& m) {
  switch (m.kind) {
    case Message::kStart:
      if (handler_) handler_->Ready();
      break;
    case Message::kDispatch:
      // Cleared before the handler runs, so that a Signal made while the framework drains
      // its queue posts a new message and no work is stranded.
      signaled_.store(false);
      dispatches_++;
      if (handler_) handler_->Dispatch();
      break;
    case Message::kWake:
      break;
    case Message::kTask:
      if (m.task) m.task();
      break;
  }
}

base::Status Headless::Run() {
  // The start message joins the back of the queue, so tasks posted before Run are handled ahead of
  // Ready.
  push(Message{Message::kStart, nullptr});
  for (;;) {
    Message m;
    {
      std::unique_lock<std::mutex> lock(mu_);
      wake_.wait(lock, [&] { return !queue_.empty() || quit_; });
      // The wait ended with nothing queued, so quit_ must be set. With three messages queued when
      // Quit is called, those three and whatever they post are handled first. Clearing the flag
      // lets Run be called again.
      if (queue_.empty()) {
        quit_ = false;
        break;
      }
      m = std::move(queue_.front());
      queue_.pop_front();
    }
    handle(m);
  }
  return {};
}

void Headless::Step() {
  steps_++;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // Waits up to half a second for something to do. A pending quit ends the wait at once, and a
    // timeout just finds the queue empty below.
    wake_.wait_for(lock, std::chrono::milliseconds(500), [&] { return !queue_.empty() || quit_; });
  }
  // Everything pending; a quit stays pending for the loop of Run.
  for (;;) {
    Message m;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Messages posted by the handlers during this drain are handled in the same Step, since the
      // queue is looked at again after each one.
      if (queue_.empty()) return;
      m = std::move(queue_.front());
      queue_.pop_front();
    }
    handle(m);
  }
}

// Only raises the flag; Run acts on it once the queue is empty, and Step leaves it set.
void Headless::Quit() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    quit_ = true;
  }
  wake_.notify_all();
}

void Headless::Signal() {
  if (!initialized_.load()) return;
  // The exchange lets just one of several concurrent callers post. Three signals before the loop
  // reaches the message give one dispatch and raise dispatchesPosted_ by one.
  if (signaled_.exchange(true)) return;
  dispatchesPosted_++;
  push(Message{Message::kDispatch, nullptr});
}

// Unlike Signal, wakes are not merged: each call queues a message that does nothing when handled
// but ends the wait of Run or Step.
void Headless::Wake() {
  if (!initialized_.load()) return;
  push(Message{Message::kWake, nullptr});
}

// Does not depend on Init: a task posted earlier stays queued until Run or Step reaches it.
void Headless::Post(std::function<void()> fn) { push(Message{Message::kTask, std::move(fn)}); }

// An empty rectangle at the origin if no display is primary; if several are, the last one counts.
Rect Headless::primaryWorkArea() const {
  Rect area{0, 0, 0, 0};
  for (const Display& d : displays_) {
    if (d.Primary) area = d.WorkArea;
  }
  return area;
}

HeadlessWindow* Headless::find(const platform::Window* window) const {
  if (!window) return nullptr;
  for (const auto& w : windows_) {
    // The given pointer is compared and not dereferenced, so one to a window that is already gone
    // yields null.
    if (w.get() == window && !w->closed_) return w.get();
  }
  return nullptr;
}

void Headless::forget(HeadlessWindow* window) {
  // Drops the backend's reference, which may be the last one; Close therefore holds its own while
  // calling this.
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                [&](const auto& w) { return w.get() == window; }),
                 windows_.end());
}

base::Result<std::shared_ptr<platform::Window>> Headless::NewWindow(const WindowOptions* options,
                                                                   WindowHandler* handler) {
  if (failNextWindow_) {
    // Moved out and reset before returning, so the injected failure hits one call and the next
    // NewWindow works again.
    base::Error err = std::move(*failNextWindow_);
    failNextWindow_.reset();
    return err;
  }
  // Each side falls back on its own: a width of 0 with a height of 300 gives 800 by 300.
  int64_t width = options->Width > 0 ? options->Width : 800;
  int64_t height = options->Height > 0 ? options->Height : 600;
  Rect frame{options->X, options->Y, width, height};
  // Centres in the work area, not the whole display. On the default display an 800 by 600 window
  // lands at x (1920 - 800) / 2 = 560 and y (1040 - 600) / 2 = 220, and the given X and Y are
  // ignored.
  if (options->Center) {
    Rect area = primaryWorkArea();
    frame.X = area.X + (area.Width - width) / 2;
    frame.Y = area.Y + (area.Height - height) / 2;
  }
  auto window =
      std::make_shared<HeadlessWindow>(this, options, handler, find(options->Parent), frame);
  // This reference keeps the window alive until Close, even if the caller drops the returned
  // pointer.
  windows_.push_back(window);
  return std::shared_ptr<platform::Window>(window);
}

void Headless::PopupMenu(const Menu* menu, platform::Window* window, const Point*) {
  if (!menu) return;
  // Recorded even when no responder is installed to choose an item.
  popups_.push_back(*menu);
  if (!popupResponder_) return;
  int64_t id = popupResponder_(*menu);
  if (id == 0) return;
  // The choice goes to the window's handler if the window is still open after the responder ran,
  // otherwise to the application's.
  if (HeadlessWindow* w = find(window)) {
    w->handler_->MenuItemClicked(id);
  } else if (handler_) {
    handler_->MenuItemClicked(id);
  }
}

void Headless::SetApplicationMenu(const Menu* menu) {
  if (menu) {
    appMenu_ = *menu;
  } else {
    appMenu_.reset();
  }
}

void Headless::UpdateMenuItem(const MenuItem* item) {
  if (item) updatedItems_.push_back(*item);
}

// ---- Windows ----

HeadlessWindow::HeadlessWindow(Headless* backend, const WindowOptions* options,
                               WindowHandler* handler, HeadlessWindow* parent, Rect frame)
    : backend_(backend), options_(options), handler_(handler), parent_(parent), normal_(frame) {
  // The window keeps the options and handler as pointers and uses them later, for example in Show,
  // so both must stay valid while it is in use.
  title_ = options->Title;
  background_ = options->BackgroundColor;
  closable_ = options->Closable;
  zoom_ = options->Zoom > 0 ? options->Zoom : 1;
  scripts_ = options->UserScripts;
  // The surface gets a plain pointer back to the window; Close clears it, since callers may hold
  // the surface for longer.
  if (options->Surface) surface_ = std::make_shared<HeadlessSurface>(backend, this);
}

Rect HeadlessWindow::Bounds() {
  // Full screen wins over maximised, and maximised over the normal frame. On the default display
  // that is 1080 high, then 1040, then whatever normal_ holds. Without a primary display, full
  // screen falls through to the cases below.
  if (fullScreen_) {
    for (const Display& d : backend_->displays_) {
      if (d.Primary) return d.Bounds;
    }
  }
  if (maximized_) return backend_->primaryWorkArea();
  return normal_;
}

void HeadlessWindow::CapturePage(CaptureDone done) {
  // There is no page to capture; the refusal still arrives on a later turn of the loop, never
  // inside this call.
  backend_->Post([done = std::move(done)] {
    if (done) done(UnsupportedError());
  });
}

void HeadlessWindow::Close() {
  if (closed_) return;
  auto self = shared_from_this();  // alive while the handler runs
  // All state is settled before Closed runs: the handler sees a closed window that the backend no
  // longer lists, and a nested Close returns at once.
  closed_ = true;
  visible_ = false;
  if (surface_) surface_->window_ = nullptr;
  backend_->forget(this);
  handler_->Closed();
}

// Scripts are recorded for inspection and not run.
void HeadlessWindow::Eval(std::string_view script) {
  if (!closed_) evals_.emplace_back(script);
}

void HeadlessWindow::LoadHTML(std::string_view, std::string_view baseURL) {
  // The markup is dropped; only the address that the page would have is kept.
  if (!closed_) url_ = baseURL.empty() ? "about:blank" : std::string(baseURL);
}

void HeadlessWindow::LoadURL(std::string_view url) {
  if (!closed_) url_ = std::string(url);
}

void HeadlessWindow::Reload(bool) {}

void HeadlessWindow::Maximize() {
  if (closed_) return;
  // Maximising also shows and restores the window, even if it was maximised already; in that case
  // nothing is reported.
  visible_ = true;
  minimized_ = false;
  if (maximized_) return;
  maximized_ = true;
  handler_->Maximized();
  handler_->Resized();
}

void HeadlessWindow::Unmaximize() {
  if (closed_ || !maximized_) return;
  maximized_ = false;
  handler_->Unmaximized();
  handler_->Resized();
}

void HeadlessWindow::Minimize() {
  if (closed_ || minimized_) return;
  // maximized_ is left alone, so a maximised window that is minimised and restored is maximised
  // again.
  minimized_ = true;
  handler_->Minimized();
  handler_->Resized();
}

void HeadlessWindow::UserRestore() {
  if (closed_ || !minimized_) return;
  minimized_ = false;
  handler_->Restored();
  handler_->Resized();
}

void HeadlessWindow::SetFullScreen(bool on) {
  if (closed_ || on == fullScreen_) return;
  // The state changes before the reports, so a handler that asks for Bounds gets the new frame.
  // maximized_ is kept, so leaving full screen returns to the maximised frame.
  fullScreen_ = on;
  if (on) {
    handler_->EnteredFullScreen();
  } else {
    handler_->LeftFullScreen();
  }
  handler_->Resized();
}

void HeadlessWindow::PlaceFlyout(const platform::Flyout& flyout, platform::Size size) {
  if (!closed_) flyouts_.emplace_back(flyout, size);
}

base::Status HeadlessWindow::SetIcon(std::string_view image) {
  if (!closed_) icon_ = std::string(image);
  return {};
}

void HeadlessWindow::SetMenu(const Menu* menu) {
  if (closed_) return;
  if (menu) {
    menu_ = *menu;
  } else {
    menu_.reset();
  }
}

void HeadlessWindow::Show() {
  if (closed_) return;
  // The initial state from the options applies to the first Show only; later calls just make the
  // window visible. If both are asked for, full screen takes precedence over maximised.
  bool first = !shownOnce_;
  visible_ = true;
  shownOnce_ = true;
  if (first && options_->FullScreen) {
    SetFullScreen(true);
  } else if (first && options_->Maximized) {
    Maximize();
  }
}

void HeadlessWindow::TitleBarDoubleClicked() {
  if (maximized_) {
    Unmaximize();
  } else {
    Maximize();
  }
}

bool HeadlessWindow::UserClose() {
  if (closed_) return false;
  // The handler may close the window from within ShouldClose, which drops the backend's reference.
  // The Close below then returns early, and the answer is still true.
  auto self = shared_from_this();
  if (!handler_->ShouldClose()) return false;
  Close();
  return true;
}

void HeadlessWindow::Activate() {
  if (!closed_) handler_->Focused();
}

void HeadlessWindow::Deactivate() {
  if (!closed_) handler_->Blurred();
}

void HeadlessWindow::UserMove(int64_t x, int64_t y) {
  if (closed_) return;
  // Changes the normal frame only: while the window is maximised or full screen, Bounds keeps its
  // value and the new position shows after leaving that state.
  normal_.X = x;
  normal_.Y = y;
  handler_->Moved();
}

void HeadlessWindow::UserResize(int64_t width, int64_t height) {
  if (closed_) return;
  normal_.Width = width;
  normal_.Height = height;
  handler_->Resized();
}

void HeadlessWindow::ChangeTitleBar(platform::TitleBar metrics) {
  if (closed_) return;
  titleBar_ = metrics;
  handler_->TitleBarChanged();
}

bool HeadlessWindow::Send(const SurfaceEvent& event) {
  if (closed_) return false;
  // Keeps the window alive if the handler closes it while answering the event.
  auto self = shared_from_this();
  return handler_->SurfaceEvent(event);
}

// ---- Surfaces ----

void HeadlessSurface::PresentPixels(std::span<const uint8_t> pixels, int64_t width,
                                    int64_t height, int64_t stride) {
  // Input that does not fit is ignored and the previous frame stays. A row takes four bytes per
  // pixel, so the stride must be at least that.
  if (width < 0 || height < 0 || stride < 4 * width) return;
  size_t row = static_cast<size_t>(4 * width);
  // The last row needs no padding. Width 2, height 3 and stride 12 need 12 * 2 + 8 = 32 bytes, not
  // 36.
  if (height > 0 && pixels.size() < static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + row)
    return;
  frame_.Width = width;
  frame_.Height = height;
  frame_.Pixels.resize(row * static_cast<size_t>(height));
  for (int64_t y = 0; y < height; y++) {
    // Copies row by row to leave out the padding: in that example 24 bytes are kept.
    std::memcpy(frame_.Pixels.data() + row * static_cast<size_t>(y),
                pixels.data() + static_cast<size_t>(stride) * static_cast<size_t>(y), row);
  }
}

void HeadlessSurface::RequestFrame() {
  // Counts requests, not frames: those made while a frame is pending are counted but post nothing
  // more.
  framesRequested_++;
  if (framePending_ || !window_) return;
  framePending_ = true;
  // The task holds a weak reference, so a pending frame neither keeps a closed window alive nor
  // reaches it.
  std::weak_ptr<HeadlessWindow> weak = window_->weak_from_this();
  backend_->Post([weak] {
    auto w = weak.lock();
    if (!w || w->closed_ || !w->surface_) return;
    // Cleared before the event is sent, so the handler can ask for the next frame while drawing
    // this one.
    w->surface_->framePending_ = false;
    SurfaceEvent ev;
    ev.Kind = platform::Frame;
    w->Send(ev);
  });
}

SurfaceSize HeadlessSurface::Size() {
  // After the window has closed the surface may still be held; it then reports an empty size.
  if (!window_) return SurfaceSize{0, 0, scale_};
  Rect r = window_->Bounds();
  return SurfaceSize{static_cast<double>(r.Width), static_cast<double>(r.Height), scale_};
}

void HeadlessSurface::PlaceWebViews(const std::vector<WebViewPlacement>& placements) {
  placements_ = placements;
}

void HeadlessSurface::UpdateAccessibility(const AccessTree* tree) {
  if (tree) {
    access_ = *tree;
  } else {
    access_.reset();
  }
}

void HeadlessSurface::StartDataDrag(DragRequest request) {
  // A system drag is modal: a new one can only start once the last one ended.
  if (drag_) FinishDrag(0, true, std::nullopt);
  drag_ = std::move(request);
}

void HeadlessSurface::CancelDataDrag() {
  if (drag_) FinishDrag(0, true, std::nullopt);
}

void HeadlessSurface::FinishDrag(transfer::Operation operation, bool canceled,
                                 std::optional<base::Error> err) {
  if (!drag_) return;
  // The callback is moved out and the drag cleared first, so Done runs once and may itself start
  // another drag.
  DragDone done = std::move(drag_->Done);
  drag_.reset();
  if (done) done(transfer::Result{operation, canceled, std::move(err)});
}

// ---- Clipboard ----

void HeadlessClipboard::release() {
  if (!owned_) return;
  // Cleared before the callback runs, so the callback finds the data gone and a nested release
  // does not call it twice.
  std::function<void()> released = std::move(owned_->released);
  owned_.reset();
  if (released) released();
}

base::Status HeadlessClipboard::WriteData(const transfer::Data& data,
                                          std::function<void()> released) {
  // The formats are checked before anything changes, so a refused write leaves the clipboard as it
  // was and does not call released.
  std::vector<transfer::Format> formats = data.Formats();
  for (const auto& f : formats) {
    if (f == transfer::kDragSession) {
      return base::Error("kivo: clipboard cannot contain native ownership metadata");
    }
  }
  release();
  system_ = transfer::Data();
  // Writing no formats empties the clipboard. Nothing is kept, so the new data is released at
  // once.
  if (formats.empty()) {
    if (released) released();
    return {};
  }
  owned_ = Source{data, std::move(released)};
  return {};
}

void HeadlessClipboard::WriteText(std::string_view text) {
  (void)WriteData(transfer::TextData(text), nullptr);
}

base::Result<transfer::Data> HeadlessClipboard::ReadData(
    const std::vector<transfer::Format>& formats) {
  // The program's own data takes precedence over the system's copy.
  const transfer::Data& source = owned_ ? owned_->data : system_;
  std::vector<transfer::Format> wanted;
  for (const auto& f : formats.empty() ? source.Formats() : formats) {
    // An empty request means all formats of the source. Repeats are dropped and the first order is
    // kept: a, b, a becomes a, b.
    if (std::find(wanted.begin(), wanted.end(), f) == wanted.end()) wanted.push_back(f);
  }
  if (wanted.empty()) return transfer::Data();
  return source.Materialize(wanted);
}

std::string HeadlessClipboard::ReadText() {
  const transfer::Data& source = owned_ ? owned_->data : system_;
  base::Result<std::string> text = source.Read(transfer::kPlainText);
  // Missing or unreadable text gives an empty string, not an error.
  return text.Ok() ? *text : std::string();
}

base::Status HeadlessClipboard::Flush() {
  if (!owned_) return {};
  // Everything is copied before anything is given up, so on failure the program's data stays on
  // the clipboard.
  base::Result<transfer::Data> copy = owned_->data.Materialize(owned_->data.Formats());
  if (!copy.Ok()) return copy.Err();
  // Stored before release, so a read made from the released callback already finds the copy.
  system_ = *copy;
  flushes_++;
  release();
  return {};
}

void HeadlessClipboard::Close() {
  closes_++;
  // Closing discards data still owned by the program, while bytes left by an earlier Flush or
  // SetForeign stay readable.
  if (owned_) (void)WriteData(transfer::Data(), nullptr);
}

void HeadlessClipboard::SetForeign(const transfer::Data& data) {
  // The program loses ownership first, whether or not the copy succeeds; a failed copy leaves the
  // clipboard empty.
  release();
  base::Result<transfer::Data> copy = data.Materialize(data.Formats());
  system_ = copy.Ok() ? *copy : transfer::Data();
}

}  // namespace kivo::platform
