// The surface half of the platform contract: what a window that shows framework-drawn content
// offers the framework's per-window engine (Surface), the one record through which every input
// and lifecycle event of such a window reaches the framework (SurfaceEvent), keys, cursors,
// the text-input records with the small algorithms input methods need, and the accessibility
// tree.
//
// Positions are DIP relative to the surface's client area. Offsets at the text-input boundary
// (TextInputClient, TextRange, the text context) count UTF-16 code units of the client's whole
// text; offsets in surface events, TextInputState and accessibility nodes count code points.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/internal/platform/platform.h"
#include "kivo/transfer/transfer.h"

namespace kivo::platform {

// ---- Event kinds, keys, modifiers, cursors ----

using SurfaceEventKind = uint8_t;
inline constexpr SurfaceEventKind Frame = 0;
inline constexpr SurfaceEventKind Resized = 1;
inline constexpr SurfaceEventKind PointerMove = 2;
inline constexpr SurfaceEventKind PointerDown = 3;
inline constexpr SurfaceEventKind PointerUp = 4;
inline constexpr SurfaceEventKind PointerLeave = 5;
inline constexpr SurfaceEventKind Scroll = 6;
inline constexpr SurfaceEventKind KeyDown = 7;
inline constexpr SurfaceEventKind KeyUp = 8;
inline constexpr SurfaceEventKind ModifiersChanged = 9;
inline constexpr SurfaceEventKind TextInput = 10;
inline constexpr SurfaceEventKind Composition = 11;
inline constexpr SurfaceEventKind Focused = 12;
inline constexpr SurfaceEventKind Blurred = 13;
inline constexpr SurfaceEventKind EditCommand = 14;
inline constexpr SurfaceEventKind FileDragOver = 15;
inline constexpr SurfaceEventKind FileDragLeave = 16;
inline constexpr SurfaceEventKind FileDrop = 17;
inline constexpr SurfaceEventKind AccessibilityOn = 18;
inline constexpr SurfaceEventKind AccessAction = 19;
inline constexpr SurfaceEventKind Unoccluded = 20;
inline constexpr SurfaceEventKind DataDragOver = 21;
inline constexpr SurfaceEventKind DataDragLeave = 22;
inline constexpr SurfaceEventKind DataDrop = 23;
inline constexpr SurfaceEventKind DeviceLost = 24;
inline constexpr SurfaceEventKind WebViewPress = 25;
inline constexpr SurfaceEventKind WebViewTabOut = 26;

// Modifier bits (they differ from the accelerator parser's bits).
using Modifiers = uint8_t;
inline constexpr Modifiers Shift = 1;
inline constexpr Modifiers Ctrl = 2;
inline constexpr Modifiers Alt = 4;
inline constexpr Modifiers Super = 8;

// Logical keys; 0 is no key.
enum Key : uint16_t {
  KeyNone = 0,
  Enter = 1,
  Escape = 2,
  Backspace = 3,
  Tab = 4,
  Space = 5,
  Delete = 6,
  Insert = 7,
  Home = 8,
  End = 9,
  PageUp = 10,
  PageDown = 11,
  Left = 12,
  Right = 13,
  Up = 14,
  Down = 15,
  F1 = 16, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,  // 16..27
  Minus = 28,
  Equal = 29,
  Comma = 30,
  Period = 31,
  Slash = 32,
  Semicolon = 33,
  Quote = 34,
  LeftBracket = 35,
  RightBracket = 36,
  Backslash = 37,
  Backquote = 38,
  ContextMenu = 39,
  Digit0 = 40, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,  // 40..49
  A = 50, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,  // 50..75
  BrowserBack = 76,
  BrowserForward = 77,
};

// The key at the position of a keyboard set-1 scan code on a US layout, or KeyNone. Only keys
// without the extended-key flag are looked up.
Key PhysicalKeyForScanCode(uint32_t scanCode);

// Pointer shapes; values 19 to 21 have no name and show the default arrow.
enum Cursor : uint8_t {
  CursorDefault = 0,
  CursorPointer = 1,
  CursorText = 2,
  CursorMove = 3,
  CursorResizeEW = 4,
  CursorResizeNS = 5,
  CursorResizeNWSE = 6,
  CursorResizeNESW = 7,
  CursorNotAllowed = 8,
  CursorCrosshair = 9,
  CursorGrab = 10,
  CursorGrabbing = 11,
  CursorResizeN = 12,
  CursorResizeE = 13,
  CursorResizeS = 14,
  CursorResizeW = 15,
  CursorColResize = 16,
  CursorRowResize = 17,
  CursorVerticalText = 18,
  CursorNone = 22,  // the pointer is hidden
};

// ---- Accessibility ----

enum AccessRole : uint8_t {
  RoleGroup = 0, RoleText, RoleButton, RoleLink, RoleCheckbox, RoleRadio, RoleSwitch, RoleSlider,
  RoleProgressBar, RoleTextInput, RoleImage, RoleList, RoleScrollArea, RoleDialog, RolePopup,
  RoleTooltip, RoleSelect, RoleTabList, RoleTab, RoleSeparator, RoleStatus, RoleTable, RoleRow,
  RoleCell, RoleColumnHeader, RoleTree, RoleTreeItem, RoleListItem, RoleMenuButton, RoleToolbar,
  RoleRadioGroup, RoleToggleButton, RoleComboBox, RoleDisclosure, RoleMeter, RoleSpinButton,
  RoleValueButton, RoleAlertDialog, RoleMenu, RoleMenuBar, RoleMenuItem, RoleMenuItemCheckbox,
  RoleMenuItemRadio, RoleHeading,  // 43
};

// Whether nodes of the role carry Min, Max, Now and Step.
bool Ranged(AccessRole role);

using AccessStates = uint32_t;
inline constexpr AccessStates StateFocusable = 0x1;
inline constexpr AccessStates StateDisabled = 0x2;
inline constexpr AccessStates StateChecked = 0x4;
inline constexpr AccessStates StateMixed = 0x8;
inline constexpr AccessStates StateExpanded = 0x20;
inline constexpr AccessStates StateMultiline = 0x40;
inline constexpr AccessStates StatePassword = 0x80;
inline constexpr AccessStates StateReadOnly = 0x100;
inline constexpr AccessStates StateSelectable = 0x200;
inline constexpr AccessStates StateOffscreen = 0x400;
inline constexpr AccessStates StateMultiSelectable = 0x800;
inline constexpr AccessStates StateSegment = 0x1000;
inline constexpr AccessStates StateSearch = 0x2000;
inline constexpr AccessStates StateInvalid = 0x4000;
inline constexpr AccessStates StateSortAscending = 0x8000;
inline constexpr AccessStates StateSortDescending = 0x10000;
inline constexpr AccessStates StateExpandable = 0x20000;
inline constexpr AccessStates StateVertical = 0x40000;

using AccessActions = uint8_t;
inline constexpr AccessActions CanPress = 0x1;
inline constexpr AccessActions CanFocus = 0x2;
inline constexpr AccessActions CanIncrement = 0x4;
inline constexpr AccessActions CanDecrement = 0x8;
inline constexpr AccessActions CanSetValue = 0x10;
inline constexpr AccessActions CanScrollIntoView = 0x20;
inline constexpr AccessActions CanExpand = 0x40;

using AccessActionKind = uint8_t;
inline constexpr AccessActionKind ActionPress = 0;
inline constexpr AccessActionKind ActionFocus = 1;
inline constexpr AccessActionKind ActionIncrement = 2;
inline constexpr AccessActionKind ActionDecrement = 3;
inline constexpr AccessActionKind ActionSetValue = 4;
inline constexpr AccessActionKind ActionScrollIntoView = 5;
inline constexpr AccessActionKind ActionExpand = 6;
inline constexpr AccessActionKind ActionCollapse = 7;
inline constexpr AccessActionKind ActionSelectText = 8;

// A styled run of a node's text (code points, half-open); runs are sorted and disjoint.
struct AccessTextRun {
  int64_t Start = 0, End = 0;
  std::string Family;
  float Size = 0;
  int64_t Weight = 0;
  bool Italic = false, Underline = false, Strikethrough = false;
  uint8_t Color[4] = {0, 0, 0, 0};       // R, G, B, A; alpha 0 means not set
  uint8_t Background[4] = {0, 0, 0, 0};  // the same
  std::string Link;
  int64_t Heading = 0;
};

struct AccessNode {
  uint64_t ID = 0;  // stable across frames
  int64_t Parent = -1;  // index in Nodes; -1 for a top-level node
  AccessRole Role = RoleGroup;
  std::string Label, Value;
  RectF Bounds;
  AccessStates States = 0;
  double Min = 0, Max = 0, Now = 0, Step = 0;
  int64_t SelStart = 0, SelEnd = 0;  // code points of Value
  std::string Placeholder, Description;
  int64_t Level = 0;
  int64_t PosInSet = 0, SetSize = 0;
  AccessActions Actions = 0;
  std::shared_ptr<platform::WebView> WebView;
  std::vector<AccessTextRun> TextRuns;
};

// Depth first, each parent before its children.
struct AccessTree {
  std::vector<AccessNode> Nodes;
  uint64_t Focus = 0;
  std::vector<std::string> Announcements;
};

// ---- Data drags and embedded pages ----

// A data drag over a surface: the drop target fills it, the framework reads it and writes
// Operation.
struct DataDragEvent {
  transfer::Offer Offer;
  std::string Session;  // the framework's own drag session, when the drag started here
  std::any Local;       // an in-process payload
  transfer::Data Data;
  transfer::Operation Operation = 0;  // chosen by the handler
  std::vector<transfer::Format> Formats;
  bool HasFiles = false;
  bool Resolved = false;
};

using DragDone = std::function<void(const transfer::Result& result)>;

struct DragRequest {
  transfer::Data Data;
  transfer::Operation Operations = 0;
  std::string Session;
  double X = 0, Y = 0;
  // Width x Height pixels of B, G, R, A bytes, premultiplied, rows top-down without padding;
  // empty for none.
  std::string Preview;
  int64_t Width = 0, Height = 0, HotX = 0, HotY = 0;
  DragDone Done;
};

struct WebViewPlacement {
  std::shared_ptr<platform::WebView> WebView;
  RectF Frame;
  RectF Clip;
  std::vector<RectF> Covers;  // framework content drawn above the page
};

// Native handles for a GPU renderer.
struct SurfaceNative {
  uintptr_t HWND = 0;
  bool Composed = false;
  uintptr_t View = 0, Layer = 0, Widget = 0, GLArea = 0, Canvas = 0;
};

// ---- The surface event ----

// One event; every field that its kind does not use is zero.
struct SurfaceEvent {
  SurfaceEventKind Kind = Frame;
  double X = 0, Y = 0;
  int64_t Button = 0;  // 0 left, 1 right, 2 middle
  int64_t Clicks = 0;
  double DX = 0, DY = 0;
  bool Precise = false;
  platform::Key Key = KeyNone;
  platform::Key PhysicalKey = KeyNone;
  platform::Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;
  int64_t Caret = 0;
  bool Replace = false;
  int64_t From = 0, To = 0;
  std::vector<std::string> Files;
  DataDragEvent* Drag = nullptr;  // owned by the producer until the handler returns
  uint64_t ID = 0;
  AccessActionKind Action = 0;
  std::shared_ptr<platform::WebView> WebView;
};

// ---- Text input ----

// A range of UTF-16 units.
struct TextRange {
  int64_t Start = 0, End = 0;
  bool operator==(const TextRange&) const = default;
};

struct TextSelection {
  TextRange Range;
  bool Reversed = false;  // the caret is at Start
  int64_t Caret() const { return Reversed ? Range.Start : Range.End; }
};

struct MeasuredRange {
  RectF Bounds;    // DIP, surface coordinates
  TextRange Range;  // the range actually measured
  bool OK = false;
};

// A text element that answers input-method queries itself. Offsets are UTF-16 units of the
// client's whole text.
class TextInputClient {
 public:
  virtual ~TextInputClient() = default;
  virtual MeasuredRange BoundsForRange(TextRange range) = 0;
  // The marked (composed) text, if any.
  virtual std::optional<TextRange> MarkedRange() = 0;
  // Replaces `range` (none: the selection or the marked text) with `text`.
  virtual void ReplaceText(const TextRange* range, std::string_view text) = 0;
  virtual TextSelection Selection() = 0;
  // Marks `text` in place of `range` (none: the selection or marked text); `selection` is
  // inside the new marked text, relative to it.
  virtual void SetMarkedText(const TextRange* range, std::string_view text, TextRange selection) = 0;
  // The text of `range` and the range actually returned.
  virtual std::pair<std::string, TextRange> TextForRange(TextRange range) = 0;
  virtual void UnmarkText() = 0;
};

struct TextInputState {
  bool Active = false;
  RectF Caret;
  std::string Text;  // used when there is no Client
  int64_t Start = 0, End = 0;  // code points of Text
  std::shared_ptr<TextInputClient> Client;
  bool NoInputMethod = false;
};

// The byte offset in UTF-8 `text` of the UTF-16 index `n`: an index inside a surrogate pair
// gives the start of its character, a negative index 0, an index past the end the length.
size_t UTF16ByteOffset(std::string_view text, int64_t n);

// What an input method sees around the selection of a client.
struct TextContext {
  std::string Text;  // client text around the selection, marked text taken out when inside
  int64_t SelStart = 0, SelEnd = 0;  // UTF-16 offsets into Text
  int64_t Caret = 0;                 // UTF-16 offset into Text
  int64_t Start = 0;                 // client offset at which Text begins
  int64_t MarkedStart = 0, MarkedEnd = 0;  // client offsets
  bool MarkedRemoved = false;

