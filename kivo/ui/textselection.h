// Selectable static text: the engine's one selection across the text elements of a selectable
// box (its scope), and the pieces of it that views read back. Each text of a scope carries a
// read-only editor that mirrors its text and receives its share of the selection every frame,
// so that painting and the editor's word and line logic serve static text too.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kivo::ui {

// A position in one text element: its ID and a code-point offset in its text.
struct textPoint {
  uint64_t id = 0;
  int64_t at = 0;
  bool operator==(const textPoint&) const = default;
};

// The engine's static-text selection; scope 0 means none.
struct textSelection {
  uint64_t scope = 0;  // the selectable box that owns the selection
  textPoint anchor;    // fixed end
  textPoint caret;     // moving end
  std::array<textPoint, 2> start{};  // the word or line the drag began with
  int unit = 0;        // 1 characters, 2 words, 3 lines
  bool dragging = false;
  float desiredX = 0;  // window x kept for repeated vertical moves
  bool hasDesired = false;
};

// The ends of a selection in tree order.
struct textBounds {
  textPoint start, end;
  bool nonEmpty = false;
};

// One text element's share of a selection.
struct SelectedText {
  uint64_t ID = 0;
  std::string Text;  // the element's whole text
  int64_t Start = 0, End = 0;  // code points of the selected part
  bool operator==(const SelectedText&) const = default;
};

struct engine;
// Plugs static-text selection into the engine's layout and text painting.
void installSelectableHooks(engine& e);

}  // namespace kivo::ui
