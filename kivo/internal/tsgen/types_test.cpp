/*
 * Exercises the code that describes C++ types for a TypeScript client: which types can be encoded
 * as JSON, how a record's table turns into a list of fields, which types get a fixed client name,
 * and the hook that writes the client. The sample types below differ in how they describe
 * themselves: through a JSON table, an inlined base, a codec of their own, or nothing. The tests
 * pass their descriptions from TypeOf into validate, structFields and special. Failures are
 * compared by their full text, so a changed message breaks a test here.
 */
#include "kivo/internal/tsgen/types.h"

#include <gtest/gtest.h>

namespace kivo::tsgen {
namespace {

// Contains itself through Children, so code that walks the description has to stop on a type it
// has already met. The order of the table entries matters: StructFields checks them by position.
struct Node {
  std::string Name;
  std::vector<Node> Children;
  std::optional<base::Time> At;
  std::map<std::string, double> Scores;
  static const base::json::Table<Node>& JSONFields() {
    static const auto table = base::json::Table<Node>("tsgen.Node")
                                  .Field("name", &Node::Name)
                                  .Field("children", &Node::Children, base::json::kOmitEmpty)
                                  .Field("at", &Node::At)
                                  .Field("scores", &Node::Scores);
    return table;
  }
};

struct Base {
  int64_t ID = 0;
  static const base::json::Table<Base>& JSONFields() {
    static const auto table = base::json::Table<Base>("tsgen.Base").Field("id", &Base::ID);
    return table;
  }
};

// Inline puts Base's fields at the level of Outer, in the position of the Inline call, so "id"
// comes before "title" and no field is made for B.
struct Outer {
  Base B;
  std::string Title;
  static const base::json::Table<Outer>& JSONFields() {
    static const auto table =
        base::json::Table<Outer>("tsgen.Outer").Inline(&Outer::B).Field("title", &Outer::Title);
    return table;
  }
};

// Has neither a table nor a codec, which is what makes validate refuse it.
struct Opaque {
  int x = 0;
};

// Has no members and no table; the codec below is the only thing that makes it encodable.
struct Own {};

}  // namespace
}  // namespace kivo::tsgen

namespace base::json {
// A specialisation has to be declared in base::json and before the first use that would
// instantiate the general template, so the test namespace is closed here and reopened afterwards.
template <>
struct Codec<kivo::tsgen::Own> {
  static void Encode(const kivo::tsgen::Own&, Writer& w) { w.String("own"); }
  static void Decode(kivo::tsgen::Own&, Decoder& d) { d.r.SkipValue(); }
  static bool Empty(const kivo::tsgen::Own&) { return false; }
  static bool Zero(const kivo::tsgen::Own&) { return false; }
  static std::string TypeName() { return "tsgen.Own"; }
};
}  // namespace base::json

