// Key tables, character assembly, wheel distances and the composed-text and reconversion
// logic of surfaces.
#include "kivo/internal/windows/input.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"
#include "kivo/internal/windows/transfer_formats.h"

namespace kivo::windows {

using platform::Key;

// The ranges are mapped by offset, so they rely on the digits, the letters and F1 to F12 each
// being consecutive in platform::Key: 'C' becomes A + 2. Different codes may share a key, as
// keypad and main-row digits do, so the result cannot be turned back into the code.
Key vkKey(uint32_t vk) {
  if (vk >= '0' && vk <= '9') return static_cast<Key>(platform::Digit0 + (vk - '0'));
  if (vk >= 96 && vk <= 105) return static_cast<Key>(platform::Digit0 + (vk - 96));  // numpad
  if (vk >= 'A' && vk <= 'Z') return static_cast<Key>(platform::A + (vk - 'A'));
  if (vk >= 112 && vk <= 123) return static_cast<Key>(platform::F1 + (vk - 112));
  switch (vk) {
    case 13: return platform::Enter;
    case 27: return platform::Escape;
    case 8: return platform::Backspace;
    case 9: return platform::Tab;
    case 32: return platform::Space;
    case 46: return platform::Delete;
    case 45: return platform::Insert;
    case 36: return platform::Home;
    case 35: return platform::End;
    case 33: return platform::PageUp;
    case 34: return platform::PageDown;
    case 37: return platform::Left;
    case 39: return platform::Right;
    case 38: return platform::Up;
    case 40: return platform::Down;
    case 109: case 189: return platform::Minus;
    case 187: return platform::Equal;
    case 188: return platform::Comma;
    case 110: case 190: return platform::Period;
    case 111: case 191: return platform::Slash;
    case 186: return platform::Semicolon;
    case 222: return platform::Quote;
    case 219: return platform::LeftBracket;
    case 221: return platform::RightBracket;
    case 220: return platform::Backslash;
    case 192: return platform::Backquote;
    case 93: return platform::ContextMenu;
    case 166: return platform::BrowserBack;
    case 167: return platform::BrowserForward;
    default: return platform::KeyNone;
  }
}

bool isModifierKey(uint32_t vk) {
  return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

KeyReport keyAndPosition(uint32_t vk, int64_t lParam, bool up, platform::Modifiers mods) {
  Key key = vkKey(vk);
  // vkKey has no row for 229 and 231, so OK comes out false here. Returning early also keeps their
  // scan code from being taken for a key position.
  if (vk == 229 || vk == 231) return KeyReport{key, platform::KeyNone, key != platform::KeyNone};
  Key physical = platform::KeyNone;
  // Bit 24 marks an extended key, whose scan code in bits 16 to 23 can equal that of another key:
  // the left arrow shares its code with keypad 4. Looking it up without the flag would name the
  // wrong position.
  if ((lParam & (int64_t{1} << 24)) == 0) {
    physical = platform::PhysicalKeyForScanCode(static_cast<uint32_t>((lParam >> 16) & 0xFF));
  }
  bool held = (mods & (platform::Ctrl | platform::Alt | platform::Super)) != 0;
  // Shift is not in the mask: code 223 at a known position is reported with Ctrl held, but not
  // with Shift alone.
  bool ok = key != platform::KeyNone || (physical != platform::KeyNone && (up || held));
  return KeyReport{key, physical, ok};
}

// A high half is kept in high_ between calls, so one instance has to see the units of a stream in
// order.
std::optional<std::string> CharInput::Unit(uint16_t u) {
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
    return std::nullopt;
  }
  if (u >= 0xDC00 && u <= 0xDFFF) {
    char32_t r = base::utf8::kRuneError;
    // For D83D and DE00 this is 0x10000 + (0x3D << 10 | 0x200) = 0x1F600.
    if (high_ != 0) r = 0x10000 + ((char32_t{high_} - 0xD800) << 10 | (char32_t{u} - 0xDC00));
    // Without this, a second low half would pair with the same high half again instead of giving
    // U+FFFD.
    high_ = 0;
    return base::utf8::EncodeRune(r);
  }
  if (u <= 31 || u == 127) return std::nullopt;
  return base::utf8::EncodeRune(u);
}

int64_t wheelLines(bool readOK, uint32_t value) {
  if (readOK && value >= 1 && value <= 99) return value;
  return 3;
}

platform::SurfaceEvent scrollEvent(double x, double y, int32_t delta, bool horizontal,
                                   int64_t lines, platform::Modifiers mods) {
  platform::SurfaceEvent e;
  e.Kind = platform::Scroll;
  e.X = x;
  e.Y = y;
  e.Mods = mods;
  e.Precise = delta % 120 != 0;
  // Dividing as floating point keeps parts of a notch: with 3 lines, 120 gives 99 DIP and 40 gives
  // 33, where whole numbers would give 0.
  double amount = static_cast<double>(delta) / 120.0 * static_cast<double>(lines) * 33.0;
  if (horizontal) {
    e.DX = amount;
  } else {
    e.DY = -amount;
  }
  return e;
}

int64_t compositionCaret(std::u16string_view composition, int64_t cursor) {
  // The clamp comes before the cast, since a negative cursor would turn into a huge size_t and
  // read past the string.
  size_t n = static_cast<size_t>(std::clamp<int64_t>(cursor, 0, static_cast<int64_t>(composition.size())));
  int64_t points = 0;
  for (size_t i = 0; i < n; i++) {
    char16_t u = composition[i];
    // The high half of a pair counts the character; its low half does not count again.
    if (u >= 0xDC00 && u <= 0xDFFF && i > 0 && composition[i - 1] >= 0xD800 &&
        composition[i - 1] <= 0xDBFF) {
      continue;
    }
    points++;
  }
  return points;
}

std::string utf8Of(std::u16string_view units) {
  // utf16Text stops at a 0 unit; composition strings carry none.
  return utf16Text(units);
}

namespace {

// The UTF-16 length of the first `points` code points of `text`.
int64_t utf16OfPoints(std::string_view text, int64_t points) {
  int64_t n = 0, seen = 0;
  base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) {
    // The callback runs on after the wanted points are reached, so seen decides what still counts.
    // Zero or negative points give 0.
    if (seen++ < points) n += r >= 0x10000 ? 2 : 1;
  });
  return n;
}

