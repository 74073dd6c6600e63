// Text fields: the single-line text input and the multi-line text area built on the editor,
// their styled ranges, and the text-input state the engine hands to its host for the
// platform's input methods.
//
// textInputBase makes the unstyled field and binds its editor to a string the caller owns;
// textInput adds the framework's field look. A single-line field keeps one shaped layout of
// its display text (the composition inserted at the caret, or bullets for a password); a text
// area hands layout and painting to its `area`. Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/ui/element.h"
#include "kivo/ui/style/color.h"

namespace kivo::text {
class System;
}

namespace kivo::ui {

// The text-input state the engine hands to its host: where the caret is and who receives
// composed text.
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

// A styled range of a text field's text (code points, Start <= End). A colour with alpha 0
// and a weight of 0 set nothing.
struct TextRange {
  int64_t Start = 0, End = 0;
  ui::Color Color;
  int64_t Weight = 0;
  bool operator==(const TextRange&) const = default;
};

// A binary max-heap of indices into the given ranges: the range given last is on top.
struct rangeHeap {
  std::vector<int> h;

  void push(int i);
  // Drops the entries that end at or before p; the top entry, if any.
  std::pair<int, bool> top(const std::vector<TextRange>& given, int64_t p);
};

// The scratch lists of sortRanges, kept between calls so that a warm field merges without
// allocating.
struct rangeMerge {
  std::vector<TextRange> given;
  std::vector<int64_t> points;
  std::vector<int> starts;
  rangeHeap all, colors, weights;
};

struct TextKey;

// The options a build gives a field; they live for one build.
struct editorOptions {
  bool readOnly = false;
  bool password = false;
  std::function<bool(const std::string&)> onPaste;
  std::function<bool(const TextKey&)> onTextKey;
};

struct node;
struct context;
struct state;
struct engine;
struct editor;
class Painter;

// The unstyled field bound to *value.
node* textInputBase(context& c, std::string* value, bool multiline);
// The field with the framework's look.
node* textInput(context& c, std::string* value, bool multiline);
// The single-line styled input (this build step is coreTextInput).
node* coreTextInput(context& c, std::string* value);

// Layout and paint of a field's element (the engine's widget hooks).
float inputHeight(node* n, float width);
void layoutInput(node* n, float width, float height);
void paintInput(Painter& p, node* n);
// The caret's box in window coordinates: x, y, width, height.
std::array<float, 4> caretRect(const state* st);
// The single-line layout for the parameters: the editor's own while the parameters and the
// text system's generation are unchanged, else shaped anew and kept.
std::shared_ptr<const text::Layout> shapeInput(text::System& sys, editor& ed, const text::Params& p);
// Plugs the text fields' layout and paint steps into the engine.
void installTextHooks(engine& e);

// The styled single-line text input bound to *value.
Element TextInput(const Context& c, std::string* value);
// The unstyled multi-line text area bound to *value.
Element TextAreaBase(const Context& c, std::string* value);

// Caret blink: the phase, and how long after the last key or change it keeps blinking.
inline constexpr std::chrono::milliseconds kBlinkPhase{530};
inline constexpr std::chrono::seconds kBlinkFor{30};

}  // namespace kivo::ui
