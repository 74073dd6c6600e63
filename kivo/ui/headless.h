// The engine without a window: a host that answers every question from fields in memory,
// draws presented frames with the CPU rasteriser and records what the interface asked of the
// platform; and the Tester, which drives an engine over it and runs frames until the
// interface settles.
#pragma once

#include <any>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivo/internal/raster/damage.h"
#include "kivo/ui/access.h"
#include "kivo/ui/api.h"
#include "kivo/ui/event.h"
#include "kivo/ui/host.h"
#include "kivo/ui/input.h"
#include "kivo/ui/textinput.h"

namespace kivo::ui {

struct engine;

class headless : public host {
 public:
  float w = 0, h = 0, scale = 1;
  raster::Renderer img;
  std::atomic<bool> requested{false};
  bool dark = false;
  Preferences prefs;
  std::string lang;
  bool rtl = false;
  std::string clipboard;
  std::optional<transfer::Data> clipboardData;
  uint8_t cursor = 0;
  textInputState ime;
  std::vector<std::string> opened;
  int escapes = 0;
  base::Status openErr;
  std::vector<std::function<void()>> later;
  ui::TitleBar bar;
  accessTree access;
  std::vector<std::string> told, announced;
  float hz = 0;
  bool hidden = false;
  bool material = false;
  std::function<void()> reading;
  // The scene last presented, as the engine holds it until its next paint: a frame is not
  // copied to be looked at.
  const scene::Scene& last() const;
  const scene::Scene* shown = nullptr;
  std::vector<raster::IRect> damage;  // what the last presented frame redrew
  bool presented = false;
  std::optional<transfer::Data> dragData;
  std::any dragLocal;
  std::optional<transfer::DragOptions> dragOptions;
  base::Status dragErr;  // what startDataDrag answers; a failure stores nothing
  std::vector<placedWebView> webViews;
  std::shared_ptr<void> tabbedInto;
  bool tabbedBack = false;
  // The last menu popped up (a platform Menu), where, and how to report a pick.
  std::shared_ptr<void> popup;
  float popupX = 0, popupY = 0;
  std::function<void(int)> popupChosen;
  int popups = 0;
  // The formats last registered for drops and how often they were set.
  std::vector<transfer::Format> dropFormats;
  int dropFormatSets = 0;

  void cancelDataDrag() override;
  void escape() override { escapes++; }
  void invalidate() override {
    {
      std::lock_guard<std::mutex> lock(requestMu_);
      requested = true;
    }
    requestCv_.notify_all();
  }
  // Blocks until a frame is asked for through invalidate, which tasks call from their own
  // threads. A lock and a condition, not the atomic's wait: the latter lost wake-ups in the
  // MinGW runtime under Wine.
  void waitInvalidated() {
    std::unique_lock<std::mutex> lock(requestMu_);
    requestCv_.wait(lock, [this] { return requested.load(); });
  }
  bool isDark() override { return dark; }
  std::string locale() override { return lang; }
  bool occluded() override { return hidden; }
  void openURL(const std::string& url, std::function<void(base::Status)> done) override;
  void placeWebViews(const std::vector<placedWebView>& views) override { webViews = views; }
  std::shared_ptr<void> platformWebView(const std::shared_ptr<void>&) override { return nullptr; }
  void popupMenu(const popupMenuRec& menu, float x, float y, std::function<void(int)> chosen) override;
  void post(std::function<void()>) override { requested = true; }
  Preferences preferences() override { return prefs; }
  void present(scene::Scene& s) override;
  std::string readClipboard() override;
  void requestFrame() override { requested = true; }
  bool rightToLeft() override { return rtl; }
  void setCursor(uint8_t c) override { cursor = c; }
  void setDropFormats(const std::vector<transfer::Format>& formats) override {
    dropFormats = formats;
    dropFormatSets++;
  }
  void setTextInput(const textInputState& st) override { ime = st; }
  std::array<float, 3> size() override { return {w, h, scale}; }
  base::Status startDataDrag(const transfer::Data& data, std::any local, const transfer::DragOptions& opts, float x,
                             float y) override;
  void startDrag() override {}
  void tabIntoWebView(const std::shared_ptr<void>& v, bool backward) override {
    tabbedInto = v;
    tabbedBack = backward;
  }
  ui::TitleBar titleBar() override { return bar; }
  void titleBarDoubleClicked() override {}
  void updateAccessibility(const accessTree& tree) override;
  bool vibrancy() override { return material; }
  void writeClipboard(const std::string& text) override;
  void writeClipboardData(const transfer::Data& data) override;
  std::string framePath() override { return "drawn in memory"; }

