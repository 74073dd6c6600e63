// Descriptions of the types that cross the page bridge, built once per C++ type when a service
// is bound, and the check that each of them has a JSON form. C++ has no reflection, so the
// description comes from templates: the base/json field table of a record, the codec of a
// value type, and the shape of standard containers, pointers and callables. Types the encoder
// cannot write (callables, complex numbers, queues between tasks, untyped pointers, classes
// without a codec) are described too, so that binding refuses them with a message that names
// the field and the type at fault instead of failing to compile in some distant template.
#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/sync.h"
#include "base/time.h"

namespace kivo::tsgen {

struct Type;

enum class Kind : uint8_t {
  kBool,
  kInt,
  kUint,
  kFloat,
  kString,
  kInterface,  // any JSON value
  kPointer,    // optional or pointed-to value: elem
  kArray,      // fixed length: elem
  kList,       // elem
  kMap,        // key, elem
  kStruct,     // fields
  kSpecial,    // a JSON form of its own: client
  kComplex,
  kChan,           // a queue between tasks
  kFunc,           // any callable
  kUnsafePointer,  // void*
  kOpaque,         // a class without any JSON codec
  kChannelParam,   // a bridge channel parameter: elem is the type of its values
};

// One JSON member of a structure, as the encoder writes it.
struct Field {
  std::string name;  // the member name (the table's key)
  const Type* typ = nullptr;
  bool optional = false;  // may be absent: omitted when empty or zero
  bool quoted = false;    // written as a JSON string (no table option asks for it)
  std::string goName;     // the field's own name: the key, since tables name fields by key
  std::string owner;      // the table's type name
  int depth = 0;
  bool tagged = true;
};

struct Type {
  Kind kind = Kind::kOpaque;
  std::string name;
  const Type* elem = nullptr;
  const Type* key = nullptr;
  std::vector<Field> fields;  // kStruct
  std::string client;         // kSpecial: the client-side type name
};

// The description of T, built on first use.
template <class T>
const Type& TypeOf();

// The first reason the type cannot be encoded as JSON; types in `visited` pass (so recursive
// types end) and every examined type is added to it.
base::Status validate(const Type& t, std::set<const Type*>& visited);

// The members the encoder writes for a structure, in table order.
std::vector<Field> structFields(const Type& t);

// The client-side name of a type with a JSON form of its own.
std::optional<std::string> special(const Type& t);

// The generator of page-side declarations. The framework sets none, so writeClient does
// nothing; an application that ships one installs it before running.
using ClientGenerator = std::function<base::Status(const std::string& path)>;
void SetClientGenerator(ClientGenerator generator);
base::Status writeClient(const std::string& path);

// ---- Implementation of TypeOf ----

namespace internal {

std::string DemangledName(const std::type_info& type);

// Records and every type inside them are described from their base/json shapes; one
// description per shape, kept for the life of the process, so a record that holds itself
// ends.
const Type* FromShape(base::json::ShapeFn shape);

// Whether base/json has a codec for T all the way down (a container's codec exists for any
// element type, so asking the container alone is not enough).
template <class T>
struct HasCodec : std::bool_constant<requires { base::json::Codec<T>::TypeName(); }> {};
template <class T>
struct HasCodec<std::optional<T>> : HasCodec<T> {};
template <class T>
struct HasCodec<std::vector<T>> : HasCodec<T> {};
template <class T, class C>
struct HasCodec<std::map<std::string, T, C>> : HasCodec<T> {};
template <class K, class T, class C>
struct HasCodec<std::map<K, T, C>> : std::false_type {};

template <class T, class = void>
struct IsChannelParam : std::false_type {};
// A channel parameter type says so with a marker and names the type of its values.
template <class T>
struct IsChannelParam<T, std::void_t<decltype(T::kChannelParam), typename T::value_type>>
    : std::bool_constant<T::kChannelParam> {};

template <class T>
struct Describe {
  static Type Make() {
    if constexpr (IsChannelParam<T>::value) {
      using V = typename T::value_type;
      const Type* v = &TypeOf<V>();
      return {Kind::kChannelParam, "Channel[" + v->name + "]", v, nullptr, {}, {}};
    } else if constexpr (std::is_same_v<T, void*> || std::is_same_v<T, const void*>) {
      return {Kind::kUnsafePointer, "unsafe.Pointer", nullptr, nullptr, {}, {}};
    } else if constexpr (std::is_pointer_v<T> && std::is_function_v<std::remove_pointer_t<T>>) {
      return Describe<std::function<std::remove_pointer_t<T>>>::Make();
    } else if constexpr (std::is_pointer_v<T>) {
      const Type* e = &TypeOf<std::remove_cv_t<std::remove_pointer_t<T>>>();
      return {Kind::kPointer, "*" + e->name, e, nullptr, {}, {}};
    } else {
      return {Kind::kOpaque, DemangledName(typeid(T)), nullptr, nullptr, {}, {}};
    }
  }
};

template <class T>
struct Describe<std::optional<T>> {
  static Type Make() {
    const Type* e = &TypeOf<T>();
    return {Kind::kPointer, "*" + e->name, e, nullptr, {}, {}};
  }
};
template <class T>
struct Describe<std::shared_ptr<T>> {
  static Type Make() { return Describe<T*>::Make(); }
};
template <class T>
struct Describe<std::unique_ptr<T>> {
  static Type Make() { return Describe<T*>::Make(); }
};
template <class T, class A>
struct Describe<std::vector<T, A>> {
  static Type Make() {
    const Type* e = &TypeOf<T>();
    return {Kind::kList, "[]" + e->name, e, nullptr, {}, {}};
  }
};
template <class T, size_t N>
struct Describe<std::array<T, N>> {
  static Type Make() {
    const Type* e = &TypeOf<T>();
    return {Kind::kArray, "[" + std::to_string(N) + "]" + e->name, e, nullptr, {}, {}};
  }
};
template <class K, class V, class C, class A>
struct Describe<std::map<K, V, C, A>> {
  static Type Make() {
    const Type* k = &TypeOf<K>();
    const Type* v = &TypeOf<V>();
    return {Kind::kMap, "map[" + k->name + "]" + v->name, v, k, {}, {}};
  }
};
template <class K, class V, class H, class E, class A>
struct Describe<std::unordered_map<K, V, H, E, A>> {
  static Type Make() { return Describe<std::map<K, V>>::Make(); }
};
template <class T>
struct Describe<std::complex<T>> {
  static Type Make() {
    return {Kind::kComplex, sizeof(T) == 4 ? "complex64" : "complex128", nullptr, nullptr, {}, {}};
  }
};
template <class T>
struct Describe<base::BoundedQueue<T>> {
  static Type Make() {
    const Type* e = &TypeOf<T>();
    return {Kind::kChan, "chan " + e->name, e, nullptr, {}, {}};
  }
};
template <class R, class... A>
struct Describe<std::function<R(A...)>> {
  static Type Make() {
    std::vector<std::string> params = {TypeOf<std::remove_cvref_t<A>>().name...};
    std::string name = "func(";
    for (size_t i = 0; i < params.size(); ++i) name += (i ? ", " : "") + params[i];
    name += ")";
    if constexpr (!std::is_void_v<R>) name += " " + TypeOf<std::remove_cvref_t<R>>().name;
    return {Kind::kFunc, name, nullptr, nullptr, {}, {}};
  }
};

}  // namespace internal

template <class T>
const Type& TypeOf() {
  using U = std::remove_cv_t<T>;
  if constexpr (internal::HasCodec<U>::value && !internal::IsChannelParam<U>::value) {
    // One description per codec type, shared with the records that hold it.
    return *internal::FromShape(&base::json::ShapeOf<U>);
  } else {
    static const Type type = internal::Describe<U>::Make();
    return type;
  }
}

}  // namespace kivo::tsgen
