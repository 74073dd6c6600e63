// The editing record behind every text input, text area and selectable text: the text, the
// selection (logical and visual), the input-method composition, the grouped undo history,
// the queue of edit events, and the geometry the navigation reads (a single-line layout or
// a text area's paragraph layouts).
//
// Event handlers never edit: they queue an editEvent and ask for a frame; the queue is
// processed when the field is built in the next pass, so every change of text, selection and
// history happens at one point of the frame. Positions are code points. Main thread only.
//
// Files: editor.cpp (edits, the queue), editor_history.cpp (undo, redo, program text),
// editor_selection.cpp (selection and geometry queries), editor_navigation.cpp (keys,
// commands, pointer), textbuffer_input.cpp (the exchange with a shared TextBuffer).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/internal/text/layout.h"
#include "kivo/ui/keys.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/richtext.h"
#include "kivo/ui/text_buffer.h"
#include "kivo/ui/textarea.h"
#include "kivo/ui/textbuffer.h"
#include "kivo/ui/textinput.h"

namespace kivo::ui {

struct editor;
class widgetTextInput;

// What the editor needs of the UI engine while it handles keys, commands and a pointer
// drag. The engine implements it over the build context and the element's state.
class editHost {
 public:
  virtual ~editHost() = default;
  // The host's clipboard text (empty when there is none).
  virtual std::string readClipboard() = 0;
  virtual void writeClipboard(const std::string& text) = 0;
  // The current key or command was used: the engine runs another build pass.
  virtual void consume() = 0;
  // Enter in a single-line field: the element is marked submitted with the modifiers.
  virtual void submit(Modifiers mods) = 0;
  // The element's height, for page moves.
  virtual float height() = 0;
  // Whether the element's state is pressed; if so, the pointer in its local coordinates.
  virtual bool pointer(float& x, float& y) = 0;
};

struct editorSelection {
  int64_t caret = 0;   // the moving end
  int64_t anchor = 0;  // the fixed end
  text::Affinity caretAffinity = text::Downstream;
  text::Affinity anchorAffinity = text::Downstream;
  // The selection is `selected` (screen ranges between the ends in bidirectional text)
  // instead of caret..anchor.
  bool visualSelection = false;
  std::vector<text::Range> selected;  // in order of position, not overlapping
};

enum editKind : uint8_t {
  editKey = 0,
  editText = 1,     // committed text to insert
  editCompose = 2,  // the composition string and the caret inside it
  editCommand = 3,  // "cut", "copy", "paste", "pasteAndMatchStyle", "delete", "selectAll", "undo", "redo"
};

struct editEvent {
  editKind kind = editKey;
  Modifiers mods = 0;
  ui::Key key = KeyUnknown;
  std::string text;
  int64_t caret = 0;
  // The selection moves to anchor `from`, caret `to` before the event is handled.
  bool replace = false;
  int64_t from = 0, to = 0;
};

// One replacement inside an undo step. Its place is a byte offset: in text that holds broken
// UTF-8 an edit can join the bytes on either side of it into one code point, which shifts the
// code points around it, while the bytes before it stay where they were.
struct change {
  int64_t at = 0;  // byte offset in the text before the change
  std::string removed;
  std::string inserted;
  bool app = false;  // a whole-text replacement made by the program (setText)
};

struct undoStep {
  std::vector<change> changes;
  int64_t caret = 0, anchor = 0;            // selection when the step began
  int64_t caretAfter = 0, anchorAfter = 0;  // after its last change
  editorSelection selectionBefore, selectionAfter;

  // The text as it was before the step, given the text after it.
  std::string before(std::string_view after) const;
};

// A key offered to a field's onTextKey hook. It stays usable while the hook runs for it.
struct TextKey {
  ui::Key Key = KeyUnknown;
  Modifiers Mods = 0;
  editor* ed = nullptr;
  uint64_t seq = 0;

