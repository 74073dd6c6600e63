// JSON as the rest of the system reads and writes it.
//
// Records declare one field table, which drives both directions:
//
//   struct ThinkingSegment {
//     std::string Text;
//     int64_t ToolOffset = 0;
//     double DurationSeconds = 0;
//     bool Closed = false;
//     static const base::json::Table<ThinkingSegment>& JSONFields();
//   };
//
//   const base::json::Table<ThinkingSegment>& ThinkingSegment::JSONFields() {
//     static const auto table = base::json::Table<ThinkingSegment>("domain.ThinkingSegment")
//         .Field("text", &ThinkingSegment::Text)
//         .Field("tool_offset", &ThinkingSegment::ToolOffset)
//         .Field("duration_seconds", &ThinkingSegment::DurationSeconds, base::json::kOmitEmpty)
//         .Field("closed", &ThinkingSegment::Closed, base::json::kOmitEmpty);
//     return table;
//   }
//
// Encoding follows the rules the stored formats were written with: keys in field order;
// strings with '<', '>', '&', U+2028 and U+2029 escaped as \u003c and so on, and each invalid
// UTF-8 byte as \ufffd; kOmitEmpty leaves out false, 0, "", absent optionals and empty lists
// and maps; kOmitZero leaves out zero values (the zero Time, all-zero records); a list or map
// that is empty and not omitted is written as null (an absent list), unless the field asks for
// kEmptyArray; floats in the shortest form that reads back exactly (float fields as float32),
// switching to exponent form below 1e-6 and from 1e21; a non-finite float fails the encoding;
// times as RFC 3339 with up to nine fractional digits; durations as integer nanoseconds.
//
// Decoding fills an existing record: a missing key leaves its field alone; null clears
// optionals, lists, maps and values and leaves every other field alone; keys match field keys
// exactly, else without regard to case; unknown keys are ignored unless the caller disallows
// them. The whole input is checked for syntax first, so a malformed document changes nothing;
// a value of the wrong type is skipped and reported (the first such error is returned) while
// the rest is decoded, as the stored formats' first reader did.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"

namespace base::json {

// ---------------------------------------------------------------------------------------------
// Writing

// Appends Go's encoding of a float: shortest round-trip digits for the given width (32 or
// 64 bits), exponent form below 1e-6 and from 1e21, exponent without a leading zero digit.
// The value must be finite.
void AppendFloat(std::string& out, double v, int bits);

// A JSON text builder that places commas and colons itself.
class Writer {
 public:
  explicit Writer(std::string* out, bool escape_html = true)
      : out_(out), escape_html_(escape_html) {}

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // A non-finite value records an error ("json: unsupported value: NaN") and writes null.
  void Float(double v, int bits = 64);
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view key);
  void EndObject();
  void BeginArray();
  void EndArray();
  // A complete JSON value, written compacted (and with HTML characters escaped).
  // Invalid JSON records an error.
  void Raw(std::string_view json);

  // Records the first error of the encoding; later ones are dropped.
  void Fail(Error err);
  bool failed() const { return error_.has_value(); }
  const std::optional<Error>& error() const { return error_; }

 private:
  void Separate();

  std::string* out_;
  bool escape_html_;
  bool need_comma_ = false;
  std::optional<Error> error_;
};

// Appends s as a JSON string literal.
void AppendString(std::string& out, std::string_view s, bool escape_html = true);

// ---------------------------------------------------------------------------------------------
// Reading

// Checks that `data` is exactly one JSON value with optional white space around it. The error
// texts are the familiar ones ("unexpected end of JSON input", "invalid character 'x' looking
// for beginning of value").
Status Validate(std::string_view data);

// The deepest nesting of objects and arrays a document may have (Go's bound); deeper fails the
// check with "exceeded max depth". Checking a document, and decoding, copying, comparing,
// encoding and freeing a dynamic Value, cost no call stack at any depth: they run on worker
// threads whose stacks may be small.
inline constexpr size_t kMaxNesting = 10000;

