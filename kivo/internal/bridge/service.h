// Bound services: host functions offered to pages as methods of named services. A service is
// bound once for the whole process; a page calls a method by its full name (the service
// name, a dot and the method name) with JSON arguments, and the host runs the function on a
// task of its own and answers with a reply.
//
// Binding takes ordinary C++ callables; their signatures are the description of the
// parameters and result, examined once, when the function is bound:
//
//   bridge::Bind("notes", {
//       bridge::Fn("Count", [](const base::Context& ctx, std::string folder) -> base::Result<int64_t> {...}),
//       bridge::Fn("Tail", [](bridge::Channel<std::string> lines, int64_t n) {...}),
//       bridge::Fn("Sum", [](bridge::Rest<double> xs) { ... }),
//   });
//
// A first parameter of type base::Context or CallContext is the call's context; the page
// never supplies it. Channel<T> parameters take a channel object of the page; a last
// parameter Rest<T> takes any number of arguments. A result is nothing, a value, a
// base::Status or a base::Result<T>. Every other parameter and result type must have a JSON
// form (tsgen::validate), or binding fails with a text that names the method, the parameter
// and the type.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "kivo/internal/bridge/channel.h"
#include "kivo/internal/bridge/json.h"
#include "kivo/internal/bridge/page.h"
#include "kivo/internal/tsgen/types.h"

namespace kivo::bridge {

// The rest of a call's arguments, for a last parameter that takes any number of them.
template <class T>
class Rest : public std::vector<T> {
 public:
  using std::vector<T>::vector;
};

// What a call produced: an error, or the writer of its result (none: null).
struct Outcome {
  std::optional<base::Error> err;
  ValueWriter value;
};

class method {
 public:
  std::string service, name;
  bool ctx = false;
  std::vector<const tsgen::Type*> params;
  bool variadic = false;
  std::vector<bool> chans;
  bool streams = false;
  const tsgen::Type* result = nullptr;
  bool hasErr = false;

  // Runs the function for a page call (see page.cpp for the channels' end).
  Outcome call(PageBridge& w, const PageContext& page, const std::string& key,
               const std::vector<std::string>& args) const;

