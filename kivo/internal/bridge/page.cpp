// A window's end of the page bridge: incoming messages, the outgoing queue, calls and the
// page's channels.
#include "kivo/internal/bridge/page.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/log.h"
#include "kivo/internal/bridge/service.h"
#include "kivo/internal/bridge/tasks.h"

namespace kivo::bridge {

const base::Error ErrChannelClosed = base::Error::Sentinel("kivo: channel closed");

// With no way to ask which plugins are in use, every "plugin:name.method" gets the hint to use the
// plugin.
base::Error Host::notBound(std::string_view method) { return bridge::notBound(method, nullptr); }

void Host::go(std::function<void()> fn) { bridge::go(std::move(fn)); }

// For "plugin:store.get" the plugin is "store". The hint is given when pluginUsed is empty or
// denies it; a used plugin, or a name without a dot, gets the general message.
base::Error notBound(std::string_view method, const std::function<bool(std::string_view)>& pluginUsed) {
  static constexpr std::string_view kPlugin = "plugin:";
  if (method.substr(0, kPlugin.size()) == kPlugin) {
    std::string_view rest = method.substr(kPlugin.size());
    size_t dot = rest.find('.');
    if (dot != std::string_view::npos) {
      std::string_view plugin = rest.substr(0, dot);
      if (!pluginUsed || !pluginUsed(plugin)) {
        return base::Error(
            fmt::format("the {} plugin is not used: call kivo.Use with it before App.Run", plugin));
      }
    }
  }
  return base::Error(fmt::format("method {} is not bound", method));
}

// ---- Host channels ----

channel::channel(std::shared_ptr<PageBridge> w, int64_t id, std::string token, base::Context ctx,
                 base::CancelFunc cancel)
    : w_(std::move(w)), id_(id), token_(std::move(token)), ctx_(std::move(ctx)), cancel_(std::move(cancel)) {
  // The heads are built once and left open after "p":, so that a message is head, value and "}".
  // The token goes through the JSON writer because it stands inside the text as a string.
  std::string key;
  base::json::AppendString(key, token_, false);
  head_ = fmt::format("{{\"t\":\"chan\",\"c\":{},\"k\":{},\"p\":", id_, key);
  ackHead_ = fmt::format("{{\"t\":\"chan\",\"c\":{},\"k\":{},\"a\":1,\"p\":", id_, key);
}

bool channel::closed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

base::Status channel::send(const ValueWriter& value) {
  std::string json;
  // Encoded before the lock is taken: a value that fails uses up no sequence number, and a slow
  // one does not hold up ack.
  BASE_TRY(value(&json));
  std::unique_lock<std::mutex> lock(mu_);
  // Flow control: the sender sleeps while a full window is unacknowledged. Were the window 8, a
  // sender with 10 sent and 2 taken would wait until an ack raises taken_.
  BASE_TRY(base::WaitUntil(ctx_, lock, cond_, [&] { return closed_ || sent_ - taken_ < kChannelWindow; }));
  if (closed_) return ErrChannelClosed;
  ++seq_;
  ++sent_;
  // Only now and then is the page asked to confirm. Were the interval 4, every fourth value would
  // go out with ackHead_.
  bool ask = sent_ - asked_ >= kChannelAskEvery;
  if (ask) {
    asks_.push_back({seq_, sent_});
    asked_ = sent_;
  }
  // Queued under the channel's lock so that values and the end marker keep their order.
  w_->enqueue(false, message{ask ? ackHead_ : head_, std::move(json), "}"});
  return {};
}

void channel::ack(int64_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // An ack covers all asks up to n, so a late or repeated one finds nothing to do. taken_ is set
    // from our own records and not from n, so an n that is too large cannot push it past sent_.
    while (!asks_.empty() && asks_.front().seq <= n) {
      taken_ = asks_.front().sent;
      asks_.pop_front();
    }
  }
  cond_.notify_all();
}

void channel::close(Mode mode) {
  // Cancelling runs the context's wake-ups on this thread, our own watcher and waiting
  // senders among them, and they take this channel's lock: cancel before taking it.
  if (mode == kPageClosed && cancel_) cancel_();
  base::Wakeup stop;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Closing twice is harmless. With kPageClosed the cancel above may already have come back here
    // through the wake-up as kCallEnded and done the work.
    if (closed_) return;
    closed_ = true;
    if (mode == kHostEnded) {
      // Cuts the five characters ,"p": off the end of the head and puts the end marker in their
      // place.
      w_->enqueue(false, message{head_.substr(0, head_.size() - 5) + ",\"end\":true}", "", ""});
    }
    // Moved out so that it is reset without mu_, which the wake-up's own close needs.
    stop = std::move(stop_);
  }
  cond_.notify_all();
  stop.Reset();
  // Called without mu_, as forget takes the page's lock.
  w_->forget(this);
}

// ---- The page ----

PageBridge::PageBridge(std::weak_ptr<Host> host, std::string secret)
    : host_(std::move(host)), secret_(std::move(secret)) {}