  // Whether this is still the key being handled.
  bool valid() const;
  std::string Text() const;
  // Replaces the whole text as one undoable user edit (nothing when no longer valid).
  void SetText(std::string_view text) const;
};

// Steps kept in each history list.
inline constexpr size_t kUndoLimit = 200;
// Typing with pauses shorter than this stays in one undo step.
inline constexpr Duration kTypingPause = std::chrono::seconds(1);

struct editor : editorSelection {
  editor();
  ~editor();
  editor(const editor&) = delete;
  editor& operator=(const editor&) = delete;

  ui::buffer buf;
  ui::graphemes graphemes;

  // ---- Composition ----
  std::string compose;  // uncommitted input-method text, shown at the caret
  int64_t composeCaret = 0;  // code points into compose
  UnitRange composeSelected;  // highlighted part of compose, UTF-16 units within it
  bool compositionActive = false;

  // ---- Shared document ----
  std::shared_ptr<TextBuffer> document;
  TextSnapshot published;  // the snapshot last loaded or written
  bool bufferDirty = false;
  TextSnapshot nativeBufferBefore;

  std::vector<editEvent> queue;

  // ---- Binding of a text field (textinput.cpp, value_input.cpp, text_input_client.cpp) ----
  std::string* value = nullptr;  // the caller's string, replaced on every build
  std::shared_ptr<widgetTextInput> client;  // the field's input-method client
  bool nativeDirty = false;  // a platform edit waits to be written to *value
  std::string nativeValue;   // *value as it was before that edit
  // Selectable static text: the text the editor was last loaded from.
  std::string source;
  bool sourceLoaded = false;

  // ---- Options of the build ----
  bool multiline = false;
  bool readOnly = false;  // selection, copy and select-all still work
  bool password = false;  // copy and cut refused
  std::function<bool(const std::string&)> onPaste;  // true: the paste was handled
  std::function<bool(const TextKey&)> onTextKey;    // true: the key was handled
  bool keying = false;  // onTextKey is running
  uint64_t keySeq = 0;
  bool leaveEmptyBackspace = false;
  std::array<int, 2> lines{};  // minimum and maximum visible lines of a text area
  editorOptions shown;  // the options that were in force at the end of the previous build
  std::string placeholder;  // shown while the field is empty
  std::vector<TextRange> ranges;  // styled ranges of this build
  bool apart = true;  // ranges are sorted and do not overlap
  rangeMerge merge;

  // ---- Geometry ----
  // The single-line layout of the display text (composition inserted at the caret).
  std::shared_ptr<const text::Layout> layout;
  uint64_t layoutVersion = 0, layoutGeneration = 0;  // buffer version and text-system generation
  std::string layoutCompose;  // the composition and password flag the layout was made with
  bool layoutPassword = false;
  std::unique_ptr<ui::area> area;  // text areas only
  float scrollX = 0;
  float originX = 0, originY = 0;  // the text's origin in the element's coordinates
  float contentW = 0;  // the content width of the last layout

  // ---- Navigation ----
  float desiredX = 0;  // remembered x of vertical moves
  bool hasDesired = false;

  // ---- History ----
  std::vector<undoStep> undo, redo;
  Time lastEdit{};
  bool coalesce = false;  // the newest step still accepts typing

  // ---- Pointer ----
  bool dragging = false;
  int dragUnit = 1;  // 1 characters, 2 words, 3 lines or all
  std::array<int64_t, 2> dragStart{};  // anchor and caret after the press
  Modifiers pressMods = 0;

  // ---- Seams to the layers above ----
  // The span key of the field's styled ranges over a..b; plain text when unset.
  std::function<std::string(int64_t a, int64_t b)> spanKey;
  // Tells the platform's input method that the text changed (set by the input bridge).
  std::function<void()> publish;
  // The clock of the undo grouping; the steady clock when unset.
  std::function<Time()> clock;

