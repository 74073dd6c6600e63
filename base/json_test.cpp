/*
 * Pins the JSON codec down to exact output bytes, error texts and the state a failed decode leaves
 * behind. Small structs publish a static field table through JSONFields(), which binds JSON names
 * and omit rules to members; Marshal and Unmarshal are then run over these structs, plain
 * integers, strings, maps and the dynamic Value. Other cases drive the lower layers directly:
 * number and string formatting, validation, and measuring the first value in a buffer. The last
 * test repeats parsing, copying, comparing and encoding on a thread with a small stack, to bound
 * how much stack deep input may use.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cmath>
#include <functional>
#include <limits>

namespace base::json {
namespace {

// Serves as the nested element type. Count is left out when zero, so {"x", 0} encodes as
// {"name":"x"} while {"y", 2} keeps its count.
struct Inner {
  std::string Name;
  int64_t Count = 0;
  static const Table<Inner>& JSONFields() {
    // The table is a function-local static, so it is built on the first call and the returned
    // reference stays valid for later ones.
    static const auto table = Table<Inner>("test.Inner")
                                  .Field("name", &Inner::Name)
                                  .Field("count", &Inner::Count, kOmitEmpty);
    return table;
  }
};

// Record takes this in through Inline, so "id" appears among the record's own keys and not inside
// a nested object.
struct Base {
  std::string ID;
  static const Table<Base>& JSONFields() {
    static const auto table = Table<Base>("test.Base").Field("id", &Base::ID);
    return table;
  }
};

// Holds one member for each kind of conversion under test. The order of the table below, not the
// order of the members, sets the order of the encoded keys.
struct Record {
  bool Flag = false;
  Base Embedded;
  std::string Text;
  int64_t Number = 0;
  double Ratio = 0;
  float Width = 0;
  Time When;
  Time Created;
  std::vector<Inner> Items;
  std::vector<std::string> Tags;
  std::vector<int64_t> Always;
  std::optional<Inner> Extra;
  std::map<std::string, int64_t> Counts;
  Value Any;
  Raw Payload;

  static const Table<Record>& JSONFields() {
    // Three empty vectors show the options apart: "items" has no option and encodes as null,
    // "tags" with kOmitEmpty disappears, and "always" with kEmptyArray becomes []. "Number" is
    // capitalised on purpose, since the decoding tests rely on it differing from "number" by case.
    static const auto table = Table<Record>("test.Record")
                                  .Field("flag", &Record::Flag, kOmitEmpty)
                                  .Inline(&Record::Embedded)
                                  .Field("text", &Record::Text)
                                  .Field("Number", &Record::Number)
                                  .Field("ratio", &Record::Ratio, kOmitEmpty)
                                  .Field("width", &Record::Width, kOmitEmpty)
                                  .Field("when", &Record::When)
                                  .Field("created", &Record::Created, kOmitZero)
                                  .Field("items", &Record::Items)
                                  .Field("tags", &Record::Tags, kOmitEmpty)
                                  .Field("always", &Record::Always, kEmptyArray)
                                  .Field("extra", &Record::Extra, kOmitEmpty)
                                  .Field("counts", &Record::Counts, kOmitEmpty)
                                  .Field("any", &Record::Any, kOmitEmpty)
                                  .Field("payload", &Record::Payload, kOmitEmpty);
    return table;
  }
};

TEST(JSON, EncodesInFieldOrderWithOmitRules) {
  Record r;
  // A default Time is still written for "when", as year 1, because that field has no omit option;
  // "created" holds the same value but vanishes under kOmitZero.
  EXPECT_EQ(*Marshal(r),
            R"({"id":"","text":"","Number":0,"when":"0001-01-01T00:00:00Z","items":null,"always":[]})");
  r.Flag = true;
  r.Embedded.ID = "abc";
  r.Text = "a<b>&c";
  r.Number = -3;
  r.Ratio = 0.1;
  // Widened to double, 0.1f is about 0.10000000149, so the expected 0.1 holds only if the field is
  // formatted at float precision.
  r.Width = 0.1f;
  // The fraction loses its trailing zero (.120 becomes .12) and the +02:00 offset is kept, not
  // converted to UTC.
  r.When = *Time::ParseRFC3339("2024-05-06T07:08:09.120+02:00");
  r.Created = Time::Unix(1);
  r.Items = {{"x", 0}, {"y", 2}};
  r.Tags = {"t"};
  r.Always = {1};
  r.Extra = Inner{"e", 1};
  // Given as b then a, but expected as a then b: map keys come out sorted, which keeps the output
  // deterministic. The object in Any is expected sorted too.
  r.Counts = {{"b", 2}, {"a", 1}};
  r.Any = Value(Value::Object{{"z", Value(1.5)}, {"k", Value(true)}});
  // Raw text is compacted on output, so the spaces inside it must not reach the result.
  r.Payload.text = "{ \"p\" : [1, 2] }";
  EXPECT_EQ(*Marshal(r),
            R"({"flag":true,"id":"abc","text":"a\u003cb\u003e\u0026c","Number":-3,"ratio":0.1,)"
            R"("width":0.1,"when":"2024-05-06T07:08:09.12+02:00","created":"1970-01-01T00:00:01Z",)"
            R"("items":[{"name":"x"},{"name":"y","count":2}],"tags":["t"],"always":[1],)"
            R"("extra":{"name":"e","count":1},"counts":{"a":1,"b":2},"any":{"k":true,"z":1.5},)"
            R"("payload":{"p":[1,2]}})");
}

TEST(JSON, FloatsAndStrings) {
  // The width in bits picks the precision at which the shortest digits must round-trip. At 32 bits
  // 123456789 is stored as 123456792, and 123456790 is enough to identify that float. Exponents
  // start at 1e21 and below 1e-6, hence the pairs on both sides of these limits.
  struct Case {
    double v;
    int bits;
    const char* want;
  } cases[] = {
      {0.1, 64, "0.1"},         {0.1f, 32, "0.1"},        {1e21, 64, "1e+21"},
      {1e20, 64, "100000000000000000000"},                {0.000001, 64, "0.000001"},
      {1e-7, 64, "1e-7"},       {-0.0, 64, "-0"},         {123456789.0, 32, "123456790"},
      {5e-324, 64, "5e-324"},   {1.5, 64, "1.5"},        {1e-6f, 32, "0.000001"},
      {123.456, 64, "123.456"}, {-2.5e-8, 64, "-2.5e-8"}, {3e38f, 32, "3e+38"},
      {1e100, 64, "1e+100"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendFloat(out, c.v, c.bits);
    EXPECT_EQ(out, c.want) << c.v;
  }
  std::string s;
  AppendString(s, "q\"\\\n\t\b\f\x01\x7f \xe2\x80\xa8 \xff \xc3\xa9");
  EXPECT_EQ(s, R"("q\"\\\n\t\b\f\u0001)" "\x7f" R"( \u2028 \ufffd )" "\xc3\xa9\"");
  std::string plain;
  // The third argument switches off the escaping of <, > and &, which is otherwise on.
  AppendString(plain, "<&>", false);
  EXPECT_EQ(plain, "\"<&>\"");
}

TEST(JSON, NonFiniteFloatFailsTheEncoding) {
  Record r;
  r.Ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Marshal(r).Err().Text(), "json: unsupported value: NaN");
  r.Ratio = -INFINITY;
  EXPECT_EQ(Marshal(r).Err().Text(), "json: unsupported value: -Inf");
  // MarshalAppend must leave the buffer as it was on failure, even though "text" and other fields
  // precede the bad ratio in the output.
  std::string out = "keep";
  EXPECT_FALSE(MarshalAppend(r, &out).Ok());
  EXPECT_EQ(out, "keep");
}

TEST(JSON, DecodesIntoExistingRecord) {
  Record r;
  r.Text = "kept";
  r.Number = 7;
  r.Tags = {"old"};
  r.Extra = Inner{"old", 5};
  // The record starts non-empty to tell three outcomes apart: an absent key keeps its member, null
  // empties the vector, and an object is merged into the optional already there. The "}" inside
  // the unknown member's string checks that skipping respects string boundaries.
  ASSERT_TRUE(Unmarshal(R"({"NUMBER": 3, "number": 4, "tags": null, "extra": {"name": "new"},)"
                        R"( "unknown": {"deep": [1, {"x": "}"}]}, "ID": "i", "width": 0.1,)"
                        R"( "items": [{"name": "a"}], "counts": {"b": 1}, "any": [1, "x", null]})",
                        r)
                  .Ok());
  EXPECT_EQ(r.Text, "kept");
  EXPECT_EQ(r.Number, 4);  // keys apply in order; case-insensitive matches count
  EXPECT_TRUE(r.Tags.empty());
  ASSERT_TRUE(r.Extra.has_value());
  EXPECT_EQ(r.Extra->Name, "new");
  EXPECT_EQ(r.Extra->Count, 5);  // decoding fills the existing record
  EXPECT_EQ(r.Embedded.ID, "i");
  EXPECT_EQ(r.Width, 0.1f);
  EXPECT_EQ(r.Counts.at("b"), 1);
  EXPECT_EQ(r.Any, Value(Value::Array{Value(1), Value("x"), Value()}));

  // exact match wins over a case-insensitive one
  struct Two {
    int64_t Lower = 0, Upper = 0;
    static const Table<Two>& JSONFields() {
      static const auto t = Table<Two>("test.Two").Field("ab", &Two::Lower).Field("AB", &Two::Upper);
      return t;
    }
  } two;
  // "AB" goes to Upper by exact match although "ab" is declared first. "aB" matches neither name
  // exactly and falls to Lower, the first field that matches when case is ignored.
  ASSERT_TRUE(Unmarshal(R"({"AB": 2, "aB": 1})", two).Ok());
  Record folded;
  // U+017F, the long s, folds to s
  ASSERT_TRUE(Unmarshal("{\"TEXT\": \"a\", \"tag\u017f\": [\"x\"]}", folded).Ok());
  EXPECT_EQ(folded.Text, "a");
  EXPECT_EQ(folded.Tags, std::vector<std::string>{"x"});
  EXPECT_EQ(two.Upper, 2);
  EXPECT_EQ(two.Lower, 1);

  // Null clears an optional that held a value; for a Time it is accepted without an error.
  ASSERT_TRUE(Unmarshal(R"({"extra": null, "when": null})", r).Ok());
  EXPECT_FALSE(r.Extra.has_value());
}

TEST(JSON, SyntaxErrorsChangeNothing) {
  // Where the input is cut short, the message is about the end of input; otherwise it names the
  // offending character. "01" is reported after the top-level value because the number is complete
  // at the 0.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {R"({"text": "x")", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {"tru", "unexpected end of JSON input"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"01", "invalid character '1' after top-level value"},
      {"1.e", "invalid character 'e' after decimal point in numeric literal"},
      {"-", "unexpected end of JSON input"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12G4")", "invalid character 'G' in \\u hexadecimal character escape"},
      {"{} {}", "invalid character '{' after top-level value"},
  };
  for (const auto& c : cases) {
    Record r;
    r.Text = "kept";
    Status st = Unmarshal(std::string_view(c.in), r);
    ASSERT_FALSE(st.Ok()) << c.in;
    EXPECT_EQ(st.Err().Text(), c.want) << c.in;
    // The input {"text": "x" is the telling case: decoding before the whole text had been checked
    // would already have overwritten "kept".
    EXPECT_EQ(r.Text, "kept");
  }
  std::string deep(10001, '[');
  EXPECT_EQ(Validate(deep).Err().Text(), "invalid character '[' exceeded max depth");
}

TEST(JSON, ValueLengthEndsWithTheFirstValue) {
  // The length runs from the start of the buffer, so leading blanks count: in the first case 1
  // space plus 13 bytes of object give 14. The brackets and the escaped quote inside its string
  // must not end the value early.
  struct Case {
    std::string_view in;
    size_t want;
  } cases[] = {
      {R"( {"a":"}]\"{"} tail)", 14},
      {"[[1,{}],2]]", 10},
      {R"("x\"y"z)", 6},
      {"12x", 2},
      {"01", 1},
      {"-1.5e3,", 6},
      {"true}", 4},
      {"null null", 4},
  };
  for (const auto& c : cases) {
    Result<size_t> n = ValueLength(c.in);
    ASSERT_TRUE(n.Ok()) << c.in << ": " << n.Err().Text();
    EXPECT_EQ(*n, c.want) << c.in;
  }
  // The first value must be whole; what follows it is not looked at.
  EXPECT_EQ(ValueLength("  ").Err().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ValueLength(R"({"a":1)").Err().Text(), "unexpected end of JSON input");
  EXPECT_EQ(ValueLength("tru x").Err().Text(), "invalid character ' ' in literal true (expecting 'e')");
  EXPECT_EQ(ValueLength(R"({"a":1] {)").Err().Text(), "invalid character ']' after object key:value pair");
}

TEST(JSON, TypeMismatchesAreReportedAndSkipped) {
  Record r;
  // A mismatch skips only the value concerned. "text" fails first and is the error reported, yet
  // the later count and flag are still stored; 1.5 does not fit an integer, so Number stays 0.
  Status st = Unmarshal(R"({"text": 5, "Number": 1.5, "items": [{"name": 1, "count": 2}], "flag": true})", r);
  ASSERT_FALSE(st.Ok());
  EXPECT_EQ(st.Err().Text(),
            "json: cannot unmarshal number into Go struct field test.Record.text of type string");
  EXPECT_EQ(r.Number, 0);
  ASSERT_EQ(r.Items.size(), 1u);
  EXPECT_EQ(r.Items[0].Count, 2);
  EXPECT_TRUE(r.Flag);

  Record nested;
  // The message joins the type of the innermost struct, test.Inner, with the key path from the
  // root, items.count.
  EXPECT_EQ(Unmarshal(R"({"items": [{"name": "a", "count": "x"}]})", nested).Err().Text(),
            "json: cannot unmarshal string into Go struct field test.Inner.items.count of type int");
  int64_t small = 0;
  // An exponent is refused for an integer target even though 1e2 is the whole number 100.
  EXPECT_EQ(Unmarshal("1e2", small).Err().Text(),
            "json: cannot unmarshal number 1e2 into Go value of type int");
  int32_t narrow = 0;
  // 4294967296 is 2^32, above the int32 maximum of 2147483647; it must be rejected, not wrapped to
  // 0.
  EXPECT_EQ(Unmarshal("4294967296", narrow).Err().Text(),
            "json: cannot unmarshal number 4294967296 into Go value of type int32");
  Record strict;
  DecodeOptions opts;
  opts.disallow_unknown_fields = true;
  EXPECT_EQ(Unmarshal(R"({"text": "a", "bogus": 1})", strict, opts).Err().Text(),
            "json: unknown field \"bogus\"");
  // Unlike a syntax error, an unknown field does not undo the decode: the member before it has
  // been stored.
  EXPECT_EQ(strict.Text, "a");
  Record badtime;
  EXPECT_FALSE(Unmarshal(R"({"when": "yesterday"})", badtime).Ok());
}

TEST(JSON, StringsDecodeEscapesAndInvalidBytes) {
  std::string s;
  ASSERT_TRUE(Unmarshal("\"a\\u00e9\\ud83d\\ude00\\ud800x\\/\xff\"", s).Ok());
  EXPECT_EQ(s, "a\xc3\xa9\xf0\x9f\x98\x80\xef\xbf\xbdx/\xef\xbf\xbd");
}

// The strict option: exact names, no repeated member anywhere, valid UTF-8; the last two
// are checked before anything is decoded.
TEST(JSON, StrictDecoding) {
  DecodeOptions strict;
  strict.strict = true;
  Record r;
  // "TEXT" and "text" together are no duplicate here, since strict mode compares names exactly.
  // Keys that match only by case or folding are ignored without an error.
  ASSERT_TRUE(Unmarshal("{\"TEXT\": \"no\", \"text\": \"yes\", \"number\": 5, \"ID\": \"x\","
                        " \"tag\u017f\": [\"y\"]}",
                        r, strict)
                  .Ok());
  EXPECT_EQ(r.Text, "yes");
  EXPECT_EQ(r.Number, 0);  // "number" is not "Number"
  EXPECT_EQ(r.Embedded.ID, "");
  EXPECT_TRUE(r.Tags.empty());
  std::map<std::string, int64_t> byName;
  ASSERT_TRUE(Unmarshal(R"({"A": 1, "a": 2})", byName, strict).Ok());
  EXPECT_EQ(byName.size(), 2u);  // map keys are data, not field names

  struct Case {
    const char* name;
    std::string input;
    const char* error;
  } cases[] = {
      {"repeated field", R"({"text": "a", "text": "b"})", R"(json: duplicate member name "text")"},
      {"inside a member no field takes", R"({"text": "a", "other": [{"b": 1, "b": 2}]})",
       R"(json: duplicate member name "b")"},
      {"spelled with an escape", R"({"any": {"a": 1, "\u0061": 2}})", R"(json: duplicate member name "a")"},
      {"invalid UTF-8", "{\"text\": \"a\xff\"}", "json: invalid UTF-8 within string"},
      {"syntax first", R"({"text": "a", "text": )", "unexpected end of JSON input"},
  };
  for (const Case& c : cases) {
    Record kept;
    kept.Text = "kept";
    Status st = Unmarshal(c.input, kept, strict);
    ASSERT_FALSE(st.Ok()) << c.name;
    EXPECT_EQ(st.Err().Text(), c.error) << c.name;
    EXPECT_EQ(kept.Text, "kept") << c.name;
  }
  // Without the option the last one wins and bad bytes become U+FFFD.
  Record lenient;
  ASSERT_TRUE(Unmarshal("{\"text\": \"a\", \"text\": \"b\xff\"}", lenient).Ok());
  EXPECT_EQ(lenient.Text, "b\xef\xbf\xbd");
}

TEST(JSON, MarshalIndentAsGoWritesIt) {
  Value v;
  v["a"] = Value::MakeArray();
  v["b"] = Value::MakeObject();
  v["c"] = Value("x:{,}\"y[");
  v["d"] = Value(Value::Array{Value(1), Value(Value::Array{Value(2)})});
  // Empty containers stay on one line, and punctuation inside the string under "c" must not cause
  // line breaks.
  EXPECT_EQ(*MarshalIndent(v, "", "  "),
            "{\n"
            "  \"a\": [],\n"
            "  \"b\": {},\n"
            "  \"c\": \"x:{,}\\\"y[\",\n"
            "  \"d\": [\n"
            "    1,\n"
            "    [\n"
            "      2\n"
            "    ]\n"
            "  ]\n"
            "}");
  // The prefix goes on the lines after the first, ahead of the indent, so the caller can place the
  // first line itself.
  EXPECT_EQ(*MarshalIndent(Value(Value::Array{Value(1)}), "> ", "\t"), "[\n> \t1\n> ]");
  EXPECT_EQ(*MarshalIndent(Value("a,b"), "> ", "\t"), "\"a,b\"");
  EXPECT_FALSE(MarshalIndent(Value(std::nan("")), "", " ").Ok());
}

TEST(JSON, ValuesRoundTrip) {
  // 12345678901234567890 exceeds the int64 maximum of 9223372036854775807, so it is checked as a
  // double and comes back as 12345678901234567000, the shortest digits for that double. The sign
  // of -0 survives.
  auto v = Value::Parse(R"( {"b": [1, 2.5, -0, 12345678901234567890, "s", true, null], "a": {}} )");
  ASSERT_TRUE(v.Ok());
  EXPECT_TRUE(v->Find("b")->AsArray()[0].IsInt());
  EXPECT_EQ(v->Find("b")->AsArray()[3].AsDouble(), 12345678901234567890.0);
  EXPECT_EQ(*v->Marshal(), R"({"a":{},"b":[1,2.5,-0,12345678901234567000,"s",true,null]})");
  Value built;
  // Indexing a default Value turns it into an object and adds the member; Push likewise turns the
  // new null member into an array.
  built["z"] = Value("<x>");
  built["a"].Push(Value(int64_t{1}));
  EXPECT_EQ(*built.Marshal(), R"({"a":[1],"z":"\u003cx\u003e"})");
  EXPECT_EQ(*built.Marshal(false), R"({"a":[1],"z":"<x>"})");
  Value copy = built;
  copy["z"] = Value(2);
  EXPECT_EQ(built.Find("z")->AsString(), "<x>");  // copies do not share contents
}

// Runs fn on a thread with a small stack, as worker threads may have; a fault there is a
// crash of the test program.
void OnSmallStack(size_t bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // Only a pointer to fn is passed. That is sound because the join below keeps this function, and
  // so the caller's callable, alive until the thread has finished.
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST(JSON, DeepNestingFitsASmallThreadStack) {
  const size_t depth = kMaxNesting;
  const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  std::string objects;  // {"a":{"a":...1}}
  for (size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(depth, '}');
  // One level too many but properly closed, so depth is the only reason to reject it.
  const std::string too_deep = "[" + arrays + "]";
  // The stack is 256 KiB. Copies are destroyed on this thread too, at the end of each loop pass,
  // so destruction has to fit as well as parsing, comparing and encoding.
  OnSmallStack(256 << 10, [&] {
    EXPECT_EQ(Validate(std::string(depth + 1, '[')).Err().Text(),
              "invalid character '[' exceeded max depth");
    EXPECT_EQ(Validate(std::string(100000, '[')).Err().Text(),
              "invalid character '[' exceeded max depth");
    EXPECT_EQ(Validate(too_deep).Err().Text(), "invalid character '[' exceeded max depth");
    EXPECT_TRUE(Validate(arrays).Ok());
    // Every walk over a parsed document holds the deepest one allowed.
    for (const std::string* text : {&arrays, static_cast<const std::string*>(&objects)}) {
      Value v;
      EXPECT_TRUE(Unmarshal(*text, v, DecodeOptions{.strict = true}).Ok());
      Value copy = v;
      EXPECT_TRUE(copy == v);
      // Byte equality works because the inputs have no whitespace and just one key per object,
      // leaving nothing to compact or reorder.
      EXPECT_TRUE(*copy.Marshal() == *text);
    }
  });
}

}  // namespace
}  // namespace base::json
