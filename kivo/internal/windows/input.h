// The translation of Windows input to surface events, for the parts that need no system call:
// virtual keys and scan codes to keys, character units to text, wheel deltas to scroll
// distances, composition cursors to caret positions, the delivery of composed text to the
// framework or to a text client, and the reconversion records of input methods. The surface's
// window procedure (surface_input_windows.cpp) decodes the messages and calls these.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/internal/platform/surface.h"

namespace kivo::windows {

// The logical key of a Windows virtual-key code; KeyNone for codes without a row (modifiers,
// VK_MULTIPLY, VK_ADD, VK_PROCESSKEY, VK_PACKET, …).
platform::Key vkKey(uint32_t vk);

// Shift, Ctrl, Alt (generic, left and right) and the Windows keys.
bool isModifierKey(uint32_t vk);

// What a key message reports: the logical key, the key at its position, and whether an event
// is sent at all.
struct KeyReport {
  platform::Key Key = platform::KeyNone;
  platform::Key Physical = platform::KeyNone;
  bool OK = false;
};

// Virtual key `vk` with the key message's lParam. A key without a logical row is still
// reported by its position on key-up, or while Ctrl, Alt or the Windows key is held; keys
// owned by the input method or injected as characters report nothing.
KeyReport keyAndPosition(uint32_t vk, int64_t lParam, bool up, platform::Modifiers mods);

// Assembles WM_CHAR units into text: a high surrogate waits for its low half; a low surrogate
// without one is U+FFFD; control characters and DEL give no text.
class CharInput {
 public:
  std::optional<std::string> Unit(uint16_t u);

 private:
  uint16_t high_ = 0;
};

// Lines per wheel notch from the system setting: 1 to 99 are used, anything else (a failed
// read, 0, or "one screen at a time") gives 3.
int64_t wheelLines(bool readOK, uint32_t value);

// The scroll event of a wheel message at (x, y) DIP: delta / 120 notches of `lines` lines of
// 33 DIP; the vertical wheel scrolls up (negative DY) for a positive delta, the horizontal one
// right (positive DX). Precise when the delta is not whole notches.
platform::SurfaceEvent scrollEvent(double x, double y, int32_t delta, bool horizontal,
                                   int64_t lines, platform::Modifiers mods);

// The caret of a composition string in code points: those of its first min(cursor, length)
// UTF-16 units.
int64_t compositionCaret(std::u16string_view composition, int64_t cursor);

// UTF-16 units as UTF-8 (unpaired surrogates become U+FFFD).
std::string utf8Of(std::u16string_view units);

// The state of composed text for one surface: the range a confirmed reconversion will replace
// and the text-input state the framework gave last.
struct CompositionState {
  platform::InputComposition* ClientComposition = nullptr;  // the surface's pending range
  std::optional<std::pair<int64_t, int64_t>> Reconvert;
  const platform::TextInputState* Input = nullptr;
};

// Delivers a TextInput or Composition event: first marks it as replacing a pending
// reconversion; then, without a text client, hands it to `send`; with one, commits or marks the
// text in the client itself (UTF-16 units there, code points in the event).
void deliverComposed(platform::SurfaceEvent event, CompositionState& state,
                     const std::function<bool(const platform::SurfaceEvent&)>& send);

// ---- Reconversion (WM_IME_REQUEST) ----

inline constexpr int64_t kReconvertHeader = 32;  // bytes of RECONVERTSTRING before the text

// The text an input method reconverts and the target range in it (UTF-16 units): the client's
// text context (1024 units each side) with its selection or marked text, or the state's own
// text and selection.
struct ReconvertText {
  std::u16string Text;
  int64_t A = 0, B = 0;
  std::optional<platform::TextContext> Context;  // set when a client answered
};
ReconvertText reconvertText(const platform::TextInputState& input);

// IMR_RECONVERTSTRING and IMR_DOCUMENTFEED: the size the record needs when `buffer` is null;
// 0 when the record's dwSize is smaller; otherwise fills it and returns the size.
int64_t fillReconvertString(const ReconvertText& text, uint8_t* buffer);

// IMR_CONFIRMRECONVERTSTRING: the range to replace from the input method's record, as client
// offsets (through the text context) or code points of the state's text; none when the range
// lies beyond the text.
std::optional<std::pair<int64_t, int64_t>> confirmReconvert(const ReconvertText& text,
                                                            const platform::TextInputState& input,
                                                            const uint8_t* buffer);

}  // namespace kivo::windows