PageBridge::~PageBridge() {
  if (pageCancel_) pageCancel_();
}

void PageBridge::navigationCommitted(bool trusted, std::shared_ptr<void> caller) {
  trusted_.store(trusted);
  {
    std::lock_guard<std::mutex> lock(outMu_);
    // Events wait again until the new document reports dom-ready. held_ is not emptied, so events
    // sent between two pages reach the next one.
    domReady_ = false;
  }
  resetPage(std::move(caller));
}

void PageBridge::resetPage(std::shared_ptr<void> caller) {
  auto page = base::WithCancel(base::Background());
  base::CancelFunc previous;
  std::map<int64_t, std::shared_ptr<channel>> old;
  {
    std::lock_guard<std::mutex> lock(mu_);
    previous = std::move(pageCancel_);
    pageCtx_ = page.ctx;
    pageCancel_ = page.cancel;
    caller_ = std::move(caller);
    // Work begun for the old page still carries the old number, by which newChannel recognises it.
    ++generation_;
    // Taken out of the map first, because close calls forget, which locks mu_ and erases from
    // channels_.
    old.swap(channels_);
    closedEarly_.clear();
  }
  // Outside the lock: the old page's channels close without an end marker (the page that
  // would read it is gone) before its calls and channels end with its context. Closed after
  // the cancel, a call that returns first would close its channel as ended by the host and
  // send the marker to the old page; in which order the two run is up to the threads.
  for (auto& [id, ch] : old) ch->close(channel::kCallEnded);
  if (previous) previous();
}

void PageBridge::closePage() {
  base::CancelFunc cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    cancel = pageCancel_;
  }
  // Cancelled outside the lock: the wake-ups run on this thread and close channels, which need mu_
  // in forget.
  if (cancel) cancel();
}

PageContext PageBridge::pageContext() const {
  // The three are read under one lock so that they belong to the same page.
  std::lock_guard<std::mutex> lock(mu_);
  return PageContext{pageCtx_, caller_, generation_};
}

