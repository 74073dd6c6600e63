// In-window navigation: locations written as URL paths with an optional query, kept in a
// history of at most 100 entries. Each entry records which levels of the page tree it shares
// with the entry it came from, so that a route view can keep shared layouts alive.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "kivo/ui/motion.h"

namespace kivo::ui {

struct engine;

struct routeEntry {
  std::string loc;                // cleaned path, plus "?" and the raw query when there is one
  std::vector<uint64_t> pages;    // per nesting level: the identity of the page shown
  std::vector<int64_t> layouts;   // per level: how many leading path segments it is bound to
  std::string title;
  uint64_t focus = 0;  // the element to focus when the entry is shown again
};

struct Router {
  uint8_t Transition = 0;
  const ui::Animation* Animation = nullptr;
  std::vector<std::shared_ptr<routeEntry>> entries;
  int64_t at = 0;
  int64_t base = 0;  // entries dropped from the front so far
  uint64_t pages = 0;
  engine* rt = nullptr;

  // Navigates to `to`, resolved against the current location; invalid or unchanged targets
  // do nothing.
  void Push(std::string_view to);
  // (location, path, ok) of a link target resolved against the current location.
  std::tuple<std::string, std::string, bool> resolve(std::string_view to) const;
  // After the history changed: another pass inside a frame, else a frame.
  void changed();
};

// The levels of `from` that stay with a move to path: (pages, layouts).
std::pair<std::vector<uint64_t>, std::vector<int64_t>> shared(const routeEntry& from, std::string_view path);
// s is a URL reference with no scheme, no host and no opaque part.
bool isPath(std::string_view s);
// p without leading and trailing "/", split at "/"; nothing for an empty result.
std::vector<std::string> pathParts(std::string_view p);

}  // namespace kivo::ui
