// Listener lists and the event records that cross them. Everything the framework reports to
// the program goes through a list of callbacks held by the object that raises the event; a
// firing runs over a copy taken under the list's lock, so callbacks run outside it and may add
// or remove listeners (of the same list too), which takes effect at the next firing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace kivo {

class Window;

// Removes one registration; calling it again, or after a once-listener fired, does nothing.
using Remover = std::function<void()>;

template <class F>
class listeners {
 public:
  listeners() : state_(std::make_shared<State>()) {}
  listeners(const listeners&) = delete;
  listeners& operator=(const listeners&) = delete;

  Remover add(F fn, bool once = false) {
    uint64_t id;
    {
      std::lock_guard<std::mutex> lock(state_->mu);
      id = ++state_->next;
      state_->list.push_back(listener{id, std::move(fn), once});
    }
    // The remover must not keep the list alive, nor reach a list that is gone.
    std::weak_ptr<State> weak = state_;
    return [weak, id] {
      if (auto s = weak.lock()) remove(*s, id);
    };
  }

  void remove(uint64_t id) { remove(*state_, id); }

  // The callbacks of one firing, in registration order; once-listeners are dropped from the
  // list as they are picked up, before they run.
  std::vector<F> snapshot() {
    std::lock_guard<std::mutex> lock(state_->mu);
    std::vector<F> out;
    if (state_->list.empty()) return out;
    out.reserve(state_->list.size());
    std::vector<listener> keep;
    for (auto& l : state_->list) {
      out.push_back(l.fn);
      if (!l.once) keep.push_back(std::move(l));
    }
    state_->list = std::move(keep);
    return out;
  }

  size_t len() const {
    std::lock_guard<std::mutex> lock(state_->mu);
    return state_->list.size();
  }

  // Drops every registration (the framework's reset between test runs).
  void clear() {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->list.clear();
  }

 private:
  struct listener {
    uint64_t id;
    F fn;
    bool once;
  };
  struct State {
    std::mutex mu;
    uint64_t next = 0;
    std::vector<listener> list;
  };
  static void remove(State& s, uint64_t id) {
    std::lock_guard<std::mutex> lock(s.mu);
    for (auto it = s.list.begin(); it != s.list.end(); ++it) {
      if (it->id == id) {
        s.list.erase(it);
        return;
      }
    }
  }

  std::shared_ptr<State> state_;
};

// Runs every listener of a list without arguments, on the calling thread.
inline void fire(listeners<std::function<void()>>& list) {
  for (auto& fn : list.snapshot()) fn();
}

// Runs every listener of a list with one argument.
template <class A>
void fire1(listeners<std::function<void(A)>>& list, std::type_identity_t<A> value) {
  for (auto& fn : list.snapshot()) fn(value);
}

// ---- Event records ----

// Embedded first in every event a listener can prevent; the raiser reads it after all
// listeners ran, so any one of them can prevent and later ones still run.
struct Preventable {
  void PreventDefault() { prevented = true; }
  bool DefaultPrevented() const { return prevented; }

 private:
  bool prevented = false;
};

// A window is about to close; preventing keeps it open.
struct CloseEvent : Preventable {
  std::shared_ptr<kivo::Window> Window;
};

// The quit sequence is under way; preventing stops it.
struct QuitEvent : Preventable {};

// A main-frame navigation; preventing cancels it.
struct NavigateEvent : Preventable {
  std::string URL;
  bool UserInitiated = false;
};

// The page's title changed; preventing keeps the window's own title.
struct TitleEvent : Preventable {
  std::string Title;
};

// A download starts; preventing cancels it, and a listener may change Path.
struct DownloadEvent : Preventable {
  std::string URL, SuggestedName, Path;
};

// Files dropped on a window, at window coordinates.
struct FileDropEvent {
  std::vector<std::string> Paths;
  int64_t X = 0, Y = 0;
  static const base::json::Table<FileDropEvent>& JSONFields();
};

// A page failed to load. Err() renders "kivo: failed to load %s: %s (%d)".
struct LoadError {
  std::string URL;
  int64_t Code = 0;
  std::string Description;
  base::Error Err() const;
};

// A finished download; Err is absent on success.
struct Download {
  std::string URL, Path;
  std::optional<base::Error> Err;
};

struct NetworkStatus {
  bool Online = false;
  bool Metered = false;
  static const base::json::Table<NetworkStatus>& JSONFields();
};

using Listener = std::function<void()>;
template <class A>
using Listener1 = std::function<void(A)>;

}  // namespace kivo
