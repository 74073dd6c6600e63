// Strict reading of page arguments on top of the lenient base decoder.
#include "kivo/internal/bridge/json.h"

#include <set>

#include "base/strconv.h"
#include "base/utf8.h"

namespace kivo::bridge {
namespace {

using base::json::Reader;

// Strips any depth of pointers, since JSON has no notion of them. A null type passes through and
// keeps its meaning of "no type known".
const tsgen::Type* Deref(const tsgen::Type* t) {
  while (t != nullptr && t->kind == tsgen::Kind::kPointer) t = t->elem;
  return t;
}

// Copies one value from r to out, dropping the members of records whose names match no field
// exactly; `t` is the type decoded into (nullptr: any JSON, copied whole but still checked).
base::Status Copy(Reader& r, const tsgen::Type* t, std::string& out) {
  t = Deref(t);
  switch (r.Peek()) {
    case Reader::kObject: {
      r.BeginObject();
      out += '{';
      std::set<std::string, std::less<>> seen;
      bool first = true;
      std::string_view key_view;
      std::string dropped;
      while (r.NextKey(&key_view)) {
        std::string key(key_view);
        // Checked before the name is matched with a field, so {"z":1,"z":2} fails even where z
        // would be dropped. Each nested object has its own set.
        if (!seen.insert(key).second) {
          return base::Error("json: duplicate member name " + base::strconv::Quote(key));
        }
        const tsgen::Type* member = nullptr;
        bool keep = true;
        // With a field named "Id", {"id":1,"Id":2} comes out as {"Id":2}. Maps keep every member
        // and pass on their element type; for any other type all members are kept, untyped.
        if (t != nullptr && t->kind == tsgen::Kind::kStruct) {
          keep = false;
          for (const auto& f : t->fields) {
            if (f.name == key) {
              keep = true;
              member = f.typ;
              break;
            }
          }
        } else if (t != nullptr && t->kind == tsgen::Kind::kMap) {
          member = t->elem;
        }
        if (!keep) {
          // The value must still be read to move the reader past it, and duplicates inside it
          // still count as errors.
          dropped.clear();
          BASE_TRY(Copy(r, nullptr, dropped));
          continue;
        }
        if (!first) out += ',';
        first = false;
        base::json::AppendString(out, key, false);
        out += ':';
        BASE_TRY(Copy(r, member, out));
      }
      out += '}';
      return {};
    }
    case Reader::kArray: {
      const tsgen::Type* elem = nullptr;
      if (t != nullptr && (t->kind == tsgen::Kind::kList || t->kind == tsgen::Kind::kArray)) {
        elem = t->elem;
      }
      r.BeginArray();
      out += '[';
      bool first = true;
      while (r.NextElement()) {
        if (!first) out += ',';
        first = false;
        BASE_TRY(Copy(r, elem, out));
      }
      out += ']';
      return {};
    }
    default:
      // Not compared with t: a string where a number is wanted passes through here.
      out += r.RawValue();
      return {};
  }
}

}  // namespace

base::Result<std::string> Strict(std::string_view data, const tsgen::Type& type) {
  // Runs first, so that Copy walks only well-formed text.
  BASE_TRY(base::json::Validate(data));
  if (!base::utf8::Valid(data)) return base::Error("json: invalid UTF-8 within string");
  Reader r(data);
  std::string out;
  out.reserve(data.size());
  BASE_TRY(Copy(r, &type, out));
  return out;
}

}  // namespace kivo::bridge