namespace {

// Cuts toward zero, 12.9 to 12 and -12.9 to -12; NaN and the infinities give 0. Converting a
// double outside the int64_t range is undefined, so the limits stand just inside 2^63, about
// 9.223e18.
int64_t Truncate(double v) {
  if (!std::isfinite(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

void PageBridge::handleMessage(std::string_view text) {
  // Every message must start with the secret; others are dropped without an answer.
  if (text.size() < secret_.size() || text.substr(0, secret_.size()) != secret_) return;
  std::string_view rest = text.substr(secret_.size());
  if (isCall(rest)) {
    auto host = host_.lock();
    if (!host) return;
    // Page and trust are captured now, since a navigation may come before the work runs and the
    // call belongs to the page that sent it. The text is copied because rest is only a view.
    host->go([self = shared_from_this(), page = pageContext(), body = std::string(rest), trusted = trusted()] {
      self->handleCall(page, body, trusted);
    });
    return;
  }
  auto decoded = decodeControl(rest);
  if (!decoded) return;
  const Control& c = *decoded;
  auto host = host_.lock();
  if (!host) return;
  if (c.t == "drag") {
    host->startDrag();
  } else if (c.t == "dblclick") {
    host->titleBarDoubleClicked();
  } else if (c.t == "drop") {
    auto paths = host->droppedFiles();
    // The page supplies only the position; the paths come from the host.
    if (!paths.empty()) host->filesDropped(std::move(paths), Truncate(c.x), Truncate(c.y));
  } else if (c.t == "escape") {
    host->escape();
  } else if (c.t == "chan-ack") {
    if (auto ch = findChannel(c.c, c.k)) ch->ack(c.n);
  } else if (c.t == "chan-close") {
    pageClosedChannel(c.c, c.k);
  } else if (c.t == "dom-ready") {
    {
      std::lock_guard<std::mutex> lock(outMu_);
      // Set before the two sends below, whose events would otherwise be held. The held ones go
      // into the queue ahead of them, in their old order.
      domReady_ = true;
      for (auto& m : held_) outbox_.push_back(std::move(m));
      held_.clear();
    }
    sendTitleBar();
    sendLocale();
    flush();
    host->fireDOMReady();
    // Once per bridge, not per page: a reload fires DOM-ready again but not this.
    if (!readyShow_) {
      readyShow_ = true;
      host->fireReadyToShow();
    }
  }
}

void PageBridge::enqueue(bool hold, message m) {
  auto host = host_.lock();
  if (!host || host->showsContent()) return;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(outMu_);
    // Replies and channel values pass hold as false and do not wait for dom-ready; events do.
    if (!hold || domReady_) {
      outbox_.push_back(std::move(m));
      // One flush serves all that gathers before it runs: three messages in a row make one post
      // and one script.
      if (!flushing_) {
        flushing_ = true;
        post = true;
      }
    } else {
      // When full, the oldest event gives way to the newest.
      if (held_.size() >= kMaxHeld) held_.pop_front();
      held_.push_back(std::move(m));
    }
  }
  if (post) {
    std::weak_ptr<PageBridge> weak = weak_from_this();
    if (!host->post([weak] {
          if (auto self = weak.lock()) self->flush();
        })) {
      std::lock_guard<std::mutex> lock(outMu_);
      // The post was refused. Left set, the flag would keep later messages from posting a flush;
      // the message itself stays queued for the next one.
      flushing_ = false;
    }
  }
}

void PageBridge::flush() {
  std::vector<message> batch;
  {
    std::lock_guard<std::mutex> lock(outMu_);
    batch.swap(outbox_);
    // Cleared under the same lock as the swap, so a message queued from here on posts its own
    // flush.
    flushing_ = false;
  }
  if (batch.empty()) return;
  if (auto host = host_.lock()) host->eval(deliveryScript(batch));
}

void PageBridge::sendEvent(std::string_view name, const ValueWriter& payload) {
  auto m = encodeEvent(name, payload);
  if (!m) {
    base::Log(m.Err().Text());
    return;
  }
  enqueue(true, std::move(*m));
}

void PageBridge::sendTitleBar() {
  auto host = host_.lock();
  if (!host) return;
  auto bar = host->hiddenTitleBar();
  if (!bar) return;
  TitleBar payload = titleBarOf(bar->height, bar->left, bar->right, bar->zoom);
  sendEvent("kivo:title-bar", JSONOf(payload));
}

void PageBridge::sendLocale() {
  auto host = host_.lock();
  if (!host) return;
  auto locale = host->pageLocale();
  if (!locale) return;
  sendEvent("kivo:locale", JSONOf(*locale));
}

// ---- Channels ----

std::shared_ptr<channel> PageBridge::newChannel(const PageContext& page, base::Context ctx,
                                                base::CancelFunc cancel, int64_t id, std::string key) {
  auto ch = std::make_shared<channel>(shared_from_this(), id, std::move(key), std::move(ctx),
                                      std::move(cancel));
  bool closeNow = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (pageCancel_ == nullptr || page.generation != generation_) {
      ch->closed_ = true;  // the page has changed: born closed, never registered
    } else {
      channels_[id] = ch;
      auto early = closedEarly_.find(id);
      // Calls run apart from the page's messages, so the close can arrive before the channel
      // exists. The token must match as well as the id.
      if (early != closedEarly_.end() && early->second == ch->token()) {
        closedEarly_.erase(early);
        closeNow = true;
      }
    }
  }
  std::weak_ptr<channel> weak = ch;
  // The callback holds the channel weakly; a strong reference would form a cycle through stop_.
  base::Wakeup stop = ch->context().AddWakeup([weak] {
    if (auto c = weak.lock()) c->close(channel::kCallEnded);
  });
  {
    std::lock_guard<std::mutex> lock(ch->mu_);
    // The channel may have closed since it was registered. Its close has then already taken stop_,
    // so the wake-up stays here and is reset below, outside the lock.
    if (!ch->closed_) {
      ch->stop_ = std::move(stop);
      stop = base::Wakeup();
    }
  }
  stop.Reset();
  if (closeNow) ch->close(channel::kPageClosed);
  return ch;
}

std::shared_ptr<channel> PageBridge::findChannel(int64_t id, std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = channels_.find(id);
  if (it == channels_.end() || it->second->token() != key) return nullptr;
  return it->second;
}

void PageBridge::pageClosedChannel(int64_t id, std::string_view key) {
  std::shared_ptr<channel> ch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = channels_.find(id);
    if (it != channels_.end()) {
      // A known id with the wrong key is ignored and not noted as an early close.
      if (it->second->token() == key) ch = it->second;
    } else if (closedEarly_.size() < kMaxClosedEarly) {
      closedEarly_.emplace(id, std::string(key));
    }
  }
  if (ch) ch->close(channel::kPageClosed);
}

void PageBridge::forget(const channel* ch) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = channels_.find(ch->id());
  // Compared by address, since the id may by now belong to a newer channel.
  if (it != channels_.end() && it->second.get() == ch) channels_.erase(it);
}

// ---- Calls ----

void PageBridge::handleCall(PageContext page, std::string text, bool trusted) {
  auto host = host_.lock();
  if (!host) return;
  auto call = decodeCall(text);
  if (!call) {
    // Without a decoded call there is no ID to reply to, so it is only logged.
    base::Logf("kivo: malformed call from window {}: {}", host->id(), call.Err().Text());
    return;
  }
  Outcome out;
  if (!trusted) {
    out.err = base::Error(
        "kivo: this page may not call the application's methods; list its origin in "
        "PageOptions.TrustedOrigins to allow it");
  } else if (auto m = lookupMethod(call->M)) {
    out = m->call(*this, page, call->K, call->A);
  } else {
    out.err = host->notBound(call->M);
  }
  // Refused and unknown calls are answered too, so the page is not left waiting.
  enqueue(false, encodeReply(call->ID, call->K, out.value, out.err));
}

}  // namespace kivo::bridge
