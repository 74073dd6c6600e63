// Descriptions built from base/json shapes, the JSON-form check, and the client generator hook.
#include "kivo/internal/tsgen/types.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include <cxxabi.h>
#include <fmt/format.h>

namespace kivo::tsgen {
namespace internal {

std::string DemangledName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  if (status != 0 || name == nullptr) return type.name();
  std::string out = name;
  std::free(name);
  return out;
}

const Type* FromShape(base::json::ShapeFn fn) {
  // Descriptions live for the whole process. Each is entered before its children are
  // described, so that a record that holds itself finds its own entry.
  static std::recursive_mutex mu;
  static std::map<base::json::ShapeFn, std::unique_ptr<Type>> cache;
  std::lock_guard<std::recursive_mutex> lock(mu);
  if (auto it = cache.find(fn); it != cache.end()) return it->second.get();
  Type* t = cache.emplace(fn, std::make_unique<Type>()).first->second.get();
  const base::json::Shape& s = fn();
  t->name = s.name;
  using SK = base::json::Shape::Kind;
  switch (s.kind) {
    case SK::kBool: t->kind = Kind::kBool; break;
    case SK::kInt: t->kind = Kind::kInt; break;
    case SK::kUint: t->kind = Kind::kUint; break;
    case SK::kFloat: t->kind = Kind::kFloat; break;
    case SK::kString: t->kind = Kind::kString; break;
    case SK::kValue: t->kind = Kind::kInterface; break;
    case SK::kTime:
      t->kind = Kind::kSpecial;
      t->client = "string";
      break;
    case SK::kRaw:
      t->kind = Kind::kSpecial;
      t->client = "unknown";
      break;
    case SK::kCustom:
      // A codec of its own. Durations are the one custom codec with a known form.
      t->kind = Kind::kSpecial;
      t->client = s.name == "time.Duration" ? "number" : "unknown";
      break;
    case SK::kOptional:
      t->kind = Kind::kPointer;
      t->elem = FromShape(s.element);
      break;
    case SK::kList:
      t->kind = Kind::kList;
      t->elem = FromShape(s.element);
      break;
    case SK::kMap:
      t->kind = Kind::kMap;
      t->key = &TypeOf<std::string>();
      t->elem = FromShape(s.element);
      break;
    case SK::kRecord:
      t->kind = Kind::kStruct;
      for (const auto& sf : s.fields) {
        Field f;
        f.name = sf.key;
        f.goName = sf.key;
        f.owner = s.name;
        f.optional = (sf.opt & (base::json::kOmitEmpty | base::json::kOmitZero)) != 0;
        f.typ = FromShape(sf.type);
        t->fields.push_back(std::move(f));
      }
      break;
  }
  return t;
}

}  // namespace internal

std::optional<std::string> special(const Type& t) {
  if (t.kind != Kind::kSpecial) return std::nullopt;
  return t.client;
}

std::vector<Field> structFields(const Type& t) {
  if (t.kind != Kind::kStruct) return {};
  // A table names each key once per record (an inlined record's keys included), and it is
  // the encoder's own list, so there are no clashes to settle: the members are the table's.
  return t.fields;
}

namespace {

bool ValidMapKey(const Type& k) {
  switch (k.kind) {
    case Kind::kString:
    case Kind::kInt:
    case Kind::kUint:
    case Kind::kFloat:
      return true;
    default:
      // Types with their own text form would qualify; C++ types have none that the encoder
      // knows of.
      return false;
  }
}

}  // namespace

base::Status validate(const Type& t, std::set<const Type*>& visited) {
  if (!visited.insert(&t).second) return {};
  if (special(t)) return {};
  switch (t.kind) {
    case Kind::kComplex:
    case Kind::kChan:
    case Kind::kFunc:
    case Kind::kUnsafePointer:
    case Kind::kOpaque:
      return base::Error(fmt::format("type {} cannot be encoded as JSON", t.name));
    case Kind::kArray:
    case Kind::kPointer:
    case Kind::kList:
      return validate(*t.elem, visited);
    case Kind::kMap:
      if (!ValidMapKey(*t.key)) {
        return base::Error(fmt::format("map key type {} cannot be encoded as JSON", t.key->name));
      }
      return validate(*t.elem, visited);
    case Kind::kStruct:
      for (const auto& f : structFields(t)) {
        if (auto st = validate(*f.typ, visited); !st) {
          return base::Error::Wrapping(fmt::format("field {}: {}", f.goName, st.Err().Text()),
                                       st.Err());
        }
      }
      return {};
    default:
      return {};
  }
}

namespace {
std::shared_mutex generator_mu;
ClientGenerator generator;
}  // namespace

void SetClientGenerator(ClientGenerator g) {
  std::unique_lock<std::shared_mutex> lock(generator_mu);
  generator = std::move(g);
}

base::Status writeClient(const std::string& path) {
  std::shared_lock<std::shared_mutex> lock(generator_mu);
  if (!generator) return {};
  return generator(path);
}

}  // namespace kivo::tsgen