  // Builds the arguments from the page's, runs the function, and fills the outcome.
  std::function<void(PageBridge& w, const PageContext& page, const base::Context& ctx,
                     const base::CancelFunc& cancel, const std::string& key,
                     const std::vector<std::string>& args,
                     std::vector<std::shared_ptr<channel>>& made, Outcome& out)>
      invoke;
};

struct service {
  std::string name;
  std::vector<std::shared_ptr<const method>> methods;
  bool internal = false;
};

// One function to bind under a name.
struct Func {
  std::string name;
  std::function<base::Result<std::shared_ptr<const method>>(std::string_view service)> make;
};

// "type %s holds a Channel, which can only be a parameter", or validate's answer.
base::Status validateType(const tsgen::Type& t);
bool hasChannel(const tsgen::Type& t);

// Enters a service; "kivo: a service named %s is already bound" when the name is taken.
base::Status registerService(service s);
std::shared_ptr<const method> lookupMethod(std::string_view fullName);

// Binds an application service, or one of the framework's own (internal).
base::Status Bind(std::string_view serviceName, std::vector<Func> funcs);
base::Status bindFuncs(std::string_view serviceName, std::vector<Func> funcs);

// "invalid argument %d: %w" when the page's JSON does not fit the parameter.
template <class T>
base::Status decodeArg(std::string_view raw, T& out, size_t index) {
  if (auto st = DecodeJSON(raw, out); !st) {
    return base::Error::Wrapping(fmt::format("invalid argument {}: {}", index + 1, st.Err().Text()),
                                 st.Err());
  }
  return {};
}

// ---- Implementation of Fn ----

namespace internal {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using Result = R;
  using Args = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <class T>
struct IsRest : std::false_type {};
template <class T>
struct IsRest<Rest<T>> : std::true_type {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<base::Result<T>> : std::true_type {
  using Value = T;
};

template <class T>
constexpr bool kIsContext = std::is_same_v<T, base::Context> || std::is_same_v<T, CallContext>;

// The type a parameter is examined and decoded as.
template <class P>
auto ExaminedType() {
  if constexpr (tsgen::internal::IsChannelParam<P>::value) {
    return std::type_identity<typename P::value_type>{};
  } else if constexpr (IsRest<P>::value) {
    return std::type_identity<std::vector<typename P::value_type>>{};
  } else {
    return std::type_identity<P>{};
  }
}

template <class T>
constexpr bool kEncodable = tsgen::internal::HasCodec<T>::value;

base::Error ParamError(std::string_view full, size_t n, const base::Error& cause);
base::Error ResultError(std::string_view full, const base::Error& cause);
base::Error NoCodec(const tsgen::Type& t);
base::Error NotAChannel(size_t index);
int64_t ChannelID(std::string_view raw);
std::shared_ptr<channel> MakeChannel(PageBridge& w, const PageContext& page, const base::Context& ctx,
                                     const base::CancelFunc& cancel, int64_t id, const std::string& key);

// Fills one parameter from the page's arguments; j counts page arguments.
template <class P>
base::Status Arg(P& out, size_t& j, PageBridge& w, const PageContext& page, const base::Context& ctx,
                 const base::CancelFunc& cancel, const std::string& key,
                 const std::vector<std::string>& args, std::vector<std::shared_ptr<channel>>& made) {
  if constexpr (kIsContext<P>) {
    if constexpr (std::is_same_v<P, CallContext>) {
      out = CallContext{ctx, page.caller};
    } else {
      out = ctx;
    }
    return {};
  } else if constexpr (tsgen::internal::IsChannelParam<P>::value) {
    size_t index = j++;
    int64_t id = index < args.size() ? ChannelID(args[index]) : 0;
    if (id < 1) return NotAChannel(index);
    auto ch = MakeChannel(w, page, ctx, cancel, id, key);
    made.push_back(ch);
    out.init(std::move(ch));
    return {};
  } else if constexpr (IsRest<P>::value) {
    using E = typename P::value_type;
    if constexpr (kEncodable<E>) {
      for (; j < args.size(); ++j) {
        E e{};
        BASE_TRY(decodeArg(args[j], e, j));
        out.push_back(std::move(e));
      }
      return {};
    } else {
      return NoCodec(tsgen::TypeOf<E>());
    }
  } else if constexpr (kEncodable<P>) {
    size_t index = j++;
    if (index >= args.size()) return {};  // the zero value
    return decodeArg(args[index], out, index);
  } else {
    return NoCodec(tsgen::TypeOf<P>());
  }
}

template <class R>
void Run(const std::function<R()>& fn, Outcome& out) {
  if constexpr (std::is_void_v<R>) {
    fn();
  } else if constexpr (std::is_same_v<R, base::Status>) {
    base::Status st = fn();
    if (!st) out.err = st.Err();
  } else if constexpr (IsResult<R>::value) {
    using V = typename IsResult<R>::Value;
    R r = fn();
    if (!r.Ok()) {
      out.err = r.Err();
      return;
    }
    if constexpr (kEncodable<V>) {
      auto v = std::make_shared<V>(std::move(r).Value());
      out.value = [v](std::string* s) { return AppendJSON(*v, s); };
    }
  } else {
    if constexpr (kEncodable<R>) {
      auto v = std::make_shared<R>(fn());
      out.value = [v](std::string* s) { return AppendJSON(*v, s); };
    } else {
      fn();
    }
  }
}

// The type of a function's value result, or void.
template <class R>
auto ValueOf() {
  if constexpr (std::is_same_v<R, base::Status>) {
    return std::type_identity<void>{};
  } else if constexpr (IsResult<R>::value) {
    return std::type_identity<typename IsResult<R>::Value>{};
  } else {
    return std::type_identity<R>{};
  }
}

template <class F, class R, class... A>
base::Result<std::shared_ptr<const method>> Make(std::string_view serviceName, std::string_view name,
                                                 F fn, std::tuple<A...>*) {
  auto m = std::make_shared<method>();
  m->service = std::string(serviceName);
  m->name = std::string(name);
  std::string full = m->service + "." + m->name;

  using Params = std::tuple<std::remove_cvref_t<A>...>;
  constexpr size_t kCount = sizeof...(A);
  if constexpr (kCount > 0) {
    m->ctx = kIsContext<std::tuple_element_t<0, Params>>;
  }
  if constexpr (kCount > 0) {
    m->variadic = IsRest<std::tuple_element_t<kCount - 1, Params>>::value;
  }
  // Examine every parameter after the context, numbered from 1.
  std::optional<base::Error> failure;
  size_t number = 0;
  auto examine = [&]<class P>(std::type_identity<P>) {
    if constexpr (!kIsContext<P>) {
      if (failure) return;
      ++number;
      using E = typename decltype(ExaminedType<P>())::type;
      const tsgen::Type& t = tsgen::TypeOf<E>();
      base::Status st = validateType(t);
      if (st && !kEncodable<E>) st = NoCodec(t);
      if (!st) {
        failure = ParamError(full, number, st.Err());
        return;
      }
      bool isChan = tsgen::internal::IsChannelParam<P>::value;
      m->params.push_back(&t);
      m->chans.push_back(isChan);
      m->streams = m->streams || isChan;
    }
  };
  (examine(std::type_identity<std::remove_cvref_t<A>>{}), ...);
  (void)examine;
  if (failure) return *failure;
  using V = typename decltype(ValueOf<R>())::type;
  m->hasErr = std::is_same_v<R, base::Status> || IsResult<R>::value;
  if constexpr (!std::is_void_v<V>) {
    const tsgen::Type& t = tsgen::TypeOf<std::remove_cvref_t<V>>();
    m->result = &t;
    base::Status st = validateType(t);
    if (st && !kEncodable<std::remove_cvref_t<V>>) st = NoCodec(t);
    if (!st) return ResultError(full, st.Err());
  }

  m->invoke = [fn = std::move(fn)](PageBridge& w, const PageContext& page, const base::Context& ctx,
                                   const base::CancelFunc& cancel, const std::string& key,
                                   const std::vector<std::string>& args,
                                   std::vector<std::shared_ptr<channel>>& made, Outcome& out) {
    Params params;
    size_t j = 0;
    std::optional<base::Error> bad;
    std::apply(
        [&](auto&... p) {
          ((bad ? void() : [&] {
             if (auto st = Arg(p, j, w, page, ctx, cancel, key, args, made); !st) bad = st.Err();
           }()),
           ...);
        },
        params);
    if (bad) {
      out.err = *bad;
      return;
    }
    Run<R>([&]() -> R { return std::apply(fn, params); }, out);
  };
  return std::shared_ptr<const method>(std::move(m));
}

}  // namespace internal

// A function bound under `name`.
template <class F>
Func Fn(std::string name, F fn) {
  using S = internal::Signature<std::remove_cvref_t<F>>;
  std::string n = name;
  return Func{std::move(name), [n, fn = std::move(fn)](std::string_view serviceName) {
                return internal::Make<F, typename S::Result>(
                    serviceName, n, fn, static_cast<typename S::Args*>(nullptr));
              }};
}

}  // namespace kivo::bridge
