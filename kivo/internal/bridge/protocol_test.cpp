/*
 * Pins the exact text the bridge puts on the wire and the input it accepts from a page. The first
 * tests encode replies, events and batches and compare them byte for byte, including what happens
 * when a value has no JSON form. The later ones pass page messages through isCall, decodeCall and
 * decodeControl, then check the strict JSON rules through a small struct with a field table. Each
 * test stands alone and needs no window or page.
 */
#include "kivo/internal/bridge/protocol.h"

#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace kivo::bridge {
namespace {

// With 130 random bits in each secret, a repeat among eight draws is practically impossible, so
// fewer than eight distinct values means the randomness is broken.
TEST(Secret, TwentySixBase32Characters) {
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    std::string s = newSecret();
    ASSERT_EQ(s.size(), 26u);
    EXPECT_EQ(s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << s;
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 8u);
}

TEST(Reply, PartsAndFailures) {
  std::string value = "line\xE2\x80\xA8<b>";  // U+2028 must not end the script's string
  message ok = encodeReply(4, "key\"1", JSONOf(value), std::nullopt);
  EXPECT_EQ(ok.head, R"({"t":"reply","id":4,"k":"key\"1","ok":true,"v":)");
  EXPECT_EQ(ok.value, R"("line\u2028<b>")");
  EXPECT_EQ(ok.tail, "}");
  EXPECT_EQ(ok.len(), ok.text().size());

  // A null ValueWriter stands for a method without a result, and the reply still carries an
  // explicit null.
  message none = encodeReply(5, "k", nullptr, std::nullopt);
  EXPECT_EQ(none.text(), R"({"t":"reply","id":5,"k":"k","ok":true,"v":null})");

  // The error wins although a value writer is given too, and the value must not leak into the
  // reply.
  message failed = encodeReply(6, "k", JSONOf(value), base::Error("kivo: no such thing"));
  EXPECT_EQ(failed.head, R"({"t":"reply","id":6,"k":"k","ok":false,"e":"kivo: no such thing"})");
  EXPECT_TRUE(failed.value.empty());
  EXPECT_TRUE(failed.tail.empty());

  // An encoding failure still yields a full reply with the call's id, so the page's promise is
  // rejected instead of staying pending.
  double nan = std::nan("");
  message unencodable = encodeReply(7, "k", JSONOf(nan), std::nullopt);
  EXPECT_EQ(unencodable.text(),
            R"({"t":"reply","id":7,"k":"k","ok":false,"e":"cannot encode result: json: unsupported value: NaN"})");
}

TEST(Event, PartsAndFailures) {
  auto m = encodeEvent("kivo:file-drop", std::vector<std::string>{"C:\\a.txt"});
  ASSERT_TRUE(m.Ok());
  EXPECT_EQ(m->head, R"({"t":"event","n":"kivo:file-drop","p":)");
  EXPECT_EQ(m->value, R"(["C:\\a.txt"])");
  EXPECT_EQ(m->tail, "}");
  // Unlike a reply, an event that cannot be encoded gives the caller an error and no message. The
  // quote in the name shows that the error text escapes it.
  auto bad = encodeEvent("bad\"name", std::numeric_limits<double>::infinity());
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Err().Text(), R"(kivo: cannot encode event "bad\"name": json: unsupported value: +Inf)");
}

// The middle message sits wholly in head, so its empty parts must add nothing to the script: three
// messages give two commas.
TEST(Delivery, OneScriptInQueueOrder) {
  std::vector<message> batch = {{"{\"a\":", "1", "}"}, {"{\"b\":2}", "", ""}, {"{\"c\":", "[]", "}"}};
  EXPECT_EQ(deliveryScript(batch), R"(__kivo.receive([{"a":1},{"b":2},{"c":[]}]))");
  EXPECT_EQ(deliveryScript({}), "__kivo.receive([])");
}