  // ---- Edits (editor.cpp) ----
  std::string String() const { return buf.string(); }
  // The one primitive that changes the text; records nothing.
  void edit(int64_t a, int64_t b, std::string_view text);
  // Bytes [from, to) replaced by the text, through edit: the code points that hold the two
  // ends are replaced whole, keeping their bytes outside the range (an earlier edit may have
  // joined broken bytes on either side of an end into one code point).
  void editBytes(int64_t from, int64_t to, std::string_view text);
  // A recorded edit of one range; the caret ends after the text (after the code point its
  // last byte ended up in, should it have joined what follows).
  void replace(int64_t a, int64_t b, std::string_view text);
  void replaceBytes(int64_t from, int64_t to, std::string_view text);
  // The selection replaced by the text (typing, pasting, committed input).
  void insert(std::string_view text);
  void deleteRange(int64_t a, int64_t b);
  void commitCompose();
  // Handles the queued events.
  void process(editHost& host);
  // The text of the build's display: the composition at the caret; bullets for a password.
  std::string displayText() const;

  // ---- History (editor_history.cpp) ----
  void setText(std::string_view text);
  // setText of the text with tail added at its end, counting only the tail where it can.
  void appendText(std::string_view tail);
  // setText of a text whose first `same` bytes are the current text's, reading only what comes
  // after them where it can: a streamed text whose last characters read otherwise now.
  void setTextFrom(size_t same, std::string_view text);
  void record(bool typing);
  void takeBack(bool redo);

  // ---- Selection and geometry (editor_selection.cpp) ----
  void move(int64_t pos, bool extend);
  void movePosition(int64_t pos, text::Affinity affinity, bool extend);
  std::pair<int64_t, int64_t> selection() const;
  std::vector<text::Range> selectedRanges() const;
  std::string selectedText() const;
  void selectAll();
  std::pair<int64_t, int64_t> lineEdges(int64_t pos);
  std::vector<text::Range> visualRanges();
  text::CaretPosition visualNext(int dir);
  text::CaretPosition collapseVisual(int dir);
  bool caretParagraphRTL();
  text::CaretPosition hitPosition(float x, float y);
  float lineHeight() const;
  // Text positions to positions of the single-line layout (which holds the composition).
  int64_t toDisplay(int64_t pos) const;
  int64_t fromDisplay(int64_t pos) const;

  // ---- Keys, commands, pointer (editor_navigation.cpp) ----
  bool wants(Modifiers mods, ui::Key key) const;
  void key(editHost& host, ui::Key key, Modifiers mods);
  void command(editHost& host, std::string_view name);
  bool textKey(Modifiers mods, ui::Key key);
  void press(int clicks, int button, float x, float y);
  void drag(float x, float y);
  void vertical(int64_t lines, bool extend);

  // ---- Styled ranges (textinput.cpp) ----
  // Saves the build's options as shown and clears them for the next build's modifiers.
  void rebuild();
  // Makes ranges sorted and non-overlapping: where ranges overlap, the one given last decides
  // the colour among those that set one, and independently the weight.
  void sortRanges();
  // The span key (for shaping) and the colour spans (for painting; none when no range sets a
  // colour) of the text positions a..b. The spans stay valid until the next call.
  std::pair<std::string, const spanPaint*> rangeSpans(int64_t a, int64_t b);
  std::pair<std::string, const spanPaint*> spansOf(const TextRange* first, const TextRange* last, int64_t a,
                                                   int64_t b);

  // ---- Shared document (textbuffer_input.cpp) ----
  // Binds the field to a document and loads its current text (none: unbinds).
  void bindBuffer(std::shared_ptr<TextBuffer> doc);
  void loadBuffer(const TextSnapshot& snapshot);
  void syncBuffer();
  // Hands the edited rope to the document; reloads when another writer got there first.
  void publishBuffer();

 private:
  Time now() const;
  void revealCaret();
  void keepWithinText();
  // replace and replaceBytes: a and b are the code points of the two ends (-1: unknown).
  void replaceAt(int64_t from, int64_t to, std::string_view text, int64_t a, int64_t b);
  // Storage of the spans rangeSpans hands out.
  std::vector<text::Span> spanStyles_;
  std::vector<Span> spanColors_;
  spanPaint spanPaint_;
  editorSelection& sel() { return *this; }
  const editorSelection& sel() const { return *this; }
};

}  // namespace kivo::ui
