// Web views embedded in a window's content: each is a window of its own, with its own page,
// bridge and secret, whose host is the window that shows it. This keeps the children of each
// host and where the content last placed them, destroys children with their host, and lists
// every window that holds a page.
#include <algorithm>
#include <map>
#include <mutex>

#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

namespace {

struct child {
  std::shared_ptr<Window> window;
  std::shared_ptr<platform::WebView> web;
  platform::RectF frame;
  bool shown = false;
};

// The children of each host, in creation order. The lock guards the lists and the placement
// fields; platform calls are made after it is released.
struct webViewRegistry {
  std::mutex mu;
  std::map<const Window*, std::vector<child>> children;
};

webViewRegistry& views() {
  static webViewRegistry r;
  return r;
}

}  // namespace

std::vector<std::shared_ptr<Window>> pageWindows() {
  std::vector<std::shared_ptr<Window>> windows = Windows();
  std::vector<std::shared_ptr<Window>> out = windows;
  std::lock_guard<std::mutex> lock(views().mu);
  for (const auto& host : windows) {
    auto it = views().children.find(host.get());
    if (it == views().children.end()) continue;
    for (const auto& c : it->second) out.push_back(c.window);
  }
  return out;
}

platform::RectF webViewFrame(Window& w) {
  std::shared_ptr<Window> host = w.host.lock();
  if (!host) return {};
  std::lock_guard<std::mutex> lock(views().mu);
  for (const auto& c : views().children[host.get()]) {
    if (c.window.get() == &w) return c.frame;
  }
  return {};
}

void placeWebViews(Window& w, const std::vector<platform::WebViewPlacement>& placements) {
  {
    std::lock_guard<std::mutex> lock(views().mu);
    auto it = views().children.find(&w);
    if (it != views().children.end()) {
      for (auto& c : it->second) {
        c.shown = false;
        for (const auto& p : placements) {
          if (p.WebView == c.web) {
            c.frame = p.Frame;  // the last matching placement wins
            c.shown = true;
          }
        }
      }
    }
  }
  if (w.conn && w.conn->Surface) w.conn->Surface->PlaceWebViews(placements);
}

void destroyWebViews(Window& w) {
  std::vector<child> children;
  {
    std::lock_guard<std::mutex> lock(views().mu);
    auto it = views().children.find(&w);
    if (it == views().children.end()) return;
    children = std::move(it->second);
    views().children.erase(it);
  }
  for (const auto& c : children) {
    c.web->Close();
    c.window->native.reset();
    c.window->destroyed.store(true);
    pageClosed(*c.window);  // its calls and channels end
  }
}

namespace internal {

// Enters `view` as an embedded web view of `host`, shown through the platform web view `web`.
void addWebView(const std::shared_ptr<Window>& host, const std::shared_ptr<Window>& view,
                std::shared_ptr<platform::WebView> web) {
  view->host = host;
  std::lock_guard<std::mutex> lock(views().mu);
  views().children[host.get()].push_back(child{view, std::move(web), {}, false});
}

// Whether the content's last placements showed `view`.
bool webViewShown(const Window& view) {
  std::shared_ptr<Window> host = view.host.lock();
  if (!host) return false;
  std::lock_guard<std::mutex> lock(views().mu);
  for (const auto& c : views().children[host.get()]) {
    if (c.window.get() == &view) return c.shown;
  }
  return false;
}

}  // namespace internal

}  // namespace kivo
