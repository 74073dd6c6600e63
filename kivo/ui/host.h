// The interface an engine presents through and asks the system through: the window host
// (window content) and the headless host implement it. Every method runs on the main thread
// except invalidate and post, which hosts make safe from any task.
#pragma once

#include <any>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "kivo/internal/scene/scene.h"
#include "kivo/transfer/transfer.h"
#include "kivo/ui/input.h"

namespace kivo::ui {

// A web view placed in the window for one frame.
struct placedWebView {
  std::shared_ptr<void> v;
  double frame[4] = {0, 0, 0, 0};  // x, y, w, h
  double clip[4] = {0, 0, 0, 0};
  std::vector<std::array<double, 4>> covers;
};

struct accessTree;
struct textInputState;
struct popupMenuRec;

class host {
 public:
  virtual ~host() = default;

  virtual void cancelDataDrag() = 0;
  virtual void escape() = 0;
  virtual void invalidate() = 0;  // any task
  virtual bool isDark() = 0;
  virtual std::string locale() = 0;
  virtual bool occluded() = 0;
  virtual void openURL(const std::string& url, std::function<void(base::Status)> done) = 0;
  virtual void placeWebViews(const std::vector<placedWebView>& views) = 0;
  virtual std::shared_ptr<void> platformWebView(const std::shared_ptr<void>& v) = 0;
  virtual void popupMenu(const popupMenuRec& menu, float x, float y, std::function<void(int)> chosen) = 0;
  virtual void post(std::function<void()> fn) = 0;  // any task
  virtual Preferences preferences() = 0;
  virtual void present(scene::Scene& s) = 0;
  virtual std::string readClipboard() = 0;
  virtual void requestFrame() = 0;
  virtual bool rightToLeft() = 0;
  virtual void setCursor(uint8_t cursor) = 0;
  virtual void setDropFormats(const std::vector<transfer::Format>& formats) = 0;
  virtual void setTextInput(const textInputState& st) = 0;
  // Logical width and height and device pixels per logical pixel.
  virtual std::array<float, 3> size() = 0;
  virtual base::Status startDataDrag(const transfer::Data& data, std::any local, const transfer::DragOptions& opts,
                                     float x, float y) = 0;
  virtual void startDrag() = 0;
  virtual void tabIntoWebView(const std::shared_ptr<void>& v, bool backward) = 0;
  virtual TitleBar titleBar() = 0;
  virtual void titleBarDoubleClicked() = 0;
  virtual void updateAccessibility(const accessTree& tree) = 0;
  virtual bool vibrancy() = 0;
  virtual void writeClipboard(const std::string& text) = 0;
  virtual void writeClipboardData(const transfer::Data& data) = 0;

  // How frames are presented, for frame statistics; empty when the host does not say.
  virtual std::string framePath() { return ""; }
};

}  // namespace kivo::ui
