// The window host: the engine's host for a real window, attached through the connection
// record. Frames go to a GPU renderer when one can be made and works, with a retry back-off
// after failures; otherwise to the CPU rasteriser and the surface's pixel presentation.
#include "kivo/ui/window.h"

#include <cstdlib>
#include <thread>

#include "base/log.h"
#include "kivo/internal/raster/image.h"

namespace kivo::ui {

namespace {

// Only the exact value "0" turns the GPU off; an unset variable or any other text leaves it on.
// The null test has to come first, because a string_view must not be built from a null pointer.
bool gpuDisabled() {
  const char* v = std::getenv("KIVO_GPU");
  return v != nullptr && std::string_view(v) == "0";
}

// True when the surface offers no native handle of any kind. A renderer would have nothing to draw
// into, so makeGPU then leaves the window to the CPU rasteriser.
bool emptyNative(const platform::SurfaceNative& n) {
  return n.HWND == 0 && !n.Composed && n.View == 0 && n.Layer == 0 && n.Widget == 0 && n.GLArea == 0 && n.Canvas == 0;
}

platform::RectF rectF(const double r[4]) { return platform::RectF{r[0], r[1], r[2], r[3]}; }

}  // namespace

// Copies field by field, so a field added to the platform event reaches the engine only when it is
// added here too. The key casts rely on both Key enums using the same numbers.
surfaceEvent fromPlatform(const platform::SurfaceEvent& e) {
  surfaceEvent s;
  s.Kind = e.Kind;
  s.X = e.X;
  s.Y = e.Y;
  s.Button = e.Button;
  s.Clicks = e.Clicks;
  s.DX = e.DX;
  s.DY = e.DY;
  s.Precise = e.Precise;
  s.Key = static_cast<Key>(e.Key);
  s.PhysicalKey = static_cast<Key>(e.PhysicalKey);
  s.Mods = e.Mods;
  s.Repeat = e.Repeat;
  s.Text = e.Text;
  s.Caret = e.Caret;
  s.Replace = e.Replace;
  s.From = e.From;
  s.To = e.To;
  s.Files = e.Files;
  s.Drag = e.Drag;
  s.ID = e.ID;
  s.Action = e.Action;
  s.WebView = e.WebView;
  return s;
}

// ==== Content ====

std::shared_ptr<Content> View(std::function<void(const Context&)> view) {
  return std::make_shared<Content>([view = std::move(view)](context& c) {
    // Calling an empty std::function throws, so a missing view builds an empty window instead.
    if (view) view(makeContext(&c));
  });
}

// Creates the host and the runtime, fills in the record's callbacks, sets up the fonts and the
// language, and only then asks for the first frame. The host owns the record, so the callbacks
// hold the host weakly and do nothing, or return an empty result, once it is gone.
void Content::AttachContent(std::shared_ptr<surface::Conn> c) {
  host = std::make_shared<windowHost>(c);
  // The runtime is given a bare pointer to its host, so the host must outlive it.
  host->rt = newRuntime(view, host.get());
  std::weak_ptr<windowHost> weak = host;
  // The record keeps these two in its own callbacks: they hold it weakly, or it would own itself
  // and outlive its window.
  std::weak_ptr<surface::Conn> weakConn = c;
  // The text system is shared by the whole process, so the family and rendering settings written
  // here apply to the other windows as well, and the last window to report wins. Hooks the record
  // lacks are skipped.
  auto uiFont = [weakConn] {
    std::shared_ptr<surface::Conn> c = weakConn.lock();
    if (!c) return;
    text::System& sys = text::System::Shared();
    if (c->UIFont) sys.SetUIFamily(c->UIFont());
    if (c->FontRendering) {
      platform::FontRendering r = c->FontRendering();
      sys.SetFontRendering(r.Antialias, r.Hinting, r.Subpixels);
    }
  };
  auto textLanguage = [weakConn] {
    std::shared_ptr<surface::Conn> c = weakConn.lock();
    if (c) text::System::Shared().SetLanguage(c->Locale ? c->Locale() : std::string());
  };
  // Clears the runtime's redraw flag and repaint time before asking the surface for a frame
  // directly.
  auto changed = [weak] {
    auto h = weak.lock();
    if (!h || !h->rt) return;
    h->rt->redraw = false;
    h->rt->repaintDue = Time{};
    h->requestFrame();
  };
  c->Event = [weak](const platform::SurfaceEvent& e) {
    auto h = weak.lock();
    return h ? h->event(e) : false;
  };
  // The cached dark mode and preferences are marked unknown before the frame is requested, so that
  // the frame asks for them again and does not draw with the old theme.
  c->ThemeChanged = [weak, uiFont, changed] {
    uiFont();
    if (auto h = weak.lock(); h && h->rt) {
      h->rt->darkKnown = false;
      h->rt->prefsKnown = false;
    }
    changed();
  };
  c->TitleBarChanged = [weak] {
    if (auto h = weak.lock(); h && h->rt) h->rt->requestFrame();
  };
  c->Changed = changed;
  // The language is switched first, so the frame that follows already lays out its text with it.
  c->LocaleChanged = [textLanguage, changed] {
    textLanguage();
    changed();
  };
  c->Capture = [weak] {
    auto h = weak.lock();
    return h ? h->capture() : surface::CapturedFrame{};
  };
  c->Detach = [weak] {
    if (auto h = weak.lock()) h->detach();
  };
  c->ToggleDevTools = [] {};
  // Both are set before the preload thread starts, so that it loads with the right family and
  // language.
  uiFont();
  textLanguage();
  // Loads the default font while the window appears.
  host->preload = std::jthread([] { text::System::Shared().Preload(); });
  if (c->Surface) c->Surface->RequestFrame();
}

// ==== Host lifetime and events ====

windowHost::windowHost(std::shared_ptr<surface::Conn> c) : conn(std::move(c)) {}

// The timer is stopped first because its callback holds a bare pointer to this host.
windowHost::~windowHost() {
  idleTimer.stop();
  if (gpu) gpu->Release();
}

// Device loss and tabbing out of a web view are dealt with here and reported as unhandled. All
// other events are converted and passed to the runtime, whose answer is returned.
bool windowHost::event(const platform::SurfaceEvent& e) {
  if (!rt) return false;
  if (e.Kind == platform::DeviceLost) {
    if (gpu) gpu->Release();
    gpu.reset();
    // Clearing gpuTried makes the next frame treat its attempt as a first one: there is no waiting
    // time, and onGPU is judged afresh.
    gpuTried = false;
    retryAt = Time{};
    if (conn->Surface) conn->Surface->RequestFrame();
    return false;
  }
  if (e.Kind == platform::WebViewTabOut) {
    for (size_t i = 0; i < placed.size(); i++) {
      if (placed[i].WebView == e.WebView) {
        // placed and views run in parallel. The event names the platform's view, while the runtime
        // knows the handle at the same index.
        rt->webViewTabOut(views[i], (e.Mods & 0x1) != 0);
        break;
      }
    }
    return false;
  }
  // Set only while a Frame event is being handled. present() draws when it is set and otherwise
  // just asks for a frame, so drawing stays in step with the surface.
  framing = e.Kind == platform::Frame;
  bool r = rt->event(fromPlatform(e));
  framing = false;
  return r;
}

// Lets go of the renderers and closes the runtime while the host object may live on. The detached
// flag stops an idle task that was already posted from doing any work.
void windowHost::detach() {
  detached = true;
  idleTimer.stop();
  if (rt) rt->close();
  soft.reset();
  if (gpu) gpu->Release();
  gpu.reset();
}

// ==== Presenting ====

void windowHost::present(scene::Scene& s) {
  // Only the pointer is kept, for capture() to read later, so the scene has to stay alive after
  // this call.
  presented = &s;
  path.clear();
  if (s.Width <= 0 || s.Height <= 0) return;
  if (!framing) {
    requestFrame();
    return;
  }
  Time t = now();
  // A zero retryAt means that no retry is planned.
  bool retryDue = retryAt != Time{} && t >= retryAt;
  // Three cases lead to a new renderer: the first frame, a software substitute whose retry time
  // has come, and no renderer at all with a retry due. The substitute is released before its
  // successor is made for the same surface.
  if (!gpuTried) {
    makeGPU();
  } else if (gpu && degraded && retryDue) {
    gpu->Release();
    gpu.reset();
    makeGPU();
  } else if (!gpu && retryDue) {
    makeGPU();
  }
  lastFrame = t;
  armIdle(std::chrono::seconds(2));
  // Has to come before render(), so that this frame is already drawn in the chosen gamut.
  useWide(s, t);
  if (render(s)) {
    path = degraded ? "drawn by the GPU renderer in software" : "drawn on the GPU";
    // The renderer skipped this frame, so another is requested; otherwise the skipped content
    // might stay off the screen until something else changed.
    if (gpu && gpu->hasBehind() && gpu->Behind()) {
      path = "skipped to catch up with the display";
      requestFrame();
    }
    ready();
    return;
  }
  path = "drawn in memory";
  // Made on first use and kept between frames, so that it can report which parts changed. idle()
  // drops it again after a quiet spell.
  if (!soft) soft = std::make_unique<raster::Renderer>();
  const auto& damage = soft->Render(s);
  const raster::Image& img = soft->Image;
  if (conn->Surface) {
    if (auto* d = dynamic_cast<platform::DamageSurface*>(conn->Surface.get())) {
      std::vector<platform::DamageRect> rects;
      // Damage comes as corner points and is passed on as position and size: (10, 20) to (30, 50)
      // becomes x 10, y 20, width 20, height 30.
      for (const auto& r : damage) rects.push_back(platform::DamageRect{r.Min.X, r.Min.Y, r.Dx(), r.Max.Y - r.Min.Y});
      d->PresentDamage(img.Pix, img.W, img.H, img.Stride, rects);
    } else {
      // A surface that cannot take damage gets the whole image each time.
      conn->Surface->PresentPixels(img.Pix, img.W, img.H, img.Stride);
    }
  }
  ready();
}

// Runs the record's Ready hook once, after the first frame. It is posted and not called, so it
// does not run in the middle of presenting. The flag is set even when there is no hook.
void windowHost::ready() {
  if (shown) return;
  shown = true;
  if (conn->Ready && conn->Post) conn->Post(conn->Ready);
}

// Gives a frame at most two attempts. After the first failure the renderer is replaced and the
// scene drawn again; after the second a retry is scheduled and false sends the caller to the CPU
// path. The loop also ends when makeGPU yields no renderer.
bool windowHost::render(scene::Scene& s) {
  for (int attempt = 0; gpu; attempt++) {
    base::Status err = gpu->Render(s);
    if (err.Ok()) {
      // Some renderers leave their result in memory, and it still has to be handed to the surface,
      // at four bytes a pixel.
      if (gpu->hasPixels() && conn->Surface) conn->Surface->PresentPixels(gpu->Pixels(), s.Width, s.Height, s.Width * 4);
      return true;
    }
    base::Logf("kivo: drawing without the GPU: {}", err.Err().Text());
    // Measured before makeGPU, which resets gpuSince.
    Duration used = now() - gpuSince;
    gpu->Release();
    gpu.reset();
    if (attempt == 1) {
      retryLater();
      return false;
    }
    // A renderer that lasted over a minute counts as having worked, so the waiting time starts
    // again from its shortest. One that fails soon after being made keeps the longer wait.
    if (used > std::chrono::seconds(60)) backoff = Duration{0};
    makeGPU();
  }
  return false;
}

// Tries to make a renderer and leaves gpu empty if it cannot. What a failure means depends on
// whether there was an earlier attempt: a machine that fails at the first try stays on the CPU,
// while one that fails later is tried again after a delay.
void windowHost::makeGPU() {
  bool before = gpuTried;
  // Set before the early returns, so a window with no usable handle, or with the GPU switched off,
  // does not repeat the attempt on every frame.
  gpuTried = true;
  retryAt = Time{};
  if (!conn->Surface) return;
  platform::SurfaceNative native = conn->Surface->Native();
  if (gpuDisabled() || emptyNative(native)) return;
  auto made = factory(native);
  if (!made.Ok()) {
    base::Logf("kivo: drawing without the GPU: {}", made.Err().Text());
    if (before) retryLater();
    return;
  }
  std::unique_ptr<gpuRenderer> r = std::move(made).Value();
  bool software = r->hasSoftware() && r->Software();
  if (before) {
    // A software renderer counts as degraded only if the first one used the hardware. The retry
    // planned here is what lets present() look for the real GPU again.
    if (onGPU && software) {
      if (!degraded) base::Log("kivo: drawing in software until the GPU is back");
      degraded = true;
      retryLater();
    } else if (!software) {
      base::Log("kivo: drawing with the GPU again");
      degraded = false;
    }
  } else {
    // The first renderer sets the standard. If it is already software, later software renderers
    // are normal and lead to no retries.
    onGPU = !software;
  }
  gpu = std::move(r);
  gpuSince = now();
  // A new renderer starts in the normal gamut, so useWide() has to switch it again if wide colours
  // are wanted.
  wide = false;
}

// Doubles the waiting time between one and thirty seconds: from zero, repeated failures wait 1, 2,
// 4, 8, 16 and then 30 seconds, since 32 is over the limit.
void windowHost::retryLater() {
  backoff = std::min<Duration>(std::max<Duration>(backoff * 2, std::chrono::seconds(1)), std::chrono::seconds(30));
  retryAt = now() + backoff;
}

// Called for each frame drawn, so a timer that is already due sooner is left alone and not
// restarted. Without a Post hook there is no way back from the timer to the window's own queue,
// and no timer is set.
void windowHost::armIdle(Duration d) {
  if (!conn->Post) return;
  Time at = now() + d;
  if (idleArmed && idleAt <= at) return;
  idleAt = at;
  idleArmed = true;
  auto post = conn->Post;
  std::weak_ptr<surface::Conn> weakConn = conn;
  windowHost* self = this;
  // The timer only posts; idle() itself runs wherever the record runs its posted tasks.
  idleTimer.arm(d, [post, self] { post([self] { self->idle(); }); });
  (void)weakConn;
}

void windowHost::idle() {
  idleArmed = false;
  if (detached) return;
  // Frames drawn since the timer was set do not move it, so the quiet time is worked out here.
  // With the timer set at 0 s and the last frame at 1.5 s, it fires at 2 s, finds 0.5 s of quiet
  // and waits another 1.5 s.
  Duration since = now() - lastFrame;
  if (since < std::chrono::seconds(2)) {
    armIdle(std::chrono::seconds(2) - since);
    return;
  }
  // Frees the CPU rasteriser with its image; the next frame drawn in memory makes a new one. The
  // GPU renderer is kept.
  soft.reset();
  if (conn->Surface) {
    if (auto* i = dynamic_cast<platform::IdleSurface*>(conn->Surface.get())) i->Idle();
  }
}

// Wide gamut is switched on by a scene with wide content and held for two seconds after the last
// such scene, so that content which comes and goes does not flip the mode from frame to frame. The
// surface has to support it as well.
bool windowHost::useWide(const scene::Scene& s, Time t) {
  if (!gpu || !gpu->hasSetWide()) return wide;
  if (!s.Wide.empty()) wideUntil = t + std::chrono::seconds(2);
  bool want = t < wideUntil;
  if (want) {
    auto* w = conn->Surface ? dynamic_cast<platform::WideGamutSurface*>(conn->Surface.get()) : nullptr;
    want = w != nullptr && w->WideGamut();
  }
  // The renderer answers with the mode it really uses, and that answer is stored, so a refused
  // switch is tried again on the next frame.
  if (want != wide) wide = gpu->SetWide(want);
  return wide;
}

// Draws the last presented scene again in memory, whichever renderer put it on the screen. If
// nothing has been presented yet, a frame is run first, and when that yields nothing either the
// result is empty.
surface::CapturedFrame windowHost::capture() {
  if (presented == nullptr && rt) rt->runFrame();
  surface::CapturedFrame out;
  if (presented == nullptr) return out;
  const scene::Scene& last = *presented;
  raster::Image img = raster::NewImage(std::max<int64_t>(last.Width, 0), std::max<int64_t>(last.Height, 0));
  if (last.Width > 0 && last.Height > 0) {
    // Drawn from a copy, because the rasteriser takes the scene as non-const and the runtime's own
    // scene should not change.
    scene::Scene copy = last;
    raster::Render(img, copy);
  }
  out.Width = img.W;
  out.Height = img.H;
  out.Pixels = img.RGBA();
  return out;
}

std::string windowHost::framePath() {
  // Only frames drawn by the hardware get the renderer's details; the other descriptions are
  // returned as they are.
  if (path == "drawn on the GPU" && gpu && gpu->hasFrameInfo()) return path + ": " + gpu->FrameInfo();
  return path;
}

// ==== Host questions and requests ====

std::array<float, 3> windowHost::size() {
  // Without a surface the size is zero but the scale is 1, and a scale that is not positive also
  // becomes 1, so callers can divide by it.
  if (!conn->Surface) return {0, 0, 1};
  platform::SurfaceSize s = conn->Surface->Size();
  float scale = static_cast<float>(s.Scale);
  return {static_cast<float>(s.Width), static_cast<float>(s.Height), scale > 0 ? scale : 1};
}

void windowHost::requestFrame() {
  if (conn->Surface) conn->Surface->RequestFrame();
}

bool windowHost::occluded() {
  // A surface that cannot tell whether it is covered counts as visible.
  auto* o = conn->Surface ? dynamic_cast<platform::OccludableSurface*>(conn->Surface.get()) : nullptr;
  return o != nullptr && o->Occluded();
}

void windowHost::setCursor(uint8_t c) {
  if (conn->Surface) conn->Surface->SetCursor(static_cast<platform::Cursor>(c));
}

void windowHost::setTextInput(const textInputState& st) {
  if (!conn->Surface) return;
  platform::TextInputState p;
  p.Active = st.Active;
  p.Caret = platform::RectF{st.Caret[0], st.Caret[1], st.Caret[2], st.Caret[3]};
  p.Text = st.Text;
  p.Start = st.Start;
  p.End = st.End;
  // The client arrives as a void pointer, so it must have been stored as a
  // platform::TextInputClient for this cast to be valid.
  p.Client = std::static_pointer_cast<platform::TextInputClient>(st.Client);
  p.NoInputMethod = st.NoInputMethod;
  conn->Surface->SetTextInput(p);
}

// Builds the platform's tree anew on each call. The role cast relies on both sides numbering the
// roles alike, and a field added to the nodes must be copied here as well.
void windowHost::updateAccessibility(const accessTree& tree) {
  if (!conn->Surface) return;
  platform::AccessTree p;
  p.Focus = tree.Focus;
  p.Announcements = tree.Announcements;
  p.Nodes.reserve(tree.Nodes.size());
  for (const accessNode& n : tree.Nodes) {
    platform::AccessNode a;
    a.ID = n.ID;
    a.Parent = n.Parent;
    a.Role = static_cast<platform::AccessRole>(n.Role);
    a.Label = n.Label;
    a.Value = n.Value;
    a.Bounds = platform::RectF{n.Bounds[0], n.Bounds[1], n.Bounds[2], n.Bounds[3]};
    a.States = n.States;
    a.Min = n.Min;
    a.Max = n.Max;
    a.Now = n.Now;
    a.Step = n.Step;
    a.SelStart = n.SelStart;
    a.SelEnd = n.SelEnd;
    a.Placeholder = n.Placeholder;
    a.Description = n.Description;
    a.Level = n.Level;
    a.PosInSet = n.PosInSet;
    a.SetSize = n.SetSize;
    a.Actions = n.Actions;
    a.WebView = std::static_pointer_cast<platform::WebView>(n.WebView);
    p.Nodes.push_back(std::move(a));
  }
  // The tree is a local variable, so the pointer is good only for the duration of this call.
  conn->Surface->UpdateAccessibility(&p);
}

void windowHost::setDropFormats(const std::vector<transfer::Format>& formats) {
  if (conn->Surface) conn->Surface->SetDropFormats(formats);
}

base::Status windowHost::startDataDrag(const transfer::Data& data, std::any local, const transfer::DragOptions& opts,
                                       float x, float y) {
  // The caller gets an error here, unlike the hooks below, which do nothing when they are missing.
  if (!conn->StartDataDrag) return base::Error("kivo: the window cannot start drags");
  return conn->StartDataDrag(data, std::move(local), opts, x, y);
}

void windowHost::cancelDataDrag() {
  if (conn->CancelDataDrag) conn->CancelDataDrag();
}

void windowHost::startDrag() {
  if (conn->StartDrag) conn->StartDrag();
}

void windowHost::titleBarDoubleClicked() {
  if (conn->TitleBarDoubleClicked) conn->TitleBarDoubleClicked();
}

void windowHost::escape() {
  if (conn->Escape) conn->Escape();
}

std::string windowHost::readClipboard() { return conn->Clipboard != nullptr ? conn->Clipboard->ReadText() : ""; }

void windowHost::writeClipboard(const std::string& text) {
  if (conn->Clipboard != nullptr) conn->Clipboard->WriteText(text);
}

void windowHost::writeClipboardData(const transfer::Data& data) {
  if (conn->Clipboard != nullptr) (void)conn->Clipboard->WriteData(data, nullptr);
}

bool windowHost::isDark() { return conn->IsDark ? conn->IsDark() : false; }
bool windowHost::rightToLeft() { return conn->RightToLeft ? conn->RightToLeft() : false; }

Preferences windowHost::preferences() {
  if (!conn->Preferences) return Preferences{};
  platform::Preferences p = conn->Preferences();
  Preferences out;
  out.Accent = Color{p.Accent.R, p.Accent.G, p.Accent.B, p.Accent.A};
  out.ReduceMotion = p.ReduceMotion;
  out.HighContrast = p.HighContrast;
  out.TextScale = static_cast<float>(p.TextScale);
  // A text scale of zero or less would make text vanish, so it is read as 1.
  if (out.TextScale <= 0) out.TextScale = 1;
  return out;
}

std::string windowHost::locale() { return conn->Locale ? conn->Locale() : ""; }

ui::TitleBar windowHost::titleBar() {
  if (!conn->TitleBar) return {};
  platform::TitleBar t = conn->TitleBar();
  return ui::TitleBar{static_cast<float>(t.Height), static_cast<float>(t.Left), static_cast<float>(t.Right)};
}

bool windowHost::vibrancy() {
  auto* m = conn->Surface ? dynamic_cast<platform::MaterialSurface*>(conn->Surface.get()) : nullptr;
  return m != nullptr && m->ShowsMaterial();
}

void windowHost::invalidate() {
  if (conn->Invalidate) conn->Invalidate();
}

void windowHost::post(std::function<void()> fn) {
  if (conn->Post) {
    conn->Post(std::move(fn));
  } else {
    invalidate();
  }
}

void windowHost::openURL(const std::string& url, std::function<void(base::Status)> done) {
  if (conn->OpenURL) conn->OpenURL(url, std::move(done));
}

void windowHost::popupMenu(const popupMenuRec& menu, float x, float y, std::function<void(int)> chosen) {
  if (!conn->PopupMenu || !menu.menu) return;
  auto m = std::static_pointer_cast<platform::Menu>(menu.menu);
  // The callback owns its copy of chosen, so it can be called after this function has returned.
  // The 64-bit menu id is narrowed to int on the way.
  conn->PopupMenu(*m, x, y, [chosen](int64_t id) {
    if (chosen) chosen(static_cast<int>(id));
  });
}

// Turns the engine's untyped handle into the platform view that belongs to this window's record.
// The handle must have been stored as a WebView. Null gives null.
std::shared_ptr<void> windowHost::platformWebView(const std::shared_ptr<void>& v) {
  if (!v) return nullptr;
  return std::static_pointer_cast<WebView>(v)->SurfaceWebView(*conn);
}

void windowHost::tabIntoWebView(const std::shared_ptr<void>& v, bool backward) {
  auto pv = std::static_pointer_cast<platform::WebView>(platformWebView(v));
  if (pv) pv->TabInto(backward);
}

// Converts the engine's list to platform placements and passes it on only if something changed, so
// it can be called every frame at little cost.
void windowHost::placeWebViews(const std::vector<placedWebView>& list) {
  std::vector<platform::WebViewPlacement> next;
  std::vector<std::shared_ptr<void>> handles;
  for (const placedWebView& p : list) {
    auto pv = std::static_pointer_cast<platform::WebView>(platformWebView(p.v));
    // Skipped in both lists at once, so that an index means the same view in placed and in views.
    // event() depends on that.
    if (!pv) continue;
    platform::WebViewPlacement w;
    w.WebView = pv;
    w.Frame = rectF(p.frame);
    w.Clip = rectF(p.clip);
    for (const auto& c : p.covers) w.Covers.push_back(platform::RectF{c[0], c[1], c[2], c[3]});
    next.push_back(std::move(w));
    handles.push_back(p.v);
  }
  auto same = [](const platform::WebViewPlacement& a, const platform::WebViewPlacement& b) {
    return a.WebView == b.WebView && a.Frame == b.Frame && a.Clip == b.Clip && a.Covers == b.Covers;
  };
  // The sizes are compared first, because std::equal would otherwise read past the end of a
  // shorter placed list.
  if (next.size() == placed.size() && std::equal(next.begin(), next.end(), placed.begin(), same)) return;
  placed = next;
  views = std::move(handles);
  // The record's own hook takes precedence, and the surface is used only when there is none.
  if (conn->PlaceWebViews)
    conn->PlaceWebViews(placed);
  else if (conn->Surface)
    conn->Surface->PlaceWebViews(placed);
}

}  // namespace kivo::ui