  // The client range of [from, to) given as offsets into Text.
  TextRange Range(int64_t from, int64_t to) const;
};

// The text context of `client` with up to `before` and `after` units around the selection.
TextContext ClientTextContext(TextInputClient& client, int64_t before, int64_t after);

// The range that the next committed text replaces after a composition ended.
struct InputComposition {
  std::optional<TextRange> Pending;

  // Remembers the client's marked range (when it has one) and unmarks the client.
  void End(TextInputClient& client);
  void Reset() { Pending.reset(); }
};

// ---- The surface ----

struct SurfaceSize {
  double Width = 0, Height = 0;  // DIP
  double Scale = 1;              // DPI / 96; read a value of 0 or less as 1
};

class Surface {
 public:
  virtual ~Surface() = default;
  // Abandons the data drag this surface started.
  virtual void CancelDataDrag() = 0;
  virtual SurfaceNative Native() = 0;
  virtual void PlaceWebViews(const std::vector<WebViewPlacement>& placements) = 0;
  // Shows a CPU-rendered frame: B, G, R, A bytes, premultiplied, `stride` bytes a row.
  virtual void PresentPixels(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                             int64_t stride) = 0;
  // Asks for a Frame event soon.
  virtual void RequestFrame() = 0;
  virtual void SetCursor(platform::Cursor cursor) = 0;
  virtual void SetDropFormats(const std::vector<transfer::Format>& formats) = 0;
  virtual void SetTextInput(const TextInputState& state) = 0;
  virtual SurfaceSize Size() = 0;
  virtual void StartDataDrag(DragRequest request) = 0;
  virtual void UpdateAccessibility(const AccessTree* tree) = 0;
};

// Optional interfaces a surface may also implement; an absent one means the feature is off.
class MaterialSurface {
 public:
  virtual ~MaterialSurface() = default;
  // A system backdrop shows behind transparent content.
  virtual bool ShowsMaterial() = 0;
};

struct DamageRect {
  int64_t X = 0, Y = 0, Width = 0, Height = 0;
};

class DamageSurface {
 public:
  virtual ~DamageSurface() = default;
  virtual void PresentDamage(std::span<const uint8_t> pixels, int64_t width, int64_t height,
                             int64_t stride, const std::vector<DamageRect>& changed) = 0;
};

class IdleSurface {
 public:
  virtual ~IdleSurface() = default;
  virtual void Idle() = 0;
};

class OccludableSurface {
 public:
  virtual ~OccludableSurface() = default;
  virtual bool Occluded() = 0;
};

class WideGamutSurface {
 public:
  virtual ~WideGamutSurface() = default;
  virtual bool WideGamut() = 0;
};

}  // namespace kivo::platform
