// The small pieces of the platform contract that carry behaviour of their own: the
// unsupported-operation error, the platform's text store, the scan-code table and the ranged
// accessibility roles.
#include "kivo/internal/platform/platform.h"

#include <array>
#include <memory>
#include <mutex>

#include "kivo/internal/platform/surface.h"

namespace kivo::platform {

const base::Error ErrUnsupported = base::Error::Sentinel("unsupported operation");

base::Error UnsupportedError() {
  return base::Error::Wrapping("not supported on this platform", ErrUnsupported);
}

namespace {

struct TextStore {
  std::mutex mu;
  std::shared_ptr<const Texts> texts = std::make_shared<const Texts>();
};

TextStore& textStore() {
  static TextStore store;
  return store;
}

// Set-1 scan codes 0..53 to the key at that position on a US layout.
constexpr std::array<Key, 54> kScanCodes = [] {
  std::array<Key, 54> t{};
  for (uint32_t i = 2; i <= 10; i++) t[i] = static_cast<Key>(Digit1 + (i - 2));
  t[11] = Digit0;
  t[12] = Minus;
  t[13] = Equal;
  const Key row1[] = {Q, W, E, R, T, Y, U, I, O, P};
  for (uint32_t i = 0; i < 10; i++) t[16 + i] = row1[i];
  t[26] = LeftBracket;
  t[27] = RightBracket;
  const Key row2[] = {A, S, D, F, G, H, J, K, L};
  for (uint32_t i = 0; i < 9; i++) t[30 + i] = row2[i];
  t[39] = Semicolon;
  t[40] = Quote;
  t[41] = Backquote;
  t[43] = Backslash;
  const Key row3[] = {Z, X, C, V, B, N, M};
  for (uint32_t i = 0; i < 7; i++) t[44 + i] = row3[i];
  t[51] = Comma;
  t[52] = Period;
  t[53] = Slash;
  return t;
}();

}  // namespace

void SetTexts(Texts texts) {
  auto next = std::make_shared<const Texts>(std::move(texts));
  std::lock_guard<std::mutex> lock(textStore().mu);
  textStore().texts = std::move(next);
}

std::shared_ptr<const Texts> CurrentTexts() {
  std::lock_guard<std::mutex> lock(textStore().mu);
  return textStore().texts;
}

Key PhysicalKeyForScanCode(uint32_t scanCode) {
  if (scanCode >= kScanCodes.size()) return KeyNone;
  return kScanCodes[scanCode];
}

bool Ranged(AccessRole role) {
  return role == RoleSlider || role == RoleProgressBar || role == RoleMeter ||
         role == RoleSpinButton;
}

}  // namespace kivo::platform
