// Errors as values. An Error carries its rendered text, an optional cause (the chain that
// Wrap builds, printed "context: cause") and an identity, so that a caller can ask whether a
// failure is, somewhere down its chain, a known sentinel such as Canceled. Result<T> holds a
// value or an Error; Status is Result<void>. Nothing in this project throws across a package
// boundary.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace base {

class Error {
 public:
  // An error with this text and no cause.
  explicit Error(std::string text);

  // A sentinel: an error with a fixed text whose identity callers test with Is().
  // Keep sentinels in static storage and return copies of them.
  static Error Sentinel(std::string text) { return Error(std::move(text)); }

  // An error whose text is already rendered and which carries `cause` as its chain, for
  // texts where the cause is not simply at the end after ": ".
  static Error Wrapping(std::string text, const Error& cause);

  // An error carrying a typed payload that callers can get back with As<T>(), for the few
  // failures whose details matter to code (HTTP status, JSON type mismatch, exit status).
  template <class T>
  static Error WithPayload(std::string text, T payload, const Error* cause = nullptr) {
    auto rep = std::make_shared<Rep>();
    rep->text = std::move(text);
    if (cause) rep->cause = cause->rep_;
    rep->payload = std::make_shared<const T>(std::move(payload));
    rep->payload_type = &typeid(T);
    return Error(std::move(rep));
  }

  const std::string& Text() const { return rep_->text; }
  // The next error of the chain, or nullopt.
  std::optional<Error> Cause() const;

  // Reports whether this error or any error of its chain is `target` (the same object or a
  // copy of it: identity, not text, is compared).
  bool Is(const Error& target) const;

  // The first payload of type T along the chain, or nullptr.
  template <class T>
  const T* As() const {
    return static_cast<const T*>(FindPayload(rep_.get(), typeid(T)));
  }

  friend Error Wrap(std::string_view context, const Error& cause);
  friend Error Join(const Error* const* errs, size_t n);

 private:
  struct Rep {
    std::string text;
    std::shared_ptr<const Rep> cause;
    std::vector<std::shared_ptr<const Rep>> joined;  // the members of a Join
    std::shared_ptr<const void> payload;
    const std::type_info* payload_type = nullptr;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  static const void* FindPayload(const Rep* r, const std::type_info& type);

  std::shared_ptr<const Rep> rep_;
};

// "context: cause", with cause as the chain.
Error Wrap(std::string_view context, const Error& cause);

inline bool Is(const Error& err, const Error& target) { return err.Is(target); }

// Errors joined one per line, as a group of independent failures; Is() and As() look into
// every member. An empty list is not an error, so callers pass at least one.
Error Join(const Error* const* errs, size_t n);

// The sentinels of cancellation.
extern const Error Canceled;          // "context canceled"
extern const Error DeadlineExceeded;  // "context deadline exceeded"

// Prints `text` and a newline to standard error and aborts: for programming errors that
// cannot be returned.
[[noreturn]] void Fatal(std::string_view text);

template <class T>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<std::decay_t<T>, Error>, "Result<Error> makes no sense");

 public:
  Result(const T& value) : v_(std::in_place_index<0>, value) {}
  Result(T&& value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
  Result(const Error& err) : v_(std::in_place_index<1>, err) {}
  Result(Error&& err) : v_(std::in_place_index<1>, std::move(err)) {}

  bool Ok() const { return v_.index() == 0; }
  explicit operator bool() const { return Ok(); }

  T& Value() & { return Get(); }
  const T& Value() const& { return Get(); }
  T&& Value() && { return std::move(Get()); }
  T& operator*() & { return Get(); }
  const T& operator*() const& { return Get(); }
  T&& operator*() && { return std::move(Get()); }
  T* operator->() { return &Get(); }
  const T* operator->() const { return &Get(); }

  const Error& Err() const& {
    if (Ok()) Fatal("base: Err() of a successful Result");
    return std::get<1>(v_);
  }
  Error&& Err() && {
    if (Ok()) Fatal("base: Err() of a successful Result");
    return std::get<1>(std::move(v_));
  }

  T ValueOr(T fallback) const& { return Ok() ? std::get<0>(v_) : std::move(fallback); }

 private:
  T& Get() {
    if (!Ok()) Fatal("base: Value() of a failed Result: " + std::get<1>(v_).Text());
    return std::get<0>(v_);
  }
  const T& Get() const {
    if (!Ok()) Fatal("base: Value() of a failed Result: " + std::get<1>(v_).Text());
    return std::get<0>(v_);
  }

  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(const Error& err) : err_(err) {}
  Result(Error&& err) : err_(std::move(err)) {}

  bool Ok() const { return !err_.has_value(); }
  explicit operator bool() const { return Ok(); }

  const Error& Err() const& {
    if (Ok()) Fatal("base: Err() of a successful Status");
    return *err_;
  }
  Error&& Err() && {
    if (Ok()) Fatal("base: Err() of a successful Status");
    return std::move(*err_);
  }

 private:
  std::optional<Error> err_;
};

using Status = Result<void>;

}  // namespace base

// Propagation helpers. BASE_TRY(expr) returns the error of a failed Status or Result;
// BASE_ASSIGN(lhs, expr) declares or assigns `lhs` from a successful Result, else returns its
// error.
#define BASE_CONCAT_INNER_(a, b) a##b
#define BASE_CONCAT_(a, b) BASE_CONCAT_INNER_(a, b)
#define BASE_TRY(expr)                                   \
  do {                                                   \
    auto&& base_try_result_ = (expr);                    \
    if (!base_try_result_.Ok()) {                        \
      return std::move(base_try_result_).Err();          \
    }                                                    \
  } while (0)
#define BASE_ASSIGN(lhs, expr) BASE_ASSIGN_IMPL_(BASE_CONCAT_(base_assign_, __LINE__), lhs, expr)
#define BASE_ASSIGN_IMPL_(tmp, lhs, expr)      \
  auto tmp = (expr);                           \
  if (!tmp.Ok()) return std::move(tmp).Err();  \
  lhs = std::move(tmp).Value()
