// The host side of the page bridge for one window: the secret that authenticates its page's
// messages, the trust decision and cancellable context of the page now committed, the queue
// of host-to-page messages (held until the page's document is ready), the page's streaming
// channels, and the dispatch of incoming messages. The window owns one and implements Host,
// the few things the bridge asks of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "kivo/internal/bridge/channel.h"
#include "kivo/internal/bridge/protocol.h"
#include "kivo/internal/bridge/script.h"

namespace kivo::bridge {

// Most held messages a window keeps for a page that is not ready.
inline constexpr size_t kMaxHeld = 1024;
// Most early channel closes remembered per page.
inline constexpr size_t kMaxClosedEarly = 1024;

// What the bridge asks of its window. Every method is called on the main thread, except
// post, id and notBound, which calls may reach from their tasks.
class Host {
 public:
  virtual ~Host() = default;
  virtual int64_t id() = 0;
  // A window that shows native content queues nothing.
  virtual bool showsContent() = 0;
  // Posts to the main-thread queue; false when the loop has stopped.
  virtual bool post(std::function<void()> fn) = 0;
  // Evaluates a script in the page; false when there is no platform window.
  virtual bool eval(std::string_view script) = 0;
  // Control messages; each does nothing while there is no platform window.
  virtual void startDrag() = 0;
  virtual void titleBarDoubleClicked() = 0;
  virtual std::vector<std::string> droppedFiles() = 0;
  virtual void filesDropped(std::vector<std::string> paths, int64_t x, int64_t y) = 0;
  virtual void escape() = 0;
  // The title bar the page should know of: the platform metrics and the page zoom, for a page
  // window with a hidden title bar and a platform window; none otherwise.
  struct TitleBarMetrics {
    int64_t height = 0, left = 0, right = 0;
    double zoom = 1;
  };
  virtual std::optional<TitleBarMetrics> hiddenTitleBar() = 0;
  // The shown locale and its direction, for a page window with a platform window.
  virtual std::optional<Locale> pageLocale() = 0;
  // The listeners of the window.
  virtual void fireDOMReady() = 0;
  virtual void fireReadyToShow() = 0;
  // The error for a method that is not bound (plugins the application did not use say so).
  virtual base::Error notBound(std::string_view method);
  // Starts a task (a page call) that the program tracks.
  virtual void go(std::function<void()> fn);
};

// "the %s plugin is not used: call kivo.Use with it before App.Run" for "plugin:NAME." names
// of unused plugins, else "method %s is not bound".
base::Error notBound(std::string_view method, const std::function<bool(std::string_view)>& pluginUsed);

// The context of the page now committed: cancelled at the next committed navigation or when
// the page goes away. It carries what the window said identifies the caller (the window, or
// the host window for a child web view, and its page).
struct PageContext {
  base::Context ctx;
  std::shared_ptr<void> caller;
  uint64_t generation = 0;  // which page of the window it belongs to
};

// What a bound function may take first instead of a plain context: the call's context and the
// caller the window put in its page context.
struct CallContext {
  base::Context ctx;
  std::shared_ptr<void> caller;
  template <class T>
  std::shared_ptr<T> Caller() const {
    return std::static_pointer_cast<T>(caller);
  }
};

class PageBridge : public std::enable_shared_from_this<PageBridge> {
 public:
  PageBridge(std::weak_ptr<Host> host, std::string secret);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  const std::string& secret() const { return secret_; }
  std::shared_ptr<Host> host() const { return host_.lock(); }

  // ---- The page now committed ----

  // A committed navigation: the trust decision for the new URL, domReady back to false (held
  // messages wait for the new document) and a new page context.
  void navigationCommitted(bool trusted, std::shared_ptr<void> caller);
  // A new page context carrying `caller`; the channels of the old page are forgotten and its
  // context is cancelled, which ends its calls.
  void resetPage(std::shared_ptr<void> caller);
  // Cancels the page context: the page has gone away (the window was destroyed).
  void closePage();
  PageContext pageContext() const;
  bool trusted() const { return trusted_.load(); }

  // ---- Messages ----

  // Every page message, on the main thread.
  void handleMessage(std::string_view text);
  // Queues one host-to-page message (any thread).
  void enqueue(bool hold, message m);
  // Delivers the outbox in one script (main thread).
  void flush();
  // Queues an event, held; an encoding failure sends nothing.
  void sendEvent(std::string_view name, const ValueWriter& payload);
  void sendTitleBar();
  void sendLocale();

  // ---- Channels ----

  std::shared_ptr<channel> newChannel(const PageContext& page, base::Context ctx,
                                      base::CancelFunc cancel, int64_t id, std::string key);
  std::shared_ptr<channel> findChannel(int64_t id, std::string_view key);
  void pageClosedChannel(int64_t id, std::string_view key);

  // Runs one call; started on a task of its own by handleMessage.
  void handleCall(PageContext page, std::string text, bool trusted);

 private:
  friend class channel;
  // Removes `ch` from the registry when it is the entry under its id.
  void forget(const channel* ch);

  const std::weak_ptr<Host> host_;
  const std::string secret_;
  std::atomic<bool> trusted_{false};
  bool readyShow_ = false;  // main thread only

  mutable std::mutex mu_;
  base::Context pageCtx_;
  base::CancelFunc pageCancel_;
  std::shared_ptr<void> caller_;
  uint64_t generation_ = 0;
  std::map<int64_t, std::shared_ptr<channel>> channels_;
  std::map<int64_t, std::string> closedEarly_;

  std::mutex outMu_;
  std::vector<message> outbox_;
  bool flushing_ = false;
  std::deque<message> held_;
  bool domReady_ = false;
};

}  // namespace kivo::bridge