// The number of code points in the first `units` UTF-16 units of `text` (a unit inside a pair
// counts its character).
int64_t pointsOfUTF16(std::string_view text, int64_t units) {
  int64_t used = 0, points = 0;
  base::utf8::ForEachRune(text, [&](char32_t r, size_t, size_t) {
    // The test is made before a character is added, so one that is only partly covered still
    // counts: 2 units of an "a" followed by an emoji give 2 points.
    if (used >= units) return;
    used += r >= 0x10000 ? 2 : 1;
    points++;
  });
  return points;
}

// The copy works at any alignment and uses the machine's byte order.
void put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

}  // namespace

void deliverComposed(platform::SurfaceEvent event, CompositionState& state,
                     const std::function<bool(const platform::SurfaceEvent&)>& send) {
  // The range is used up by the first event, with or without a client; left in place, it would
  // make the next event replace the same offsets again.
  if (state.Reconvert) {
    event.Replace = true;
    event.From = state.Reconvert->first;
    event.To = state.Reconvert->second;
    state.Reconvert.reset();
  }
  // Holding a reference of its own keeps the client alive through the calls below, even if they
  // change the text-input state.
  const std::shared_ptr<platform::TextInputClient> client =
      state.Input ? state.Input->Client : nullptr;
  if (!client) {
    send(event);
    return;
  }
  std::optional<platform::TextRange> range;
  if (event.Replace) range = platform::TextRange{event.From, event.To};
  if (event.Kind == platform::TextInput) {
    // A reconversion range takes precedence over the pending one. With neither, the client gets a
    // null range.
    if (!range && state.ClientComposition && state.ClientComposition->Pending) {
      range = state.ClientComposition->Pending;
    }
    // Reset clears Pending, so it has to come after the range has been copied out above.
    if (state.ClientComposition) state.ClientComposition->Reset();
    client->ReplaceText(range ? &*range : nullptr, event.Text);
    return;
  }
  if (state.ClientComposition) state.ClientComposition->Reset();
  int64_t points = static_cast<int64_t>(base::utf8::RuneCount(event.Text));
  // The caret counts code points but the client wants UTF-16 units: caret 1 after an emoji becomes
  // 2. The minimum holds a caret past the end at the end of the text.
  int64_t sel = utf16OfPoints(event.Text, std::min(event.Caret, points));
  client->SetMarkedText(range ? &*range : nullptr, event.Text, platform::TextRange{sel, sel});
}