// The length of the first JSON value in `data`, with the white space before it: the part a
// stream decoder (Go's json.Decoder) reads as one value, leaving what follows it for the
// caller to judge ("12x" -> 2, " {} {}" -> 3). A malformed or unfinished first value fails
// with Validate's texts.
Result<size_t> ValueLength(std::string_view data);

// A pull reader over a document that Validate accepted. It does not check syntax again; use
// it only through Unmarshal and the codecs.
class Reader {
 public:
  enum Kind : uint8_t { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

  explicit Reader(std::string_view validated) : s_(validated) {}

  // Kind of the next value.
  Kind Peek();
  void SkipValue();
  void ReadLiteral();  // null, true or false
  std::string_view ReadNumber();
  // Unescapes the next string into *out (replaced, not appended); invalid UTF-8 bytes and
  // lone surrogates become U+FFFD.
  void ReadString(std::string* out);
  void BeginObject();
  // Moves to the next member: fills *key (valid until the next call) and returns true, or
  // consumes the closing brace and returns false.
  bool NextKey(std::string_view* key);
  void BeginArray();
  // Returns true when another element follows, or consumes the closing bracket.
  bool NextElement();
  // The text of the next value, consumed.
  std::string_view RawValue();

 private:
  void SkipSpace();

  std::string_view s_;
  size_t pos_ = 0;
  bool first_ = false;
  std::string key_scratch_;
};

struct DecodeOptions {
  // Report keys that match no field ("json: unknown field \"x\"").
  bool disallow_unknown_fields = false;
  // Read input from an untrusted writer strictly: keys match field keys exactly (never
  // without regard to case), a member name repeated within one object fails the decoding
  // ("json: duplicate member name \"x\""), and so does invalid UTF-8 anywhere in the input
  // ("json: invalid UTF-8 within string"). Both are checked over the whole input before
  // anything is decoded, like the syntax.
  bool strict = false;
};

// State of one decoding: the reader, the first error met, and the path used in its text.
class Decoder {
 public:
  Decoder(Reader* reader, const DecodeOptions& options) : r(*reader), options(options) {}

  Reader& r;
  const DecodeOptions& options;

  // Records "json: cannot unmarshal <what> into Go struct field S.path of type T" (or "into
  // Go value of type T" outside records) and skips the value.
  void TypeMismatch(std::string_view what, std::string_view type_name);
  // Describes the next value for a type error: "string", "number", "object", ...
  std::string_view Describe();
  void Fail(Error err);
  const std::optional<Error>& error() const { return error_; }

  // Field path bookkeeping, maintained by record codecs.
  struct Frame {
    std::string_view type_name;
    std::string_view key;
  };
  std::vector<Frame> path;

 private:
  std::optional<Error> error_;
};

// ---------------------------------------------------------------------------------------------
// Dynamic values: objects whose keys are not known in advance (request bodies built as maps,
// tool arguments, parts of server replies). Object keys are kept sorted, as they are written.

class Value {
 public:
  enum class Kind : uint8_t { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool v) : kind_(Kind::kBool), bool_(v) {}
  Value(int v) : Value(static_cast<int64_t>(v)) {}
  Value(int64_t v) : kind_(Kind::kNumber), is_int_(true), int_(v), double_(static_cast<double>(v)) {}
  Value(double v) : kind_(Kind::kNumber), double_(v) {}
  Value(const char* s) : kind_(Kind::kString), string_(std::make_shared<std::string>(s)) {}
  Value(std::string s) : kind_(Kind::kString), string_(std::make_shared<std::string>(std::move(s))) {}
  Value(std::string_view s) : Value(std::string(s)) {}
  Value(Array a) : kind_(Kind::kArray), array_(std::make_shared<Array>(std::move(a))) {}
  Value(Object o) : kind_(Kind::kObject), object_(std::make_shared<Object>(std::move(o))) {}