  // Ends the stored data drag and calls its completion.
  void finishDataDrag(transfer::Operation op, bool cancelled, base::Status err);
  // The last frame as RGBA bytes.
  RGBAImage image() const;
  // The same, taken out of the renderer for a host that draws no further frame: the renderer
  // starts over should one come.
  RGBAImage takeImage();

 private:
  std::mutex requestMu_;
  std::condition_variable requestCv_;
};

// Drives an engine over a headless host.
class Tester {
 public:
  // still: a picture taken once, whose carets show whatever time its frames took.
  Tester(std::function<void(const Context&)> view, int width, int height, bool still = false);
  ~Tester();
  Tester(const Tester&) = delete;
  Tester& operator=(const Tester&) = delete;

  engine& rt() { return *rt_; }
  headless& host() { return *h_; }

  void SetScale(float s) { h_->scale = s; }
  void SetSize(float w, float h);
  void SetDark(bool dark);
  RGBAImage Image() const { return h_->image(); }
  // Runs frames until nothing asks for another one, at most 20; after each frame it waits for
  // the pictures that frame is still drawing.
  void settle();
  // Runs exactly one frame.
  void Frame();
  // Sends one surface event and settles.
  bool Send(const surfaceEvent& e);

  // ---- Driving ----
  void Move(float x, float y);
  void Press(float x, float y, int64_t button = 0, Modifiers mods = 0);
  void Release(float x, float y, int64_t button = 0, Modifiers mods = 0);
  void Click(float x, float y, int64_t button = 0, Modifiers mods = 0);
  // Clicks the centre of the element named `label` (false when there is none).
  bool Click(const std::string& label);
  bool Key(Modifiers mods, ui::Key key);
  void Type(const std::string& text);
  void Wheel(float x, float y, float dx, float dy, Modifiers mods = 0);

  // ---- Inspecting ----
  // The committed visible rectangle of the element named `label`.
  std::optional<Rect> Find(const std::string& label) const;
  bool HasText(const std::string& label) const { return Find(label).has_value(); }
  // Whether the element named `label` takes the pointer: built, not hidden and not letting the
  // pointer through (as a control kept only for the keyboard while it is out of sight does).
  bool Shown(const std::string& label) const;
  // The name of the focused element ("" when none or unnamed).
  std::string Focused() const;
  // Turns the accessibility tree on and returns the tree of the last frame.
  const accessTree& Access();
  // The node of that tree named `label`, or none. A control wins over a plain text that
  // shows the same words (a field and its caption); otherwise the first in tree order.
  const accessNode* Node(const std::string& label);
  // Whether the element named `label` is disabled; none when there is no such element, so
  // that a check of an enabled control cannot pass on a control that is missing.
  std::optional<bool> Disabled(const std::string& label);

 private:
  std::unique_ptr<headless> h_;
  std::unique_ptr<engine> rt_;
};

// A tester in test mode (strict duplicate keys, handle checks), settled once.
std::unique_ptr<Tester> coreNewTester(std::function<void(context&)> view, int width, int height,
                                      bool still = false);
// Renders a view offscreen: one settle at scale 1, then at the scale.
RGBAImage coreRender(std::function<void(context&)> view, int width, int height, float scale);

}  // namespace kivo::ui
