// The bookkeeping around cookie requests on a web view's cookie manager: web-page windows set
// up while requests are pending are held back (not made ready) until the requests pending at
// their setup have finished; the backend's hidden cookie web view is closed, on a later turn
// of the message loop, once a page window is ready and nothing is pending; and the requests
// of a window that fails or closes are answered with its error. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace kivo::webview2 {

struct Cookie {
  std::string Name, Value, Domain, Path;
  int64_t Expires = 0;  // Unix seconds; 0 for a session cookie
  bool Secure = false;
  bool HTTPOnly = false;
  std::string SameSite;
};

using CookiesDone = std::function<void(std::vector<Cookie> cookies, std::optional<base::Error> err)>;

class cookieStore {
 public:
  // The browser's side, set by the owner: post the close message to the application window,
  // whether some web-page window is open, ready and has a web view, and close the hidden web
  // view (controller and web view released).
  std::function<void()> postClose;
  std::function<bool()> pageWindowReady;
  std::function<void()> closeView;

  bool hasView = false;  // the hidden cookie web view exists
  bool closing = false;  // a close has been posted and not yet run

  // A new pending request of `window`; `release` lets go of its cookie manager when it ends.
  uint64_t start(const void* window, CookiesDone done, std::function<void()> release = nullptr);
  // Ends request `n` (nothing when it has ended already) and releases the windows that no
  // longer wait for anything.
  void finish(uint64_t n, std::vector<Cookie> cookies, std::optional<base::Error> err);
  // A window finished its setup: ready at once when nothing is pending, else held back until
  // every request pending now has finished.
  void setUpDone(const void* window, std::function<void()> becomeReady);
  // Finishes every pending request of `window` with no cookies and `err`.
  void failWindow(const void* window, const base::Error& err);
  // Asks for the hidden web view to be closed on a later turn of the loop (one message).
  void closeCookieView();
  // The posted close: closes the hidden web view when nothing needs it any more.
  void closeCookieViewNow();

  size_t pendingCount() const { return requests_.size(); }
  size_t heldCount() const { return held_.size(); }

 private:
  struct request {
    const void* window;
    CookiesDone done;
    std::function<void()> release;
  };
  struct heldWindow {
    const void* w;
    uint64_t before;  // waits for every request numbered below it
    std::function<void()> becomeReady;
  };

  std::map<uint64_t, request> requests_;
  uint64_t next_ = 1;
  std::vector<heldWindow> held_;
};

}  // namespace kivo::webview2
