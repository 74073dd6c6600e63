/*
 * Numbers cookie requests in rising order and uses the numbers to decide when held windows may
 * become ready. Ending a request removes it, runs its callbacks, lets go of windows whose wait is
 * over and then asks for the hidden view to be closed. That close takes two steps, a posted
 * message and a later call that checks the conditions again.
 */
#include "kivo/internal/webview2/cookies.h"

namespace kivo::webview2 {

uint64_t cookieStore::start(const void* window, CookiesDone done, std::function<void()> release) {
  uint64_t n = next_++;
  requests_[n] = {window, std::move(done), std::move(release)};
  return n;
}

void cookieStore::finish(uint64_t n, std::vector<Cookie> cookies, std::optional<base::Error> err) {
  auto it = requests_.find(n);
  if (it == requests_.end()) return;
  request r = std::move(it->second);
  // Erased before the callbacks run, so one that calls finish(n) again finds nothing.
  requests_.erase(it);
  if (r.release) r.release();
  if (r.done) r.done(std::move(cookies), std::move(err));

  // With requests 1 to 3 and a window held at 3, ending 2 leaves the lowest at 1 and the window
  // waits; ending 1 makes it 3, and the window is let go.
  uint64_t lowest = requests_.empty() ? next_ : requests_.begin()->first;
  std::vector<heldWindow> ready, waiting;
  for (auto& h : held_) (h.before <= lowest ? ready : waiting).push_back(std::move(h));
  held_ = std::move(waiting);
  for (auto& h : ready) h.becomeReady();
  closeCookieView();
}

void cookieStore::setUpDone(const void* window, std::function<void()> becomeReady) {
  if (requests_.empty()) {
    becomeReady();
    return;
  }
  held_.push_back({window, next_, std::move(becomeReady)});
}

void cookieStore::failWindow(const void* window, const base::Error& err) {
  std::vector<uint64_t> mine;
  for (const auto& [n, r] : requests_) {
    if (r.window == window) mine.push_back(n);
  }
  for (uint64_t n : mine) finish(n, {}, err);
}

void cookieStore::closeCookieView() {
  if (!hasView || closing) return;
  closing = true;
  if (postClose) postClose();
}

void cookieStore::closeCookieViewNow() {
  closing = false;
  if (!hasView || !requests_.empty()) return;
  if (!pageWindowReady || !pageWindowReady()) return;
  if (closeView) closeView();
  hasView = false;
}

}  // namespace kivo::webview2
