// The headless host, the Tester and offscreen rendering.
#include "kivo/ui/headless.h"

#include "kivo/ui/runtime.h"

namespace kivo::ui {

// ==== Host ====

void headless::present(scene::Scene& s) {
  // The scene is borrowed, not copied, so it must outlive every use of last(). It is recorded
  // before the size check: an empty scene still counts as presented, with no damage.
  shown = &s;
  presented = true;
  damage.clear();
  if (s.Width <= 0 || s.Height <= 0) return;
  damage = img.Render(s);
}

const scene::Scene& headless::last() const {
  static const scene::Scene none;
  return shown != nullptr ? *shown : none;
}

RGBAImage headless::image() const {
  RGBAImage out;
  out.Width = img.Image.W;
  out.Height = img.Image.H;
  out.Pix = img.Image.RGBA();
  return out;
}

RGBAImage headless::takeImage() {
  RGBAImage out;
  out.Width = img.Image.W;
  out.Height = img.Image.H;
  out.Pix = img.Image.TakeRGBA();
  // Once its pixels are moved out the renderer has no valid previous frame to build on, so it is
  // reset.
  img.Release();
  return out;
}

void headless::openURL(const std::string& url, std::function<void(base::Status)> done) {
  opened.push_back(url);
  if (done) {
    // The answer is copied now, so a later change to openErr does not alter it. The callback waits
    // in `later` until settle runs it, never inside this call.
    base::Status err = openErr;
    later.push_back([done, err] { done(err); });
  }
}

std::string headless::readClipboard() {
  if (reading) {
    // The hook is detached before it runs, so it fires once and may read the clipboard itself
    // without recursing. The text is returned afterwards, so the hook can still change it.
    auto fn = std::move(reading);
    reading = nullptr;
    fn();
  }
  return clipboard;
}

void headless::writeClipboard(const std::string& text) {
  clipboard = text;
  // Plain text replaces any richer data, so the two fields never describe different copies.
  clipboardData.reset();
}

void headless::writeClipboardData(const transfer::Data& data) {
  clipboardData = data.Snapshot();
  auto text = clipboardData->Read("text/plain");
  clipboard = text.Ok() ? text.Value() : std::string();
}

base::Status headless::startDataDrag(const transfer::Data& data, std::any local, const transfer::DragOptions& opts,
                                     float, float) {
  // A refused drag returns before anything is stored, leaving an earlier drag as it was.
  if (!dragErr.Ok()) return dragErr;
  dragData = data.Snapshot();
  dragLocal = std::move(local);
  dragOptions = opts;
  return {};
}

void headless::popupMenu(const popupMenuRec& menu, float x, float y, std::function<void(int)> chosen) {
  popup = menu.menu;
  popupX = x;
  popupY = y;
  popupChosen = std::move(chosen);
  popups++;
}

void headless::cancelDataDrag() { finishDataDrag(0, true, {}); }

void headless::finishDataDrag(transfer::Operation op, bool cancelled, base::Status err) {
  // The options are moved out and the state cleared before Done runs, so Done may start a new drag
  // without it being wiped. A second cancel finds no options and calls nothing.
  std::optional<transfer::DragOptions> opts = std::move(dragOptions);
  dragData.reset();
  dragLocal.reset();
  dragOptions.reset();
  if (opts && opts->Done) {
    transfer::Result r;
    r.Operation = op;
    r.Canceled = cancelled;
    if (!err.Ok()) r.Err = err.Err();
    opts->Done(r);
  }
}

void headless::updateAccessibility(const accessTree& tree) {
  // Announcements pile up across updates, while the tree itself is replaced.
  told.insert(told.end(), tree.Announcements.begin(), tree.Announcements.end());
  access = tree;
}

// ==== Tester ====

Tester::Tester(std::function<void(const Context&)> view, int width, int height, bool still)
    : h_(std::make_unique<headless>()) {
  // The size must be in place before settle, which runs the first frame.
  h_->w = static_cast<float>(width);
  h_->h = static_cast<float>(height);
  rt_ = newRuntime(
      [view = std::move(view)](context& c) {
        if (view) view(makeContext(&c));
      },
      h_.get());
  rt_->strict = true;
  rt_->handleChecks = true;
  rt_->stillPicture = still;
  settle();
}

Tester::~Tester() { rt_->close(); }

void Tester::settle() {
  for (int i = 0; i < 20; i++) {
    // Cleared before the callbacks and the frame, so a request made by either survives to the
    // check below and brings another round. A quiet view takes one frame; one that always animates
    // stops after 20.
    h_->requested = false;
    while (!h_->later.empty()) {
      // Taken off the queue before it is called, because the callback may append to `later` and
      // move its elements.
      auto fn = std::move(h_->later.front());
      h_->later.erase(h_->later.begin());
      fn();
    }
    rt_->runFrame();
    // Pictures are drawn on tasks: a settled frame shows them finished, so the pictures that
    // frame asked for are waited for and the next frame shows them.
    if (rt_->waitPictures()) continue;
    if (!h_->requested && h_->later.empty()) return;
  }
}

void Tester::Frame() { rt_->runFrame(); }

void Tester::SetSize(float w, float h) {
  h_->w = w;
  h_->h = h;
  settle();
}

void Tester::SetDark(bool dark) {
  h_->dark = dark;
  rt_->darkKnown = false;
  settle();
}

bool Tester::Send(const surfaceEvent& e) {
  bool r = rt_->event(e);
  settle();
  return r;
}

void Tester::Move(float x, float y) {
  surfaceEvent e;
  e.Kind = evPointerMove;
  e.X = x;
  e.Y = y;
  Send(e);
}

void Tester::Press(float x, float y, int64_t button, Modifiers mods) {
  surfaceEvent e;
  e.Kind = evPointerDown;
  e.X = x;
  e.Y = y;
  e.Button = button;
  e.Mods = mods;
  Send(e);
}

void Tester::Release(float x, float y, int64_t button, Modifiers mods) {
  surfaceEvent e;
  e.Kind = evPointerUp;
  e.X = x;
  e.Y = y;
  e.Button = button;
  e.Mods = mods;
  Send(e);
}

void Tester::Click(float x, float y, int64_t button, Modifiers mods) {
  surfaceEvent e;
  e.Kind = evPointerDown;
  e.X = x;
  e.Y = y;
  e.Button = button;
  e.Mods = mods;
  // Both events go in with no frame between them, unlike Press followed by Release, which settle
  // after each.
  rt_->event(e);
  e.Kind = evPointerUp;
  rt_->event(e);
  settle();
}

bool Tester::Click(const std::string& label) {
  auto r = Find(label);
  if (!r) return false;
  Click(r->X + r->W / 2, r->Y + r->H / 2);
  // True says only that the label was found, not that anything handled the click.
  return true;
}

bool Tester::Key(Modifiers mods, ui::Key key) {
  surfaceEvent e;
  e.Kind = evKeyDown;
  e.Key = key;
  e.Mods = mods;
  // The result is that of the key-down; the key-up is sent regardless and its answer dropped.
  bool r = rt_->event(e);
  e.Kind = evKeyUp;
  rt_->event(e);
  settle();
  return r;
}

void Tester::Type(const std::string& text) {
  surfaceEvent e;
  e.Kind = evText;
  e.Text = text;
  Send(e);
}

void Tester::Wheel(float x, float y, float dx, float dy, Modifiers mods) {
  surfaceEvent e;
  e.Kind = evWheel;
  e.X = x;
  e.Y = y;
  e.DX = dx;
  e.DY = dy;
  e.Mods = mods;
  e.Precise = true;
  Send(e);
}

std::optional<Rect> Tester::Find(const std::string& label) const {
  for (const labelRec& l : rt_->labels) {
    if (l.text == label) return l.r;
  }
  return std::nullopt;
}

bool Tester::Shown(const std::string& label) const {
  for (const labelRec& l : rt_->labels) {
    if (l.text != label) continue;
    // A label without a hit record does not end the search, since a later element may carry the
    // same text.
    for (const hitRec& h : rt_->hits) {
      if (h.st != nullptr && h.st->id == l.id) return true;
    }
  }
  return false;
}

std::string Tester::Focused() const {
  for (const labelRec& l : rt_->labels) {
    if (l.id == rt_->focused) return l.text;
  }
  return "";
}

const accessTree& Tester::Access() {
  // Switched on at the first call only. The reference is to the host's own tree, which later
  // updates overwrite, so nodes taken from it should not be kept across frames.
  if (!rt_->access) {
    surfaceEvent e;
    e.Kind = evAccessOn;
    Send(e);
  }
  return h_->access;
}

const accessNode* Tester::Node(const std::string& label) {
  const accessNode* text = nullptr;
  for (const accessNode& n : Access().Nodes) {
    if (n.Label != label) continue;
    // Any other role wins at once; a plain text is only remembered, first one kept, in case no
    // control has the name.
    if (n.Role != RoleText - 2) return &n;
    if (text == nullptr) text = &n;
  }
  return text;
}

std::optional<bool> Tester::Disabled(const std::string& label) {
  const accessNode* n = Node(label);
  if (n == nullptr) return std::nullopt;
  return (n->States & accDisabled) != 0;
}

// ==== Offscreen rendering ====

std::unique_ptr<Tester> coreNewTester(std::function<void(context&)> view, int width, int height, bool still) {
  return std::make_unique<Tester>(
      [view = std::move(view)](const Context& c) {
        if (context* b = c.resolve(); b != nullptr && view) view(*b);
      },
      width, height, still);
}

RGBAImage coreRender(std::function<void(context&)> view, int width, int height, float scale) {
  auto t = coreNewTester(std::move(view), width, height, true);
  // The constructor has already settled at scale 1, so a second settle is needed to draw at the
  // requested scale: 16 by 32 at scale 2 gives 32 by 64 pixels.
  t->SetScale(scale);
  t->settle();
  return t->host().takeImage();
}

std::jthread PreloadText() {
  // The returned thread joins when destroyed, so a caller that discards it waits for the preload
  // to finish.
  return std::jthread([] { text::System::Shared().Preload(); });
}

RGBAImage Render(std::function<void(const Context&)> view, int width, int height, float scale) {
  Tester t(std::move(view), width, height, true);
  t.SetScale(scale);
  t.settle();
  return t.host().takeImage();
}

void Render(std::function<void(const Context&)> view, int width, int height, float scale,
            const std::function<void(RGBAImage)>& use) {
  auto t = std::make_unique<Tester>(std::move(view), width, height, true);
  t->SetScale(scale);
  t->settle();
  RGBAImage img = t->host().takeImage();
  // The tester is torn down on another thread while `use` works on the picture, which no longer
  // depends on it. The jthread joins on return, so teardown is over before the caller continues.
  std::jthread drop([t = std::move(t)]() mutable { t.reset(); });
  use(std::move(img));
}

}  // namespace kivo::ui
