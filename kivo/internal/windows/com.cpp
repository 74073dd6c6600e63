// Identifiers, HRESULT errors, UTF-16 decoding and the callback handler objects.
#include "kivo/internal/windows/com.h"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace kivo::windows {

namespace {

uint32_t hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  return 0;
}

// The big-endian value of the `n` hexadecimal digits at `at`.
uint32_t hexAt(std::string_view text, size_t at, size_t n) {
  uint32_t v = 0;
  for (size_t i = 0; i < n; i++) {
    // Digits past the end of the text count as 0, so a short identifier is padded instead of read
    // out of bounds.
    char c = at + i < text.size() ? text[at + i] : '0';
    // Each digit moves the earlier ones up four bits: "1a" gives 1, then 1 * 16 + 10 = 26. At most
    // eight digits fit.
    v = v << 4 | hexDigit(c);
  }
  return v;
}

}  // namespace

// The fixed offsets step over the dashes at 8, 13, 18 and 23 without checking them. The first
// three groups become numbers, while the last two are stored byte by byte in text order.
GUID guid(std::string_view text) {
  GUID g;
  g.Data1 = hexAt(text, 0, 8);
  g.Data2 = static_cast<uint16_t>(hexAt(text, 9, 4));
  g.Data3 = static_cast<uint16_t>(hexAt(text, 14, 4));
  g.Data4[0] = static_cast<uint8_t>(hexAt(text, 19, 2));
  g.Data4[1] = static_cast<uint8_t>(hexAt(text, 21, 2));
  for (size_t i = 0; i < 6; i++) g.Data4[2 + i] = static_cast<uint8_t>(hexAt(text, 24 + 2 * i, 2));
  return g;
}

const GUID IID_IUnknownValue = guid("00000000-0000-0000-C000-000000000046");
const GUID IID_IMarshalValue = guid("00000003-0000-0000-C000-000000000046");
const GUID IID_IAgileObjectValue = guid("94EA2B94-E9CC-49E0-C0FF-EE64CA8F5B90");
const GUID IID_INoMarshalValue = guid("ECC8691B-C1DB-4DC0-855E-65F6C551AF49");

base::Error hresultError(std::string_view operation, int32_t hr) {
  // Without the cast a failure code, being negative, would print with a minus sign. The width of
  // 10 includes "0x", so 5 prints as 0x00000005.
  return base::Error(
      fmt::format("kivo: {} failed (HRESULT {:#010x})", operation, static_cast<uint32_t>(hr)));
}

std::u32string utf16Decode(std::u16string_view units) {
  std::u32string out;
  for (size_t i = 0; i < units.size() && units[i] != 0; i++) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 gives 0x1F600.
      out += 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      i++;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      out += U'\uFFFD';
    } else {
      out += u;
    }
  }
  return out;
}

// ---- Handlers ----

namespace {

// Owns the handlers. The address COM holds is the key, so a pointer is looked up before it is
// followed, and one already gone is not dereferenced.
struct handlerRegistry {
  std::mutex mu;
  std::unordered_map<handler*, std::unique_ptr<handler>> live;
};

handlerRegistry& registry() {
  static handlerRegistry r;
  return r;
}

// Any identifier but the three marshalling ones, even a null one, is answered with the handler
// itself. Each such answer adds a reference that the caller must release.
int32_t handlerQueryInterface(handler* self, const GUID* iid, void** out) {
  if (out == nullptr) return static_cast<int32_t>(0x80004003u);  // E_POINTER
  if (iid != nullptr && (*iid == IID_IMarshalValue || *iid == IID_IAgileObjectValue ||
                         *iid == IID_INoMarshalValue)) {
    *out = nullptr;
    return kE_NOINTERFACE;
  }
  *out = self;
  handlerTable().AddRef(self);
  return kS_OK;
}

uint32_t handlerAddRef(handler* self) {
  handlerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.live.find(self);
  if (it == r.live.end()) return 0;
  return static_cast<uint32_t>(++it->second->refs);
}

uint32_t handlerRelease(handler* self) {
  // Destroying the function may destroy captures that release other handlers; under this
  // non-recursive lock that would deadlock.
  std::unique_ptr<handler> gone;  // destroyed after the lock is released
  handlerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  auto it = r.live.find(self);
  if (it == r.live.end()) return 0;
  int32_t left = --it->second->refs;
  if (left > 0) return static_cast<uint32_t>(left);
  gone = std::move(it->second);
  r.live.erase(it);
  return 0;
}

int32_t handlerInvoke(handler* self, uintptr_t a, uintptr_t b) {
  // Invoke runs a copy, so the function survives even if the call drops the handler's last
  // reference.
  HandlerFunc fn;
  {
    handlerRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mu);
    auto it = r.live.find(self);
    if (it == r.live.end()) return kS_OK;
    fn = it->second->fn;
  }
  // Called without the lock: the function may make or release handlers itself.
  if (fn) fn(a, b);
  return kS_OK;
}

}  // namespace

const handlerMethods& handlerTable() {
  static const handlerMethods table{handlerQueryInterface, handlerAddRef, handlerRelease,
                                    handlerInvoke};
  return table;
}

handler* newHandler(HandlerFunc fn) {
  auto h = std::make_unique<handler>();
  h->methods = &handlerTable();
  h->refs = 1;
  h->fn = std::move(fn);
  handler* raw = h.get();
  handlerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  // The map holds a pointer to the handler, so rehashing does not move it and the address given to
  // COM stays valid.
  r.live.emplace(raw, std::move(h));
  return raw;
}

size_t liveHandlers() {
  handlerRegistry& r = registry();
  std::lock_guard<std::mutex> lock(r.mu);
  return r.live.size();
}

}  // namespace kivo::windows
