// The parts of the COM helpers that need no Windows headers: interface identifiers parsed from
// their text, the error of a failed HRESULT, UTF-16 decoding, and the one kind of COM object
// the layer implements itself, a callback handler (IUnknown plus one Invoke method), with the
// registry that keeps each handler alive while COM holds references to it.
//
// A handler is a plain record whose first word points to a method table shared by every
// handler, so COM can call it like any object; the table's functions use the platform's
// native calling convention, which on 64-bit Windows is the COM convention.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kivo::windows {

// The in-memory layout of a COM identifier.
struct GUID {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  uint8_t Data4[8] = {};
  bool operator==(const GUID&) const = default;
};

// The identifier written as 8-4-4-4-12 hexadecimal digits (either case). Meant for constant
// identifiers: a character that is not a hexadecimal digit counts as 0.
GUID guid(std::string_view text);

// Well-known identifiers the handler answers.
extern const GUID IID_IUnknownValue;     // {00000000-0000-0000-C000-000000000046}
extern const GUID IID_IMarshalValue;     // {00000003-0000-0000-C000-000000000046}
extern const GUID IID_IAgileObjectValue; // {94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90}
extern const GUID IID_INoMarshalValue;   // {ECC8691B-C1DB-4DC0-855E-65F6C551AF49}

// HRESULTs used by the layer's own objects.
inline constexpr int32_t kS_OK = 0;
inline constexpr int32_t kS_FALSE = 1;
inline constexpr int32_t kE_NOINTERFACE = static_cast<int32_t>(0x80004002u);
inline constexpr int32_t kE_NOTIMPL = static_cast<int32_t>(0x80004001u);
inline constexpr int32_t kE_FAIL = static_cast<int32_t>(0x80004005u);

// "kivo: <operation> failed (HRESULT 0x…)": the HRESULT as 0x and at least eight lower-case
// hexadecimal digits.
base::Error hresultError(std::string_view operation, int32_t hr);

// UTF-16 units (up to the first 0 unit) as code points: a surrogate pair gives one code
// point, an unpaired surrogate U+FFFD.
std::u32string utf16Decode(std::u16string_view units);

// ---- Callback handlers ----

// What a handler runs: the two arguments of Invoke as native words.
using HandlerFunc = std::function<void(uintptr_t, uintptr_t)>;

struct handler;

// A new handler with one reference, entered in the registry.
handler* newHandler(HandlerFunc fn);

// Makes a handler for `fn`, calls `body` with it, then drops the caller's reference: whatever
// COM kept alive stays alive, the rest goes.
template <class Body>
auto withHandler(HandlerFunc fn, Body&& body) -> decltype(body(static_cast<handler*>(nullptr)));

// The method table every handler shares, in COM order; exposed for the objects' callers and
// for tests, which call handlers the way COM does.
struct handlerMethods {
  int32_t (*QueryInterface)(handler* self, const GUID* iid, void** out);
  uint32_t (*AddRef)(handler* self);
  uint32_t (*Release)(handler* self);
  int32_t (*Invoke)(handler* self, uintptr_t a, uintptr_t b);
};

struct handler {
  const handlerMethods* methods;  // first word: what COM sees
  int32_t refs = 0;
  HandlerFunc fn;
};

// The table, built once.
const handlerMethods& handlerTable();
// How many handlers are registered now (for tests).
size_t liveHandlers();

template <class Body>
auto withHandler(HandlerFunc fn, Body&& body) -> decltype(body(static_cast<handler*>(nullptr))) {
  handler* h = newHandler(std::move(fn));
  struct releaser {
    handler* h;
    ~releaser() { handlerTable().Release(h); }
  } r{h};
  return body(h);
}

}  // namespace kivo::windows