namespace kivo::tsgen {
namespace {

// Returns the error text, or an empty string when validate accepts the type, so one string
// comparison covers both outcomes. Each call starts with an empty visited set, which keeps the
// cases independent of one another.
std::string Check(const Type& t) {
  std::set<const Type*> visited;
  auto st = validate(t, visited);
  return st ? "" : st.Err().Text();
}

TEST(Validate, RefusesWhatJSONCannotHold) {
  struct Case {
    const char* what;
    const Type& type;
    std::string want;
  };
  // The messages use Go spellings: int64_t appears as int, int32_t as int32 and a bounded queue as
  // chan. For a container the message names the inner type at fault, as with the list of
  // callables. An empty text means the type is accepted.
  const Case cases[] = {
      {"callable", TypeOf<std::function<void(int64_t)>>(), "type func(int) cannot be encoded as JSON"},
      {"function pointer", TypeOf<std::string (*)()>(), "type func() string cannot be encoded as JSON"},
      {"complex", TypeOf<std::complex<double>>(), "type complex128 cannot be encoded as JSON"},
      {"untyped pointer", TypeOf<void*>(), "type unsafe.Pointer cannot be encoded as JSON"},
      {"queue", TypeOf<base::BoundedQueue<int32_t>>(), "type chan int32 cannot be encoded as JSON"},
      {"list of callables", TypeOf<std::vector<std::function<void()>>>(),
       "type func() cannot be encoded as JSON"},
      {"bool keys", TypeOf<std::map<bool, std::string>>(),
       "map key type bool cannot be encoded as JSON"},
      {"class without codec", TypeOf<Opaque>(),
       "type kivo::tsgen::(anonymous namespace)::Opaque cannot be encoded as JSON"},
      {"string keys", TypeOf<std::map<std::string, int64_t>>(), ""},
      {"integer keys", TypeOf<std::map<int64_t, std::string>>(), ""},
      {"float keys", TypeOf<std::map<double, bool>>(), ""},
      {"recursive record", TypeOf<Node>(), ""},
      {"pointer to record", TypeOf<std::shared_ptr<Node>>(), ""},
      {"array", TypeOf<std::array<uint8_t, 4>>(), ""},
      {"time", TypeOf<base::Time>(), ""},
      {"duration", TypeOf<base::Duration>(), ""},
      {"raw", TypeOf<base::json::Raw>(), ""},
      {"any", TypeOf<base::json::Value>(), ""},
      {"own codec", TypeOf<Own>(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Check(c.type), c.want) << c.what;
}

TEST(Validate, NamesTheFieldAtFault) {
  // Field tables only hold encodable types, so a failing field is described by hand.
  Type bad{Kind::kStruct, "app.Settings", nullptr, nullptr, {}, {}};
  Field ok;
  ok.name = ok.goName = "name";
  ok.typ = &TypeOf<std::string>();
  // Placed after a valid field, so the message shows that the check goes on past the first field
  // and names the one that failed.
  Field fn;
  fn.name = fn.goName = "OnChange";
  fn.typ = &TypeOf<std::function<void()>>();
  bad.fields = {ok, fn};
  EXPECT_EQ(Check(bad), "field OnChange: type func() cannot be encoded as JSON");
  // The list only points at bad, which must stay alive and already have its fields. The message is
  // the same as for the record alone: the list adds no prefix.
  Type list{Kind::kList, "[]app.Settings", &bad, nullptr, {}, {}};
  EXPECT_EQ(Check(list), "field OnChange: type func() cannot be encoded as JSON");
}

TEST(StructFields, FollowTheTable) {
  auto fields = structFields(TypeOf<Node>());
  // ASSERT rather than EXPECT, because the lines below index into the vector.
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "name");
  EXPECT_FALSE(fields[0].optional);
  EXPECT_EQ(fields[1].name, "children");
  // kOmitEmpty in the table is what makes a field optional here; "name" is registered without it.
  EXPECT_TRUE(fields[1].optional);
  EXPECT_EQ(fields[1].typ->kind, Kind::kList);
  EXPECT_EQ(fields[1].typ->elem, &TypeOf<Node>());  // the record itself: recursion ends
  // A std::optional member is described as a pointer.
  EXPECT_EQ(fields[2].typ->kind, Kind::kPointer);
  EXPECT_EQ(fields[3].typ->key->kind, Kind::kString);
  EXPECT_EQ(fields[0].owner, "tsgen.Node");

  auto outer = structFields(TypeOf<Outer>());
  ASSERT_EQ(outer.size(), 2u);
  EXPECT_EQ(outer[0].name, "id");
  EXPECT_EQ(outer[0].typ->kind, Kind::kInt);
  EXPECT_EQ(outer[1].name, "title");
  // A type that is not a record gives an empty list, not an error.
  EXPECT_TRUE(structFields(TypeOf<std::string>()).empty());
}

// nullopt means the type has no fixed client name. A class known only by its codec becomes
// "unknown", while a record with a table gives nullopt.
TEST(Special, ClientNames) {
  EXPECT_EQ(special(TypeOf<base::Time>()), "string");
  EXPECT_EQ(special(TypeOf<base::Duration>()), "number");
  EXPECT_EQ(special(TypeOf<base::json::Raw>()), "unknown");
  EXPECT_EQ(special(TypeOf<Own>()), "unknown");
  EXPECT_EQ(special(TypeOf<Node>()), std::nullopt);
  EXPECT_EQ(special(TypeOf<std::string>()), std::nullopt);
}

TEST(WriteClient, RunsTheHookWhenOneIsSet) {
  // No hook is set yet, so the call succeeds whatever the path is. This relies on no earlier test
  // leaving a hook behind.
  EXPECT_TRUE(writeClient("/nowhere/client.d.ts").Ok());
  std::string seen;
  SetClientGenerator([&](const std::string& path) -> base::Status {
    seen = path;
    return base::Error("no space");
  });
  auto st = writeClient("out.d.ts");
  // Cleared before the checks: a failing ASSERT returns early, and the hook holds a reference to
  // the local variable seen.
  SetClientGenerator(nullptr);
  EXPECT_EQ(seen, "out.d.ts");
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(), "no space");
}

}  // namespace
}  // namespace kivo::tsgen
