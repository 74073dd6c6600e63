// The text-input state the engine hands to its host for the platform's input methods: where
// the caret is and who receives composed text.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace kivo::ui {

struct textInputState {
  bool Active = false;
  std::array<double, 4> Caret{};  // x, y, w, h in window coordinates
  std::string Text;
  int64_t Start = 0, End = 0;
  std::shared_ptr<void> Client;  // the platform text-input client, when the element has one
  bool NoInputMethod = false;

  bool operator==(const textInputState& o) const = default;
};

// A pop-up menu the engine asks its host to show (the menu code fills it).
struct popupMenuRec {
  std::shared_ptr<void> menu;
};

}  // namespace kivo::ui
