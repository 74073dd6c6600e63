// A comparable key of a few common types, for maps keyed by values that views choose
// (per-element animations, match keys of shared-element transitions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace kivo::ui {

struct anyKey {
  std::variant<std::monostate, int64_t, uint64_t, double, bool, std::string> v;

  anyKey() = default;
  anyKey(int k) : v(int64_t{k}) {}
  anyKey(int64_t k) : v(k) {}
  anyKey(uint64_t k) : v(k) {}
  anyKey(double k) : v(k) {}
  anyKey(bool k) : v(k) {}
  anyKey(std::string k) : v(std::move(k)) {}
  anyKey(const char* k) : v(std::string(k)) {}

  bool empty() const { return v.index() == 0; }
  bool operator==(const anyKey&) const = default;
};

struct anyKeyHash {
  size_t operator()(const anyKey& k) const {
    return std::hash<size_t>()(k.v.index()) * 31 +
           std::visit(
               [](const auto& x) -> size_t {
                 using T = std::decay_t<decltype(x)>;
                 if constexpr (std::is_same_v<T, std::monostate>) {
                   return 0;
                 } else {
                   return std::hash<T>()(x);
                 }
               },
               k.v);
  }
};

}  // namespace kivo::ui
