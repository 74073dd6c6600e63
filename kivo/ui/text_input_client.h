// The framework's side of the platform's input-method protocol, in two layers.
//
// textInputAdapter is the platform TextInputClient that the engine hands to its host for the
// focused element. It holds only the engine (weakly) and the element ID, checks on every call
// that the element is still the live text target, forwards the call to the element's own
// TextInputClient, and after a change asks for a frame and refreshes the text-input state.
//
// widgetTextInput is the TextInputClient of the stock text fields. It answers in the offsets
// of a virtual text: the editor's text with the open composition inserted at the caret (the
// composition stays outside the buffer until it is committed). It applies commits and
// compositions to the editor and publishes every change to the field's bound string or shared
// document.
//
// Offsets at this boundary are UTF-16 units; inside the editor they are code points. All
// calls arrive on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/internal/platform/surface.h"
#include "kivo/internal/text/layout.h"

namespace kivo::ui {

struct engine;
struct engineRef;
struct editor;

// The box of a range in the element's own coordinates (origin at its top-left), the range
// actually measured, and whether the box lies inside the element.
struct TextBounds {
  platform::TextRange Range;
  bool Visible = false;
  float X = 0, Y = 0, W = 0, H = 0;
};

// A text element that answers the input method itself. Ranges are UTF-16 units of the
// element's whole text.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  virtual TextBounds BoundsForRange(platform::TextRange r) = 0;
  // Declared for completeness; the platform's input-method code never asks it.
  virtual int64_t IndexForPoint(float x, float y) = 0;
  // The composition's range, when one is open.
  virtual std::pair<platform::TextRange, bool> MarkedRange() = 0;
  // Commits text in place of the range (none: the composition or the selection).
  virtual void ReplaceText(const platform::TextRange* replace, std::string_view text) = 0;
  // The selection and whether the caret is at its start.
  virtual std::pair<platform::TextRange, bool> Selection() = 0;
  // Shows a composition in place of the range (none: the open composition or the
  // selection); selected is a range within the composition text.
  virtual void SetMarkedText(const platform::TextRange* replace, std::string_view text, platform::TextRange selected) = 0;
  // The text of a range and the range it really covers.
  virtual std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) = 0;
  // Commits the open composition as it stands.
  virtual void UnmarkText() = 0;
};

// The client of a stock text field.
class widgetTextInput final : public TextInputClient {
 public:
  widgetTextInput(editor* e, engine* r, uint64_t element) : ed(e), rt(r), id(element) {}

  TextBounds BoundsForRange(platform::TextRange r) override;
  int64_t IndexForPoint(float x, float y) override;
  std::pair<platform::TextRange, bool> MarkedRange() override;
  void ReplaceText(const platform::TextRange* replace, std::string_view text) override;
  std::pair<platform::TextRange, bool> Selection() override;
  void SetMarkedText(const platform::TextRange* replace, std::string_view text, platform::TextRange selected) override;
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange r) override;
  void UnmarkText() override;

  // Brings the editor up to date before any question or change: the shared document's
  // newest text, then the edit events still queued for the next build.
  void prepare();
  // Hands the editor's text to the bound string (at the next build) or to the document.
  void publish();
  // A UTF-16 offset of the virtual text to a virtual code-point position, and back.
  int64_t virtualRune(int64_t o);
  int64_t virtualUnits(int64_t p);
  // The single-line layout, re-shaped first when it no longer matches the editor.
  std::shared_ptr<const text::Layout> layout();

  editor* ed = nullptr;
  engine* rt = nullptr;
  uint64_t id = 0;
  bool processing = false;  // a flush of queued edit events is under way

 private:
  // The element's state still owns this client's editor.
  bool owned() const;
};

// The platform client the engine hands to its host for one element.
class textInputAdapter final : public platform::TextInputClient {
 public:
  textInputAdapter(std::shared_ptr<engineRef> owner, uint64_t element) : owner_(std::move(owner)), id(element) {}

  platform::MeasuredRange BoundsForRange(platform::TextRange range) override;
  std::optional<platform::TextRange> MarkedRange() override;
  void ReplaceText(const platform::TextRange* range, std::string_view text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(const platform::TextRange* range, std::string_view text, platform::TextRange selection) override;
  std::pair<std::string, platform::TextRange> TextForRange(platform::TextRange range) override;
  void UnmarkText() override;

  // After a change: a frame, and the platform's text-input state refreshed.
  void changed();
  // The element stops being the text target: an open composition is committed.
  void release();

 private:
  engine* rt() const;
  // The element's client while the element is the live, focused text target; none otherwise.
  ui::TextInputClient* client();

  std::shared_ptr<engineRef> owner_;

 public:
  const uint64_t id;
};

}  // namespace kivo::ui
