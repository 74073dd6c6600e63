/*
 * Composes web views into a surface window through DirectComposition and passes them their mouse
 * input by hand. webLayer owns the device, the root visual and the list of views; each
 * embeddedView has a clip visual with a page visual inside, and its controller arrives later,
 * through wire(). PlaceWebViews records frames and order, placeEmbedded turns them into pixels,
 * and nothing shows until commit(). Mouse, placement and stacking state name views by pointer, so
 * closeWebView must clear those entries before it drops a view.
 */
#include "kivo/internal/webview2/embedded_windows.h"

#include <algorithm>

#include "kivo/internal/webview2/callback.h"

namespace kivo::webview2 {

namespace {

// Timer ids are per window, so this one must differ from the others set on the surface's window.
constexpr UINT_PTR kRetryTimer = 2;
constexpr int32_t kFocusProgrammatic = 0, kFocusNext = 1, kFocusPrevious = 2;

const platform::WebView* asWebView(const embeddedView* v) { return static_cast<const platform::WebView*>(v); }

// The result carries its own reference, which the caller must release; it is null for a null `p`
// or an interface the object lacks.
template <class T>
T* queryAs(IUnknown* p, const Guid& id) {
  void* out = nullptr;
  if (p == nullptr || FAILED(p->QueryInterface(wv2::iid(id), &out))) return nullptr;
  return static_cast<T*>(out);
}

// Nulling the pointer makes a second call harmless, as when the destructor follows closeWebView.
template <class T>
void releaseInto(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

}  // namespace

// DCompositionCreateDevice, bound from the system directory's dcomp.dll on first use.
HRESULT surfaceSide::compositionDevice(IDCompositionDevice** out) {
  using createFunc = HRESULT(WINAPI*)(IDXGIDevice*, REFIID, void**);
  // The result is kept even when the load failed. The library is never freed, so the pointer stays
  // valid.
  static const createFunc fn = [] {
    HMODULE lib = LoadLibraryExW(L"dcomp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return lib ? reinterpret_cast<createFunc>(reinterpret_cast<void*>(GetProcAddress(lib, "DCompositionCreateDevice")))
               : nullptr;
  }();
  if (fn == nullptr) return E_NOTIMPL;
  return fn(nullptr, __uuidof(IDCompositionDevice), reinterpret_cast<void**>(out));
}

// ---- One embedded web view ----

embeddedView::embeddedView(webLayer* layer, const platform::WindowOptions* options,
                           platform::WindowHandler* handler, environment* env)
    : layer_(layer), p_(std::make_shared<page>()) {
  p_->handler = handler;
  if (options) {
    p_->schemes = options->Schemes;
    p_->devToolsOption = options->DevTools;
  }
  b_ = std::make_shared<browser>(p_, options, this, env);
}

// Covers views that never reached closeWebView, such as one dropped halfway through newWebView;
// after a close both pointers are already null.
embeddedView::~embeddedView() {
  releaseInto(webVis_);
  releaseInto(clipVis_);
}

void embeddedView::Close() {
  if (p_->closed) return;  // closed with its host: the layer may be gone
  layer_->closeWebView(this);
}

HWND embeddedView::hwnd() { return layer_->side_->hwnd(); }
std::string embeddedView::themeSource() { return layer_->side_->themeSource(); }
bool embeddedView::runAccelerator(UINT key) { return layer_->side_->runAccelerator(key); }
// One timer serves all views: setting it again before it fires restarts it with the new delay, and
// retry() then goes through the whole list.
void embeddedView::scheduleRetry(int64_t delayMs) {
  SetTimer(layer_->side_->hwnd(), kRetryTimer, static_cast<UINT>(delayMs), nullptr);
}
void embeddedView::setUpDone() { layer_->side_->setUpDone(p_); }
bool embeddedView::loadInto(const std::shared_ptr<platform::Window>& window, const std::string& url) {
  return layer_->side_->loadInto(window, url);
}
bool embeddedView::hostClosed() { return layer_->side_->closed(); }

// Success means only that creation has started; the controller comes later, through `handler`. A
// runtime without the Environment3 interface fails with E_NOINTERFACE.
HRESULT embeddedView::createController(wv2::ICoreWebView2Environment* env, void* handler) {
  auto* env3 = queryAs<wv2::ICoreWebView2Environment3>(env, wv2::IID_ICoreWebView2Environment3);
  if (env3 == nullptr) return E_NOINTERFACE;
  HRESULT hr = env3->CreateCoreWebView2CompositionController(layer_->side_->hwnd(), handler);
  env3->Release();
  return hr;
}

// Closes a controller without keeping it. Close belongs to the controller interface, hence the
// query; the caller's own reference is left alone.
void embeddedView::closeArrived(IUnknown* arrived) {
  if (auto* c = queryAs<wv2::ICoreWebView2Controller>(arrived, wv2::IID_ICoreWebView2Controller)) {
    c->Close();
    c->Release();
  }
}

// The returned controller carries the reference from queryAs, which passes to the caller. comp_
// takes a reference of its own, released in closeWebView.
wv2::ICoreWebView2Controller* embeddedView::wire(IUnknown* arrived) {
  auto* controller = queryAs<wv2::ICoreWebView2Controller>(arrived, wv2::IID_ICoreWebView2Controller);
  if (controller == nullptr) return nullptr;
  comp_ = static_cast<wv2::ICoreWebView2CompositionController*>(arrived);
  comp_->AddRef();
  comp_->put_RootVisualTarget(webVis_);

  // The handlers hold the view weakly through the browser's lifetime: the view owns it.
  std::weak_ptr<browser> alive = b_;
  embeddedView* self = this;
  // Wraps a handler so that it does nothing once the browser is gone or the page is closed, and
  // reports S_OK either way. Without the check, a late event could use comp_ after closeWebView
  // has released it.
  auto guard = [alive, self](auto fn) {
    return [alive, self, fn](uintptr_t sender, uintptr_t args) -> int32_t {
      if (alive.lock() && !self->p_->closed) fn(sender, args);
      return S_OK;
    };
  };
  wv2::token t = 0;
  withCallback(wv2::IID_AnyHandler, guard([self](uintptr_t, uintptr_t) {
                 HCURSOR c = nullptr;
                 if (SUCCEEDED(self->comp_->get_Cursor(&c))) self->cursor_ = c;
                 // The cursor is stored in any case for webCursor(), but set at once only under
                 // the pointer; otherwise a background page could change the cursor over other
                 // content.
                 if (self->layer_->mouse_.hover == asWebView(self) && c) SetCursor(c);
               }),
               [&](callback* cb) -> int32_t { return comp_->add_CursorChanged(cb, &t); });
  withCallback(wv2::IID_AnyHandler, guard([self](uintptr_t, uintptr_t) { self->focused_ = true; }),
               [&](callback* cb) -> int32_t { return controller->add_GotFocus(cb, &t); });
  withCallback(wv2::IID_AnyHandler, guard([self](uintptr_t, uintptr_t) { self->focused_ = false; }),
               [&](callback* cb) -> int32_t { return controller->add_LostFocus(cb, &t); });
  withCallback(wv2::IID_AnyHandler, guard([self](uintptr_t, uintptr_t args) {
                 auto* a = reinterpret_cast<wv2::ICoreWebView2MoveFocusRequestedEventArgs*>(args);
                 int32_t reason = 0;
                 a->get_Reason(&reason);
                 // Marked as handled so that the browser leaves the focus to tabOut().
                 a->put_Handled(TRUE);
                 self->tabOut(reason == kFocusPrevious);
               }),
               [&](callback* cb) -> int32_t { return controller->add_MoveFocusRequested(cb, &t); });
  // Null when the runtime lacks this interface.
  comp3_ = queryAs<IUnknown>(arrived, wv2::IID_ICoreWebView2CompositionController3);
  return controller;
}

// The commit is needed because placeEmbedded only queues changes to the visuals.
bool embeddedView::place(wv2::ICoreWebView2Controller*) {
  placeEmbedded();
  layer_->commit();
  return true;
}

// The visuals are positioned even before a controller exists, so that the page appears in the
// right place once it arrives.
void embeddedView::placeEmbedded() {
  if (layer_->side_->closed() || clipVis_ == nullptr || webVis_ == nullptr) return;
  placementGeometry g = placementOf(frame_, clip_, layer_->side_->dpi());
  // The clip rectangle starts at 0,0 because the transform below moves the whole visual. The page
  // visual is its child, so webX and webY are relative to the clip: a frame at 15 and a clip at 75
  // give -60.
  clipVis_->SetClip(D2D_RECT_F{0, 0, g.clipW, g.clipH});
  clipVis_->SetTransform(D2D_MATRIX_3X2_F{1, 0, 0, 1, g.clipX, g.clipY});
  webVis_->SetTransform(D2D_MATRIX_3X2_F{1, 0, 0, 1, g.webX, g.webY});
  wv2::ICoreWebView2Controller* controller = b_->controller();
  if (controller == nullptr) return;
  // A hidden page keeps its last bounds and is only made invisible.
  if (shown_) {
    controller->put_Bounds(RECT{static_cast<LONG>(g.left), static_cast<LONG>(g.top), static_cast<LONG>(g.right),
                                static_cast<LONG>(g.bottom)});
  }
  controller->put_IsVisible(shown_ ? TRUE : FALSE);
}

void embeddedView::TabInto(bool backwards) {
  wv2::ICoreWebView2Controller* controller = b_->controller();
  if (p_->closed || controller == nullptr || !shown_) return;
  controller->MoveFocus(backwards ? kFocusPrevious : kFocusNext);
}

void embeddedView::tabOut(bool backwards) {
  if (layer_->side_->closed() || p_->closed) return;
  // The window takes the focus before the event goes out, so that its receiver can move focus on
  // among its own content.
  SetFocus(layer_->side_->hwnd());
  platform::SurfaceEvent e;
  e.Kind = platform::WebViewTabOut;
  e.Key = platform::Tab;
  e.Mods = backwards ? platform::Shift : 0;
  // The event needs the shared pointer, which is held by the layer's list.
  for (const auto& v : layer_->views_) {
    if (v.get() == this) e.WebView = v;
  }
  layer_->side_->surfaceEvent(e);
}

// Fetched on first use and kept until the view closes; while it is null, each call tries again.
// The caller gets no reference of its own.
IUnknown* embeddedView::automationProvider() {
  if (uia_ == nullptr && comp_ != nullptr) {
    if (auto* c2 = queryAs<wv2::ICoreWebView2CompositionController2>(comp_, wv2::IID_ICoreWebView2CompositionController2)) {
      c2->get_AutomationProvider(&uia_);
      c2->Release();
    }
  }
  return uia_;
}

// Measured from the frame, not the clip, since page coordinates start at the frame's corner even
// when that corner is clipped away. At 144 dpi a frame at X 10 starts at pixel 15, so client x 75
// becomes 60.
POINT embeddedView::pagePoint(POINT screen) {
  ScreenToClient(layer_->side_->hwnd(), &screen);
  uint32_t dpi = layer_->side_->dpi();
  screen.x -= static_cast<LONG>(toPixels(frame_.X, dpi));
  screen.y -= static_cast<LONG>(toPixels(frame_.Y, dpi));
  return screen;
}

// ---- The layer ----

base::Status webLayer::init() {
  // An existing device means the layer is complete, because a failure below frees everything. A
  // later call can therefore start afresh.
  if (dcomp_) return {};
  HRESULT hr = side_->compositionDevice(&dcomp_);
  if (FAILED(hr)) return hresultError("DCompositionCreateDevice", hr);
  hr = dcomp_->CreateTargetForHwnd(side_->hwnd(), TRUE, &target_);
  if (SUCCEEDED(hr)) hr = dcomp_->CreateVisual(&root_);
  if (SUCCEEDED(hr)) hr = target_->SetRoot(root_);
  if (FAILED(hr)) {
    free();
    return hresultError("creating the web views' composition layer", hr);
  }
  return {};
}

base::Result<std::shared_ptr<embeddedView>> webLayer::newWebView(const platform::WindowOptions* options,
                                                                 platform::WindowHandler* handler,
                                                                 environment* env) {
  BASE_TRY(init());
  auto view = std::make_shared<embeddedView>(this, options, handler, env);
  HRESULT hr = dcomp_->CreateVisual(&view->clipVis_);
  if (SUCCEEDED(hr)) hr = dcomp_->CreateVisual(&view->webVis_);
  if (SUCCEEDED(hr)) hr = view->clipVis_->AddVisual(view->webVis_, FALSE, nullptr);
  // The view isn't in the list yet, so returning destroys it and releases its visuals.
  if (FAILED(hr)) return hresultError("creating a web view's visuals", hr);
  views_.push_back(view);
  // Held weakly, as the view may be closed before the environment settles.
  std::weak_ptr<browser> b = view->b_;
  env->whenSettled([b] {
    if (auto br = b.lock()) br->createWebView();
  });
  return view;
}

// Compares addresses only and never follows `w`, so a null or unknown pointer just gives null.
// Stored pointers are turned back into views through this.
embeddedView* webLayer::find(const platform::WebView* w) const {
  for (const auto& v : views_) {
    if (asWebView(v.get()) == w) return v.get();
  }
  return nullptr;
}

embeddedView* webLayer::at(double x, double y) const {
  const platform::WebView* w = webViewAt(placed_, x, y, [this](const platform::WebView* c) {
    embeddedView* v = find(c);
    return v && v->usable();
  });
  return find(w);
}

void webLayer::commit() {
  if (dcomp_) dcomp_->Commit();
}

// Runs in stages: record the new placements, hide the views left out, restack if the order
// changed, then position everything and commit once, so the changes appear together.
void webLayer::PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  if (side_->closed() || dcomp_ == nullptr) return;
  placed_ = placements;
  std::vector<const platform::WebView*> stack;
  for (const auto& pl : placements) {
    embeddedView* v = find(pl.WebView.get());
    // Placements of views already closed or not from this layer are passed over.
    if (v == nullptr || v->closed()) continue;
    v->frame_ = pl.Frame;
    v->clip_ = pl.Clip;
    v->shown_ = true;
    stack.push_back(asWebView(v));
  }
  for (const auto& v : views_) {
    if (!v->shown_ || std::find(stack.begin(), stack.end(), asWebView(v.get())) != stack.end()) continue;
    v->shown_ = false;
    // Otherwise keys would go on to a page that is no longer shown.
    if (v->focused_) SetFocus(side_->hwnd());
  }
  if (stackingChanged(stacked_, stack)) {
    root_->RemoveAllVisuals();
    IDCompositionVisual* below = nullptr;
    // Each visual is inserted above the one before: for a, b the root gets a, then b above a, so
    // the last placement ends up on top.
    for (const platform::WebView* w : stack) {
      embeddedView* v = find(w);
      root_->AddVisual(v->clipVis_, TRUE, below);
      below = v->clipVis_;
    }
    stacked_ = std::move(stack);
  }
  // Hidden views are included, because placeEmbedded is what makes their controllers invisible.
  for (const auto& v : views_) v->placeEmbedded();
  commit();
}

// Applies the recorded frames again with the window's present dpi.
void webLayer::placeAll() {
  if (side_->closed() || dcomp_ == nullptr) return;
  for (const auto& v : views_) v->placeEmbedded();
  commit();
}

void webLayer::parentMoved() {
  for (const auto& v : views_) v->b_->parentMoved();
}

embeddedView* webLayer::focusedView() const {
  for (const auto& v : views_) {
    if (!v->closed() && v->focused_) return v.get();
  }
  return nullptr;
}

// Returns true when a page took the message; on false the surface handles it itself, though a
// leave notice may already have gone out.
bool webLayer::forwardMouse(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (dcomp_ == nullptr) return false;
  mouseMessage m = decodeMouse(msg, wParam, lParam);
  POINT pt{m.x, m.y};
  // Wheel messages carry screen coordinates, the others client coordinates.
  if (m.wheel) ScreenToClient(side_->hwnd(), &pt);
  uint32_t dpi = side_->dpi();
  double x = toDIP(pt.x, dpi), y = toDIP(pt.y, dpi);
  embeddedView* hit = nullptr;
  // With a capture or a button held on the content, routeMouse ignores the hit, so the search is
  // spared.
  if (mouse_.capture == nullptr && !side_->contentButtons()) hit = at(x, y);
  mouseRoute r = routeMouse(mouse_, msg, wParam, hit ? asWebView(hit) : nullptr, side_->contentButtons(),
                            [this](const platform::WebView* w) {
                              embeddedView* v = find(w);
                              return v && v->usable();
                            });
  if (embeddedView* left = find(r.leave)) left->comp_->SendMouseInput(static_cast<int32_t>(kMouseLeave), 0, 0, POINT{0, 0});
  embeddedView* target = find(r.target);
  if (target == nullptr) return false;
  if (r.pointerMove) {
    // Windows drops a tracking request once it has reported the leave, so one is made only when
    // none is pending.
    if (!side_->tracking()) {
      TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, side_->hwnd(), 0};
      TrackMouseEvent(&tme);
      side_->setTracking();
    }
    platform::SurfaceEvent e;
    e.Kind = platform::PointerMove;
    e.X = x;
    e.Y = y;
    e.Mods = side_->mods();
    side_->surfaceEvent(e);
  }
  if (r.takeCapture) SetCapture(side_->hwnd());
  if (r.press >= 0) {
    platform::SurfaceEvent e;
    e.Kind = platform::WebViewPress;
    e.X = x;
    e.Y = y;
    e.Button = r.press;
    e.Mods = side_->mods();
    side_->surfaceEvent(e);
  }
  // Focus moves before the press is sent, so the page has it when it handles the click.
  if (m.down && !target->focused_ && target->b_->controller()) target->b_->controller()->MoveFocus(kFocusProgrammatic);
  // Relative to the frame, as in pagePoint(); during a captured drag the result may be negative or
  // beyond the page.
  POINT local{static_cast<LONG>(pt.x - toPixels(target->frame_.X, dpi)),
              static_cast<LONG>(pt.y - toPixels(target->frame_.Y, dpi))};
  target->comp_->SendMouseInput(static_cast<int32_t>(msg), static_cast<int32_t>(m.keys), m.data, local);
  // Released only after the page has received the button up.
  if (r.releaseCapture) ReleaseCapture();
  return true;
}

void webLayer::mouseLeft() {
  embeddedView* v = find(mouse_.hover);
  mouse_.hover = nullptr;
  if (v && v->usable()) v->comp_->SendMouseInput(static_cast<int32_t>(kMouseLeave), 0, 0, POINT{0, 0});
}

// The capturing view comes first, so its cursor stays during a drag outside the page. On false the
// surface chooses the cursor.
bool webLayer::webCursor() {
  embeddedView* v = find(mouse_.capture);
  if (v == nullptr && dcomp_ != nullptr && !side_->contentButtons()) {
    POINT pt{};
    GetCursorPos(&pt);
    ScreenToClient(side_->hwnd(), &pt);
    uint32_t dpi = side_->dpi();
    v = at(toDIP(pt.x, dpi), toDIP(pt.y, dpi));
  }
  if (v == nullptr || v->cursor_ == nullptr) return false;
  SetCursor(v->cursor_);
  return true;
}

void webLayer::retry() {
  // Windows timers repeat, so this one must be stopped by hand.
  KillTimer(side_->hwnd(), kRetryTimer);
  for (const auto& v : views_) {
    // Views that already have a controller or a recorded error are left as they are.
    if (v->b_->controller() == nullptr && !v->p_->webViewErr) v->b_->createWebView();
  }
}

void webLayer::closeWebView(embeddedView* view) {
  if (view->p_->closed) return;
  // Read before closing, which may change the focus state.
  bool hadFocus = view->focused_;
  // Keeps the view alive until the end of this function, even after the lists below drop their
  // references.
  std::shared_ptr<embeddedView> keep;
  for (const auto& v : views_) {
    if (v.get() == view) keep = v;
  }
  view->b_->close();  // answers outstanding calls, fails queued work, closes the controller
  if (hadFocus && !side_->closed()) SetFocus(side_->hwnd());
  releaseInto(view->comp_);
  releaseInto(view->comp3_);
  releaseInto(view->uia_);
  const platform::WebView* w = asWebView(view);
  // A pointer left behind could match a later view created at the same address.
  if (mouse_.hover == w) mouse_.hover = nullptr;
  if (mouse_.capture == w) {
    mouse_.capture = nullptr;
    ReleaseCapture();
  }
  // Placements share ownership of their views, so an entry left here would keep this one alive.
  std::erase_if(placed_, [w](const platform::WebViewPlacement& p) { return p.WebView.get() == w; });
  if (auto it = std::find(stacked_.begin(), stacked_.end(), w); it != stacked_.end() && root_) {
    // Committed at once, so the page disappears without waiting for the next placement.
    root_->RemoveVisual(view->clipVis_);
    stacked_.erase(it);
    commit();
  }
  releaseInto(view->webVis_);
  releaseInto(view->clipVis_);
  std::erase_if(views_, [view](const std::shared_ptr<embeddedView>& v) { return v.get() == view; });
}

void webLayer::closeWebViews() {
  while (!views_.empty()) closeWebView(views_.back().get());
  // Comes last, because closing a view still uses the root visual and the device.
  free();
}

// With dcomp_ null, placing, committing and mouse forwarding do nothing.
void webLayer::free() {
  releaseInto(root_);
  releaseInto(target_);
  releaseInto(dcomp_);
}

}  // namespace kivo::webview2