TEST(IncomingMessages, CallOrControl) {
  struct Case {
    std::string_view rest;
    bool call;
  };
  const Case cases[] = {
      {R"({"t":"call","id":1,"k":"a","m":"s.M","a":[]})", true},
      {R"({"t":"call",)", false},  // exactly the prefix
      {R"({"t": "call","id":1,"k":"a","m":"s.M","a":[]})", false},
      {R"({"id":1,"t":"call","k":"a","m":"s.M","a":[]})", false},
      {R"({"t":"dom-ready"})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isCall(c.rest), c.call) << c.rest;
}

// Arguments keep their source text, so 1.50 does not become 1.5 and the spaces inside the object
// survive, while the space between arguments is dropped. Unknown members are ignored.
TEST(IncomingMessages, DecodeCallKeepsRawArguments) {
  auto call = decodeCall(R"({"t":"call","id":12,"k":"pk","m":"app.Sum","a":[1.50, {"x" : [1]}, "s"],"extra":1})");
  ASSERT_TRUE(call.Ok()) << call.Err().Text();
  EXPECT_EQ(call->ID, 12);
  EXPECT_EQ(call->K, "pk");
  EXPECT_EQ(call->M, "app.Sum");
  EXPECT_EQ(call->A, (std::vector<std::string>{"1.50", R"({"x" : [1]})", R"("s")"}));

  // In order: a string id, a fractional id, a repeated member, arguments that are not an array, a
  // top level that is not an object, and truncated text.
  const char* bad[] = {
      R"({"t":"call","id":"1"})",
      R"({"t":"call","id":1.5})",
      R"({"t":"call","id":1,"id":2})",
      R"({"t":"call","a":{}})",
      R"([1])",
      R"({"t":"call")",
  };
  for (const char* text : bad) EXPECT_FALSE(decodeCall(text).Ok()) << text;
}

TEST(IncomingMessages, DecodeControl) {
  auto c = decodeControl(R"({"t":"chan-ack","c":3,"k":"pk","n":9,"other":[1]})");
  ASSERT_TRUE(c.Ok());
  EXPECT_EQ(c->t, "chan-ack");
  EXPECT_EQ(c->c, 3);
  EXPECT_EQ(c->k, "pk");
  EXPECT_EQ(c->n, 9);
  auto drop = decodeControl(R"({"t":"drop","x":10.75,"y":-2})");
  ASSERT_TRUE(drop.Ok());
  EXPECT_EQ(drop->x, 10.75);
  EXPECT_EQ(drop->y, -2);
  EXPECT_EQ(drop->c, 0);
  EXPECT_FALSE(decodeControl(R"({"t":5})").Ok());
  EXPECT_FALSE(decodeControl("not json").Ok());
}

struct Point {
  int64_t X = 0;
  std::string Label;
  base::Duration Wait{};
  static const base::json::Table<Point>& JSONFields() {
    static const auto table = base::json::Table<Point>("app.Point")
                                  .Field("x", &Point::X)
                                  .Field("label", &Point::Label)
                                  .Field("wait", &Point::Wait);
    return table;
  }
};

// Field names match by exact case, so "Label" does not overwrite "label". A bare 1500 fills a
// duration as 1500 nanoseconds.
TEST(StrictJSON, ExactNamesNoDuplicatesValidUTF8) {
  Point p;
  ASSERT_TRUE(DecodeJSON(R"({"X":5,"label":"a","Label":"b","wait":1500,"unknown":{}})", p).Ok());
  EXPECT_EQ(p.X, 0);  // "X" is not "x"
  EXPECT_EQ(p.Label, "a");
  EXPECT_EQ(p.Wait, std::chrono::nanoseconds(1500));

  std::vector<Point> list;
  ASSERT_TRUE(DecodeJSON(R"([{"x":1},{"x":2,"LABEL":"no"}])", list).Ok());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].X, 2);
  EXPECT_EQ(list[1].Label, "");

  std::map<std::string, Point> byName;
  ASSERT_TRUE(DecodeJSON(R"({"A":{"x":1},"a":{"x":2}})", byName).Ok());
  EXPECT_EQ(byName.size(), 2u);  // map keys are data, not field names

  auto dup = DecodeJSON(R"({"x":1,"x":2})", p);
  ASSERT_FALSE(dup.Ok());
  EXPECT_EQ(dup.Err().Text(), R"(json: duplicate member name "x")");
  // Duplicates are refused at nested levels too, even when the target has no declared fields.
  base::json::Value any;
  EXPECT_FALSE(DecodeJSON(R"({"a":{"b":1,"b":2}})", any).Ok());
  // The byte 0xFF cannot occur in UTF-8.
  std::string s;
  EXPECT_FALSE(DecodeJSON("\"\xff\"", s).Ok());

  // Markup characters stay unescaped, and two seconds are written as 2000000000 nanoseconds.
  EXPECT_EQ(*EncodeJSON(Point{1, "<&>", std::chrono::seconds(2)}),
            R"({"x":1,"label":"<&>","wait":2000000000})");
}

}  // namespace
}  // namespace kivo::bridge
