// Presenting CPU pixels through DirectComposition: the policy, apart from the device. Windows
// without a redirection bitmap show only composed content, so their frames (and caption
// buttons) go through one process-wide composition device. This file holds what decides when a
// device is made, how each window's presenter draws on it, and how failures back off and
// recover (one timer on the application window, set to the earliest pending retry); the device
// itself (DirectComposition over Direct3D 11) is behind CompositionDevice, implemented in
// composition_windows.cpp, so that the policy is the same, and tested, everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.h"

namespace kivo::windows {

using Clock = std::chrono::steady_clock;

// The delay after n earlier failures: 1 s doubled per failure up to 32 s, then 60 s.
Clock::duration backOff(int64_t failures);

// What one window's presenter holds on a device: a target bound to the window with its visual,
// and the composition surface the pixels go into.
class CompositionTarget {
 public:
  virtual ~CompositionTarget() = default;
  // Makes the composition surface of w × h pixels (B, G, R, A, premultiplied) the visual's
  // content, replacing the previous one.
  virtual base::Status Resize(int32_t w, int32_t h) = 0;
  // Copies w × h tightly packed pixels into the whole surface (they match its size).
  virtual base::Status Upload(const uint32_t* pixels, int32_t w, int32_t h) = 0;
};

// The process's composition device.
class CompositionDevice {
 public:
  virtual ~CompositionDevice() = default;
  // The device draws without a GPU.
  virtual bool Software() const = 0;
  // The device is lost (its state check fails or says invalid).
  virtual bool Lost() = 0;
  // A target with its visual for window `hwnd`.
  virtual base::Result<std::unique_ptr<CompositionTarget>> Bind(uintptr_t hwnd) = 0;
  virtual base::Status Commit() = 0;
  // The event its removal watcher waits on, 0 without a watcher.
  virtual uintptr_t RemovedEvent() const = 0;
};

// What the policy asks of the system: a device, the recompose timer, a repaint of what a
// presenter shows, the time and the log.
struct CompositionHost {
  std::function<base::Result<std::shared_ptr<CompositionDevice>>()> NewDevice;
  // Sets the recompose timer (replacing a pending one) to fire after `delay`.
  std::function<void(std::chrono::milliseconds delay)> SetTimer;
  std::function<void()> KillTimer;
  std::function<Clock::time_point()> Now;
  std::function<void(const std::string&)> Log;
};

class Composer;

// One window's presenter: pixels reused between frames and the objects on the device.
class Compositor {
 public:
  Compositor(Composer* composer, uintptr_t hwnd, std::function<void()> repaint);
  ~Compositor();
  Compositor(const Compositor&) = delete;
  Compositor& operator=(const Compositor&) = delete;

  // The pixel buffer the caller fills: at least w × h words, grown only when smaller.
  std::vector<uint32_t>& Pixels(size_t count);
  // Presents w × h pixels of the buffer; failures are absorbed (logged, retried later).
  void Show(const uint32_t* pixels, size_t count, int32_t w, int32_t h);
  // Releases the objects on the device; the buffer and the failure count stay.
  void Free();

  bool Empty() const { return !target_; }
  uintptr_t Hwnd() const { return hwnd_; }
  int32_t Width() const { return w_; }
  int32_t Height() const { return h_; }
  int64_t Fails() const { return fails_; }

 private:
  friend class Composer;
  base::Status draw(const std::shared_ptr<CompositionDevice>& k, const uint32_t* pixels,
                    int32_t w, int32_t h);

  Composer* composer_;
  uintptr_t hwnd_;
  std::function<void()> repaint_;
  std::shared_ptr<CompositionDevice> dev_;
  std::unique_ptr<CompositionTarget> target_;
  bool surface_ = false;
  int32_t w_ = 0, h_ = 0;
  std::vector<uint32_t> px_;
  Clock::time_point retry_{};
  int64_t fails_ = 0;
};

// The process-wide device state and the recompose timer.
class Composer {
 public:
  explicit Composer(CompositionHost host) : host_(std::move(host)) {}

  // The current device, made on demand unless a retry is pending; none on failure.
  std::shared_ptr<CompositionDevice> Device();
  // Drops every presenter's objects and the device, and schedules the rebuild.
  void Lose(const base::Error& err);
  // The removal watcher signalled `event`.
  void DeviceRemoved(uintptr_t event);
  // The recompose timer fired.
  void Recompose();
  // Sets the timer for `t` unless a pending one fires no later.
  void ComposeLater(Clock::time_point t);

  int64_t Fails() const { return fails_; }
  std::optional<Clock::time_point> ComposeAt() const { return composeAt_; }

 private:
  friend class Compositor;
  CompositionHost host_;
  std::shared_ptr<CompositionDevice> comp_;
  Clock::time_point retry_{};
  std::optional<Clock::time_point> composeAt_;
  int64_t fails_ = 0;
  std::vector<Compositor*> presenters_;
};

}  // namespace kivo::windows