ReconvertText reconvertText(const platform::TextInputState& input) {
  ReconvertText r;
  if (input.Client) {
    platform::TextContext ctx = platform::ClientTextContext(*input.Client, 1024, 1024);
    r.Text = utf16Units(ctx.Text);
    r.A = ctx.SelStart;
    r.B = ctx.SelEnd;
    // The move comes last because the text and the selection are read from ctx first.
    // confirmReconvert needs the context later to turn offsets in this excerpt into client
    // offsets.
    r.Context = std::move(ctx);
    return r;
  }
  r.Text = utf16Units(input.Text);
  int64_t n = static_cast<int64_t>(r.Text.size());
  // Start and End are code points: in an "a", an emoji and "bc", 2 and 4 become units 3 and 5.
  // Negative values count as 0.
  r.A = std::min(n, utf16OfPoints(input.Text, std::max<int64_t>(0, input.Start)));
  r.B = std::min(n, utf16OfPoints(input.Text, std::max<int64_t>(0, input.End)));
  // A selection may run backwards; B - A is written as an unsigned length later and must not be
  // negative.
  if (r.A > r.B) std::swap(r.A, r.B);
  return r;
}

int64_t fillReconvertString(const ReconvertText& text, uint8_t* buffer) {
  int64_t n = static_cast<int64_t>(text.Text.size());
  int64_t size = 2 * n + kReconvertHeader;
  if (buffer == nullptr) return size;
  // The caller states the buffer's capacity in the first field, so it must be set before the call
  // and is read here before it is overwritten.
  if (static_cast<int64_t>(get32(buffer)) < size) return 0;
  put32(buffer + 0, static_cast<uint32_t>(size));                       // dwSize
  put32(buffer + 4, 0);                                                 // dwVersion
  put32(buffer + 8, static_cast<uint32_t>(n));                          // dwStrLen
  put32(buffer + 12, static_cast<uint32_t>(kReconvertHeader));          // dwStrOffset
  // Lengths are in UTF-16 units but offsets in bytes from the start of the text: A 3 and B 5 give
  // length 2 and offset 6.
  put32(buffer + 16, static_cast<uint32_t>(text.B - text.A));           // dwCompStrLen
  put32(buffer + 20, static_cast<uint32_t>(2 * text.A));                // dwCompStrOffset
  put32(buffer + 24, static_cast<uint32_t>(text.B - text.A));           // dwTargetStrLen
  put32(buffer + 28, static_cast<uint32_t>(2 * text.A));                // dwTargetStrOffset
  for (int64_t i = 0; i < n; i++) {
    uint16_t u = text.Text[static_cast<size_t>(i)];
    std::memcpy(buffer + kReconvertHeader + 2 * i, &u, 2);
  }
  return size;
}

std::optional<std::pair<int64_t, int64_t>> confirmReconvert(const ReconvertText& text,
                                                            const platform::TextInputState& input,
                                                            const uint8_t* buffer) {
  int64_t n = static_cast<int64_t>(text.Text.size());
  // The byte offset is halved to units, while the length below is in units already. The sum is
  // taken in 64 bits, so two large fields cannot wrap around and pass the check.
  int64_t s = get32(buffer + 20) / 2;
  int64_t e = s + get32(buffer + 16);
  // Checking the end is enough, since s is never above e.
  if (e > n) return std::nullopt;
  if (text.Context) {
    platform::TextRange r = text.Context->Range(s, e);
    return std::make_pair(r.Start, r.End);
  }
  // Without a context, the units are turned back into code points of the state's text: 1 and 3
  // around an emoji after one letter become 1 and 2.
  return std::make_pair(pointsOfUTF16(input.Text, s), pointsOfUTF16(input.Text, e));
}

}  // namespace kivo::windows