  Value(const Value& o);
  Value& operator=(const Value& o);
  ~Value();
  Value(Value&&) noexcept = default;
  Value& operator=(Value&&) noexcept = default;

  static Value MakeArray() { return Value(Array{}); }
  static Value MakeObject() { return Value(Object{}); }

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsBool() const { return kind_ == Kind::kBool; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsArray() const { return kind_ == Kind::kArray; }
  bool IsObject() const { return kind_ == Kind::kObject; }
  // A number that was written or read as an integer within int64.
  bool IsInt() const { return kind_ == Kind::kNumber && is_int_; }

  // Typed reads; a value of another kind reads as false, 0, "" or an empty list.
  bool AsBool() const { return kind_ == Kind::kBool && bool_; }
  double AsDouble() const { return kind_ == Kind::kNumber ? double_ : 0; }
  int64_t AsInt() const;  // integers exactly; other numbers truncated, saturating
  const std::string& AsString() const;
  const Array& AsArray() const;
  const Object& AsObject() const;

  // Mutable access; a null value becomes an empty array or object first.
  Array& MutableArray();
  Object& MutableObject();
  // Object member, inserted (as null) when missing.
  Value& operator[](std::string_view key);
  // Object member or nullptr.
  const Value* Find(std::string_view key) const;
  void Push(Value v) { MutableArray().push_back(std::move(v)); }

  bool operator==(const Value& o) const;

  // Parses one JSON document.
  static Result<Value> Parse(std::string_view data);
  // Encodes the value (fails only for non-finite numbers).
  Result<std::string> Marshal(bool escape_html = true) const;

  void Encode(Writer& w) const;
  void Decode(Decoder& d);

 private:
  void CopyScalars(const Value& o);

  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  bool is_int_ = false;
  int64_t int_ = 0;
  double double_ = 0;
  // Strings, arrays and objects live behind pointers so that a Value stays small; a copy
  // copies the contents (values are plain data, not shared).
  std::shared_ptr<std::string> string_;
  std::shared_ptr<Array> array_;
  std::shared_ptr<Object> object_;
};

// A JSON value kept as its text (an embedded document passed through unchanged).
struct Raw {
  std::string text;  // empty means null
  bool operator==(const Raw&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Field tables

// Field options.
enum FieldOption : uint8_t {
  kKeep = 0,
  kOmitEmpty = 1,   // leave out false, 0, "", absent optionals, empty lists and maps
  kOmitZero = 2,    // leave out the zero value of the type (zero Time, all-zero record)
  kEmptyArray = 4,  // write an empty list or map as [] or {} instead of null
};
inline FieldOption operator|(FieldOption a, FieldOption b) {
  return static_cast<FieldOption>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

template <class T, class Enable = void>
struct Codec;

template <class R>
class Table;

// ---------------------------------------------------------------------------------------------
// Type shapes: how a codec's type looks to code that examines types before any value exists
// (a binding that checks, when it is made, that its parameters can cross as JSON). One shape
// is built per type on first use; shapes refer to each other through functions, so that a
// record that holds a list of itself ends.

struct Shape;
using ShapeFn = const Shape& (*)();

struct Shape {
  enum class Kind : uint8_t {
    kBool, kInt, kUint, kFloat, kString, kTime, kValue, kRaw,
    kOptional,  // element: the held type
    kList,      // element: the element type
    kMap,       // string keys; element: the value type
    kRecord,    // fields, in table order (an inlined record's fields in its place)
    kCustom,    // a codec of its own: its JSON form is its own business
  };
  struct Field {
    std::string key;
    FieldOption opt = kKeep;
    ShapeFn type = nullptr;
  };
  Kind kind = Kind::kCustom;
  std::string name;  // the codec's TypeName()
  ShapeFn element = nullptr;
  std::vector<Field> fields;
};

template <class T>
const Shape& ShapeOf();

namespace internal {

template <class T, class = void>
struct HasTable : std::false_type {};
template <class T>
struct HasTable<T, std::void_t<decltype(T::JSONFields())>> : std::true_type {};

struct Flags {
  bool empty_array = false;
};

template <class R>
class FieldBase {
 public:
  FieldBase(std::string key, FieldOption opt) : key(std::move(key)), opt(opt) {}
  virtual ~FieldBase() = default;
  virtual void Encode(const R& r, Writer& w) const = 0;
  virtual void Decode(R& r, Decoder& d) const = 0;
  virtual bool Empty(const R& r) const = 0;
  virtual bool Zero(const R& r) const = 0;
  virtual std::unique_ptr<FieldBase<R>> Clone() const = 0;
  virtual ShapeFn shape() const = 0;

  std::string key;
  FieldOption opt;
};

template <class R, class T>
class MemberField final : public FieldBase<R> {
 public:
  MemberField(std::string key, T R::*m, FieldOption opt)
      : FieldBase<R>(std::move(key), opt), m_(m) {}
  void Encode(const R& r, Writer& w) const override {
    if constexpr (requires(const T& v, Writer& wr, Flags f) { Codec<T>::Encode(v, wr, f); }) {
      Codec<T>::Encode(r.*m_, w, Flags{(this->opt & kEmptyArray) != 0});
    } else {
      Codec<T>::Encode(r.*m_, w);
    }
  }
  void Decode(R& r, Decoder& d) const override { Codec<T>::Decode(r.*m_, d); }
  bool Empty(const R& r) const override { return Codec<T>::Empty(r.*m_); }
  bool Zero(const R& r) const override { return Codec<T>::Zero(r.*m_); }
  std::unique_ptr<FieldBase<R>> Clone() const override {
    return std::make_unique<MemberField>(*this);
  }
  ShapeFn shape() const override { return &ShapeOf<T>; }

 private:
  T R::*m_;
};

// A field of an embedded record, reached through the member that holds it.
template <class R, class B>
class InlineField final : public FieldBase<R> {
 public:
  InlineField(B R::*m, const FieldBase<B>* inner)
      : FieldBase<R>(inner->key, inner->opt), m_(m), inner_(inner) {}
  void Encode(const R& r, Writer& w) const override { inner_->Encode(r.*m_, w); }
  void Decode(R& r, Decoder& d) const override { inner_->Decode(r.*m_, d); }
  bool Empty(const R& r) const override { return inner_->Empty(r.*m_); }
  bool Zero(const R& r) const override { return inner_->Zero(r.*m_); }
  std::unique_ptr<FieldBase<R>> Clone() const override {
    return std::make_unique<InlineField>(*this);
  }
  ShapeFn shape() const override { return inner_->shape(); }

 private:
  B R::*m_;
  const FieldBase<B>* inner_;
};

// Finds the field for a key: an exact match first, else (unless `exact`) one equal without
// regard to case. Returns the index or -1.
int FindField(const std::vector<std::string_view>& keys, std::string_view key, bool exact = false);

// The strict option's checks of a document that Validate accepted: valid UTF-8 throughout and
// no member name twice in one object.
Status CheckStrict(std::string_view validated);

// Go's indentation of compact JSON text (see MarshalIndent).
std::string Indent(std::string_view compact, std::string_view prefix, std::string_view indent);

std::string UnknownFieldText(std::string_view key);

}  // namespace internal

template <class R>
class Table {
 public:
  // type_name names the record in error texts ("domain.Conversation").
  explicit Table(std::string type_name) : type_name_(std::move(type_name)) {}
  Table(const Table& o) : type_name_(o.type_name_) {
    for (const auto& f : o.fields_) Add(f->Clone());
  }
  Table(Table&&) noexcept = default;

  template <class T>
  Table& Field(std::string key, T R::*member, FieldOption opt = kKeep) & {
    Add(std::make_unique<internal::MemberField<R, T>>(std::move(key), member, opt));
    return *this;
  }
  template <class T>
  Table&& Field(std::string key, T R::*member, FieldOption opt = kKeep) && {
    return std::move(Field(std::move(key), member, opt));
  }

  // The fields of an embedded record, written at this place as if they were this record's.
  template <class B>
  Table& Inline(B R::*member) & {
    for (const auto& f : B::JSONFields().fields_) {
      Add(std::make_unique<internal::InlineField<R, B>>(member, f.get()));
    }
    return *this;
  }
  template <class B>
  Table&& Inline(B R::*member) && {
    return std::move(Inline(member));
  }

  const std::string& type_name() const { return type_name_; }

  // The fields as the encoder writes them, with the shapes of their types.
  std::vector<Shape::Field> FieldShapes() const {
    std::vector<Shape::Field> out;
    for (const auto& f : fields_) out.push_back({f->key, f->opt, f->shape()});
    return out;
  }

  void Encode(const R& r, Writer& w) const {
    w.BeginObject();
    for (const auto& f : fields_) {
      if ((f->opt & kOmitEmpty) && f->Empty(r)) continue;
      if ((f->opt & kOmitZero) && f->Zero(r)) continue;
      w.Key(f->key);
      f->Encode(r, w);
    }
    w.EndObject();
  }

  void Decode(R& r, Decoder& d) const {
    Reader::Kind kind = d.r.Peek();
    if (kind == Reader::kNull) {
      d.r.ReadLiteral();
      return;
    }
    if (kind != Reader::kObject) {
      d.TypeMismatch(d.Describe(), type_name_);
      return;
    }
    d.r.BeginObject();
    std::string_view key;
    while (d.r.NextKey(&key)) {
      int i = internal::FindField(keys_, key, d.options.strict);
      if (i < 0) {
        if (d.options.disallow_unknown_fields) d.Fail(Error(internal::UnknownFieldText(key)));
        d.r.SkipValue();
        continue;
      }
      const auto& f = fields_[static_cast<size_t>(i)];
      d.path.push_back({type_name_, f->key});
      f->Decode(r, d);
      d.path.pop_back();
    }
  }

  bool Zero(const R& r) const {
    for (const auto& f : fields_) {
      if (!f->Zero(r)) return false;
    }
    return true;
  }

 private:
  template <class, class>
  friend class internal::InlineField;
  template <class>
  friend class Table;

  void Add(std::unique_ptr<internal::FieldBase<R>> f) {
    fields_.push_back(std::move(f));
    keys_.clear();
    for (const auto& x : fields_) keys_.push_back(x->key);
  }

  std::string type_name_;
  std::vector<std::unique_ptr<internal::FieldBase<R>>> fields_;
  std::vector<std::string_view> keys_;
};

// ---------------------------------------------------------------------------------------------
// Codecs of the supported types. Each has Encode, Decode, Empty (for kOmitEmpty), Zero (for
// kOmitZero) and TypeName (for error texts). Specialise Codec<T> for a type of your own.

template <>
struct Codec<bool> {
  static void Encode(const bool& v, Writer& w) { w.Bool(v); }
  static void Decode(bool& v, Decoder& d);
  static bool Empty(const bool& v) { return !v; }
  static bool Zero(const bool& v) { return !v; }
  static std::string TypeName() { return "bool"; }
};

namespace internal {
// Parses an integer literal into [min, max]; false when it is not an integer in range.
bool ParseInteger(std::string_view text, int64_t min, uint64_t max, bool is_signed,
                  int64_t* s, uint64_t* u);
bool ParseFloatLiteral(std::string_view text, int bits, double* out);
void DecodeString(std::string& v, Decoder& d);
}  // namespace internal

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static void Encode(const T& v, Writer& w) {
    if constexpr (std::is_signed_v<T>) {
      w.Int(static_cast<int64_t>(v));
    } else {
      w.Uint(static_cast<uint64_t>(v));
    }
  }
  static void Decode(T& v, Decoder& d) {
    Reader::Kind kind = d.r.Peek();
    if (kind == Reader::kNull) {
      d.r.ReadLiteral();
      return;
    }
    if (kind != Reader::kNumber) {
      d.TypeMismatch(d.Describe(), TypeName());
      return;
    }
    std::string_view text = d.r.ReadNumber();
    int64_t s = 0;
    uint64_t u = 0;
    if (!internal::ParseInteger(text, static_cast<int64_t>(std::numeric_limits<T>::min()),
                                static_cast<uint64_t>(std::numeric_limits<T>::max()),
                                std::is_signed_v<T>, &s, &u)) {
      d.TypeMismatch("number " + std::string(text), TypeName());
      return;
    }
    v = std::is_signed_v<T> ? static_cast<T>(s) : static_cast<T>(u);
  }
  static bool Empty(const T& v) { return v == 0; }
  static bool Zero(const T& v) { return v == 0; }
  static std::string TypeName() {
    // Fields the stored formats call "int" are 64-bit.
    std::string name = std::is_signed_v<T> ? "int" : "uint";
    if (sizeof(T) != 8) name += std::to_string(sizeof(T) * 8);
    return name;
  }
};

template <class T>
struct Codec<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static constexpr int kBits = sizeof(T) == 4 ? 32 : 64;
  static void Encode(const T& v, Writer& w) { w.Float(static_cast<double>(v), kBits); }
  static void Decode(T& v, Decoder& d) {
    Reader::Kind kind = d.r.Peek();
    if (kind == Reader::kNull) {
      d.r.ReadLiteral();
      return;
    }
    if (kind != Reader::kNumber) {
      d.TypeMismatch(d.Describe(), TypeName());
      return;
    }
    std::string_view text = d.r.ReadNumber();
    double out;
    if (!internal::ParseFloatLiteral(text, kBits, &out)) {
      d.TypeMismatch("number " + std::string(text), TypeName());
      return;
    }
    v = static_cast<T>(out);
  }
  static bool Empty(const T& v) { return v == 0; }
  static bool Zero(const T& v) { return v == 0 && !std::signbit(v); }
  static std::string TypeName() { return kBits == 32 ? "float32" : "float64"; }
};

template <>
struct Codec<std::string> {
  static void Encode(const std::string& v, Writer& w) { w.String(v); }
  static void Decode(std::string& v, Decoder& d) { internal::DecodeString(v, d); }
  static bool Empty(const std::string& v) { return v.empty(); }
  static bool Zero(const std::string& v) { return v.empty(); }
  static std::string TypeName() { return "string"; }
};

template <>
struct Codec<Time> {
  static void Encode(const Time& v, Writer& w);
  static void Decode(Time& v, Decoder& d);
  // A time is a record: never empty, zero when it is the zero time.
  static bool Empty(const Time&) { return false; }
  static bool Zero(const Time& v) { return v.IsZero(); }
  static std::string TypeName() { return "time.Time"; }
};

template <>
struct Codec<Value> {
  static void Encode(const Value& v, Writer& w) { v.Encode(w); }
  static void Decode(Value& v, Decoder& d) { v.Decode(d); }
  static bool Empty(const Value& v) { return v.IsNull(); }
  static bool Zero(const Value& v) { return v.IsNull(); }
  static std::string TypeName() { return "interface {}"; }
};

template <>
struct Codec<Raw> {
  static void Encode(const Raw& v, Writer& w) {
    if (v.text.empty()) {
      w.Null();
    } else {
      w.Raw(v.text);
    }
  }
  static void Decode(Raw& v, Decoder& d) { v.text = std::string(d.r.RawValue()); }
  static bool Empty(const Raw& v) { return v.text.empty(); }
  static bool Zero(const Raw& v) { return v.text.empty(); }
  static std::string TypeName() { return "json.RawMessage"; }
};

// Durations as integer nanoseconds, as Go writes them.
template <>
struct Codec<Duration> {
  static void Encode(const Duration& v, Writer& w) { w.Int(v.count()); }
  static void Decode(Duration& v, Decoder& d) {
    int64_t n = v.count();
    Codec<int64_t>::Decode(n, d);
    v = Duration(n);
  }
  static bool Empty(const Duration& v) { return v.count() == 0; }
  static bool Zero(const Duration& v) { return v.count() == 0; }
  static std::string TypeName() { return "time.Duration"; }
};

template <class T>
struct Codec<std::optional<T>> {
  static void Encode(const std::optional<T>& v, Writer& w) {
    if (!v) {
      w.Null();
    } else {
      Codec<T>::Encode(*v, w);
    }
  }
  static void Decode(std::optional<T>& v, Decoder& d) {
    if (d.r.Peek() == Reader::kNull) {
      d.r.ReadLiteral();
      v.reset();
      return;
    }
    if (!v) v.emplace();
    Codec<T>::Decode(*v, d);
  }
  static bool Empty(const std::optional<T>& v) { return !v.has_value(); }
  static bool Zero(const std::optional<T>& v) { return !v.has_value(); }
  static std::string TypeName() { return "*" + Codec<T>::TypeName(); }
};

template <class T>
struct Codec<std::vector<T>> {
  static void Encode(const std::vector<T>& v, Writer& w, internal::Flags flags = {}) {
    if (v.empty() && !flags.empty_array) {
      w.Null();
      return;
    }
    w.BeginArray();
    for (const auto& e : v) Codec<T>::Encode(e, w);
    w.EndArray();
  }
  static void Decode(std::vector<T>& v, Decoder& d) {
    Reader::Kind kind = d.r.Peek();
    if (kind == Reader::kNull) {
      d.r.ReadLiteral();
      v.clear();
      return;
    }
    if (kind != Reader::kArray) {
      d.TypeMismatch(d.Describe(), TypeName());
      return;
    }
    d.r.BeginArray();
    size_t i = 0;
    while (d.r.NextElement()) {
      // Elements decode into the existing ones, like every other decoding into a record.
      if (i >= v.size()) v.emplace_back();
      Codec<T>::Decode(v[i], d);
      ++i;
    }
    v.resize(i);
  }
  static bool Empty(const std::vector<T>& v) { return v.empty(); }
  static bool Zero(const std::vector<T>& v) { return v.empty(); }
  static std::string TypeName() { return "[]" + Codec<T>::TypeName(); }
};

template <class T, class Cmp>
struct Codec<std::map<std::string, T, Cmp>> {
  using Map = std::map<std::string, T, Cmp>;
  static void Encode(const Map& v, Writer& w, internal::Flags flags = {}) {
    if (v.empty() && !flags.empty_array) {
      w.Null();
      return;
    }
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Codec<T>::Encode(e, w);
    }
    w.EndObject();
  }
  static void Decode(Map& v, Decoder& d) {
    Reader::Kind kind = d.r.Peek();
    if (kind == Reader::kNull) {
      d.r.ReadLiteral();
      v.clear();
      return;
    }
    if (kind != Reader::kObject) {
      d.TypeMismatch(d.Describe(), TypeName());
      return;
    }
    d.r.BeginObject();
    std::string_view key;
    while (d.r.NextKey(&key)) {
      // Each member decodes into a fresh element that then replaces any earlier one.
      T element{};
      std::string k(key);
      Codec<T>::Decode(element, d);
      v.insert_or_assign(std::move(k), std::move(element));
    }
  }
  static bool Empty(const Map& v) { return v.empty(); }
  static bool Zero(const Map& v) { return v.empty(); }
  static std::string TypeName() { return "map[string]" + Codec<T>::TypeName(); }
};

template <class R>
struct Codec<R, std::enable_if_t<internal::HasTable<R>::value>> {
  static void Encode(const R& v, Writer& w) { R::JSONFields().Encode(v, w); }
  static void Decode(R& v, Decoder& d) { R::JSONFields().Decode(v, d); }
  static bool Empty(const R&) { return false; }  // a record is never empty
  static bool Zero(const R& v) { return R::JSONFields().Zero(v); }
  static std::string TypeName() { return R::JSONFields().type_name(); }
};

// ---------------------------------------------------------------------------------------------
// Shapes of the codec types

namespace internal {
template <class T>
struct ShapeMaker {
  static Shape Make() {
    Shape s;
    s.name = Codec<T>::TypeName();
    using U = T;
    if constexpr (std::is_same_v<U, bool>) {
      s.kind = Shape::Kind::kBool;
    } else if constexpr (std::is_integral_v<U>) {
      s.kind = std::is_signed_v<U> ? Shape::Kind::kInt : Shape::Kind::kUint;
    } else if constexpr (std::is_floating_point_v<U>) {
      s.kind = Shape::Kind::kFloat;
    } else if constexpr (std::is_same_v<U, std::string>) {
      s.kind = Shape::Kind::kString;
    } else if constexpr (std::is_same_v<U, Time>) {
      s.kind = Shape::Kind::kTime;
    } else if constexpr (std::is_same_v<U, Value>) {
      s.kind = Shape::Kind::kValue;
    } else if constexpr (std::is_same_v<U, Raw>) {
      s.kind = Shape::Kind::kRaw;
    } else if constexpr (HasTable<U>::value) {
      s.kind = Shape::Kind::kRecord;
      s.fields = U::JSONFields().FieldShapes();
    }
    return s;
  }
};
template <class T>
struct ShapeMaker<std::optional<T>> {
  static Shape Make() {
    return {Shape::Kind::kOptional, Codec<std::optional<T>>::TypeName(), &ShapeOf<T>, {}};
  }
};
template <class T>
struct ShapeMaker<std::vector<T>> {
  static Shape Make() {
    return {Shape::Kind::kList, Codec<std::vector<T>>::TypeName(), &ShapeOf<T>, {}};
  }
};
template <class T, class Cmp>
struct ShapeMaker<std::map<std::string, T, Cmp>> {
  static Shape Make() {
    return {Shape::Kind::kMap, Codec<std::map<std::string, T, Cmp>>::TypeName(), &ShapeOf<T>, {}};
  }
};
}  // namespace internal

template <class T>
const Shape& ShapeOf() {
  static const Shape shape = internal::ShapeMaker<T>::Make();
  return shape;
}

// ---------------------------------------------------------------------------------------------
// Entry points

struct EncodeOptions {
  bool escape_html = true;
};

// Encodes v. Fails when a float is not finite or a time's year is outside 0..9999.
template <class T>
Result<std::string> Marshal(const T& v, const EncodeOptions& options = {}) {
  std::string out;
  Writer w(&out, options.escape_html);
  Codec<T>::Encode(v, w);
  if (w.failed()) return *w.error();
  return out;
}

// Encodes v as Marshal does, then indents it as Go's MarshalIndent does: every element of an
// object or array on a line of its own that starts with `prefix` and one `indent` per level
// of nesting, a space after each colon, empty objects and arrays kept as {} and []. The first
// line has no prefix and the text ends without a line feed.
template <class T>
Result<std::string> MarshalIndent(const T& v, std::string_view prefix, std::string_view indent) {
  BASE_ASSIGN(std::string compact, Marshal(v));
  return internal::Indent(compact, prefix, indent);
}

// Appends the encoding of v to *out; on failure *out is left as it was.
template <class T>
Status MarshalAppend(const T& v, std::string* out, const EncodeOptions& options = {}) {
  size_t size = out->size();
  Writer w(out, options.escape_html);
  Codec<T>::Encode(v, w);
  if (w.failed()) {
    out->resize(size);
    return *w.error();
  }
  return {};
}

// Decodes data into the existing v (see the rules at the top of this file).
template <class T>
Status Unmarshal(std::string_view data, T& v, const DecodeOptions& options = {}) {
  BASE_TRY(Validate(data));
  if (options.strict) BASE_TRY(internal::CheckStrict(data));
  Reader r(data);
  Decoder d(&r, options);
  Codec<T>::Decode(v, d);
  if (d.error()) return *d.error();
  return {};
}

}  // namespace base::json
