// Streaming channels: a page passes a channel object to a call, and the host function sends
// values through it while the call runs. This is the host's record of one such channel and
// the typed sending side that bound functions receive.
//
// Flow control counts values: every 32nd value asks the page to acknowledge it once consumed,
// and a sender waits while 64 or more values are unacknowledged, until the page catches up,
// the channel closes or the call's context ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "kivo/internal/bridge/json.h"
#include "kivo/internal/bridge/protocol.h"

namespace kivo::bridge {

class PageBridge;

// "kivo: channel closed": a send after either side closed the channel.
extern const base::Error ErrChannelClosed;

inline constexpr int64_t kChannelWindow = 64;
inline constexpr int64_t kChannelAskEvery = 32;

class channel : public std::enable_shared_from_this<channel> {
 public:
  enum Mode { kHostEnded = 0, kPageClosed = 1, kCallEnded = 2 };

  channel(std::shared_ptr<PageBridge> w, int64_t id, std::string token, base::Context ctx,
          base::CancelFunc cancel);

  int64_t id() const { return id_; }
  const std::string& token() const { return token_; }
  const base::Context& context() const { return ctx_; }
  bool closed() const;

  // Sends one value, waiting while too many are unacknowledged.
  base::Status send(const ValueWriter& value);
  // The page consumed values up to sequence number n.
  void ack(int64_t n);
  // Once per channel; later calls do nothing (but mode 1 always cancels the call first).
  void close(Mode mode);

 private:
  friend class PageBridge;
  struct channelAsk {
    int64_t seq, sent;
  };

  const std::shared_ptr<PageBridge> w_;
  const int64_t id_;
  const std::string token_;
  const base::Context ctx_;
  const base::CancelFunc cancel_;
  std::string head_, ackHead_;

  mutable std::mutex mu_;
  std::condition_variable cond_;
  bool closed_ = false;
  base::Wakeup stop_;
  int64_t seq_ = 0, sent_ = 0, taken_ = 0, asked_ = 0;
  std::deque<channelAsk> asks_;
};

// The sending side of a channel, as a bound function receives it: declare a parameter of
// type Channel<T> (by value or reference) and the page passes a channel object there.
template <class T>
class Channel {
 public:
  static constexpr bool kChannelParam = true;
  using value_type = T;

  // Sends a value to the page. Fails with ErrChannelClosed once the page or the host closed
  // the channel, with the context's error when the call ends, or with the encoding error.
  base::Status Send(const T& value) {
    if (!ch_) return ErrChannelClosed;
    return ch_->send(JSONOf(value));
  }
  // Ends the channel: the page receives its end marker.
  void Close() {
    if (ch_) ch_->close(channel::kHostEnded);
  }
  bool Closed() const { return !ch_ || ch_->closed(); }
  // The call's context: it ends when the page closes the channel or goes away.
  base::Context Context() const { return ch_ ? ch_->context() : base::Context(); }

  void init(std::shared_ptr<channel> ch) { ch_ = std::move(ch); }

 private:
  std::shared_ptr<channel> ch_;
};

}  // namespace kivo::bridge
