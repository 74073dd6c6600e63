/*
 * Checks the reader and the cascade from document text to the resulting tree and declaration
 * lists. Most document tests go through parse, which runs the whole of parseXML; find then picks
 * an element and winner reads the declaration that takes effect. The CSS tests hand fragments
 * straight to the selector, declaration and sheet parsers, so a failure there points to one
 * parser. The limit tests build their input from the header's constants and sit on both sides of
 * each bound.
 */
#include "kivo/internal/svg/xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace kivo::svg {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Uses EXPECT because ASSERT works only in functions returning void; a failed parse is recorded
// and null comes back.
std::unique_ptr<elem> parse(std::string_view doc) {
  auto r = parseXML(doc);
  EXPECT_TRUE(r.Ok()) << (r.Ok() ? "" : r.Err().Text());
  return r.Ok() ? std::move(r).Value() : nullptr;
}

// The first element named `name` with `id` (or any id when empty), in pre-order.
const elem* find(elem& root, std::string_view name, std::string_view id = {}) {
  // walk cannot stop early, so the test on found is what keeps the first match. Null means there
  // was none.
  const elem* found = nullptr;
  walk(root, [&](elem& e) {
    if (!found && e.name == name && (id.empty() || e.attrOr("id") == id)) found = &e;
  });
  return found;
}

// The value of the last declaration of `prop`: the one that wins.
std::string winner(const elem& e, std::string_view prop) {
  // The marker tells a property that was never declared from one with an empty value.
  std::string v = "(none)";
  for (const decl& d : e.props) {
    if (d.name == prop) v = d.value;
  }
  return v;
}

TEST(XML, Errors) {
  struct Case {
    std::string doc;
    std::string err;  // prefix of the error text
  };
  const Case cases[] = {
      {"", "svg: no svg element"},
      {"<?xml version='1.0'?><!-- nothing -->", "svg: no svg element"},
      {"<html><svg/></html>", "svg: no svg element"},
      {"<svg><g>", "svg: XML syntax error on line 1: unexpected EOF"},
      {"<svg>\n<g\n", "svg: XML syntax error on line 3: unexpected EOF"},
      {"<svg><g x='1></g></svg>", "svg: XML syntax error"},
      {"<svg>< g/></svg>", "svg: XML syntax error on line 1: expected element name after <"},
      {"<svg><!-- open", "svg: XML syntax error"},
      {"</x><svg/>", "svg: XML syntax error on line 1: unexpected end element </x>"},
  };
  for (const Case& c : cases) {
    auto r = parseXML(c.doc);
    ASSERT_FALSE(r.Ok()) << c.doc;
    EXPECT_THAT(r.Err().Text(), StartsWith(c.err)) << c.doc;
  }
  // The tokenizer's own error stays reachable as the cause.
  auto r = parseXML("<svg><g>");
  // parseXML wraps only tokenizer errors, so the inner text comes without the "svg: " prefix.
  ASSERT_FALSE(r.Ok());
  ASSERT_TRUE(r.Err().Cause().has_value());
  EXPECT_THAT(r.Err().Cause()->Text(), StartsWith("XML syntax error"));
}

TEST(XML, LenientReading) {
  auto root = parse(
      "<?xml version=\"1.0\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x\" [ <!ENTITY e \"v\"> ]>\n"
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink'>"
      "<rect id=r1 width=50% hidden class=\"a &amp; &nbsp; &#x41;&#66;\"/>"
      "<g><circle></rect></g>"  // a mismatched end tag closes the open element
      "<use xlink:href='#b' href='#a'/><use href='#a' xlink:href='#b'/>"
      "<svg:path xml:space='preserve'/>"
      "</svg><unterminated");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->attrOr("xmlns"), "http://www.w3.org/2000/svg");
  // xmlns:xlink has a prefix and is not an href, so it is dropped and must not turn up under its
  // local name.
  EXPECT_EQ(root->attr("xlink"), nullptr);
  const elem* rect = find(*root, "rect");
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->attrOr("id"), "r1");
  EXPECT_EQ(rect->attrOr("width"), "50%");
  EXPECT_EQ(rect->attrOr("hidden"), "hidden");
  // Known references are resolved: hexadecimal 41 is 65, "A", and decimal 66 is "B". The unknown
  // &nbsp; stays as written.
  EXPECT_EQ(rect->attrOr("class"), "a & &nbsp; AB");
  // The kids are rect, g, two use elements and path. Had the stray </rect> closed more than the
  // circle, the later elements would have landed elsewhere.
  ASSERT_EQ(root->kids.size(), 5u);
  EXPECT_EQ(root->kids[1]->name, "g");
  EXPECT_EQ(root->kids[1]->kids.size(), 1u);
  // The two use elements give their hrefs in opposite orders; the one without a prefix wins in
  // both.
  EXPECT_EQ(root->kids[2]->attrOr("href"), "#a");
  EXPECT_EQ(root->kids[3]->attrOr("href"), "#a");
  EXPECT_EQ(root->kids[4]->name, "path");
  EXPECT_TRUE(root->kids[4]->attrs.empty());
  EXPECT_EQ(root->kids[4]->parent, root.get());
}

TEST(XML, Limits) {
  // Builds n elements in all: the loop starts at 1 because the root is one of them.
  auto doc = [](size_t n) {
    std::string s = "<svg>";
    for (size_t i = 1; i < n; i++) s += "<g/>";
    return s + "</svg>";
  };
  EXPECT_TRUE(parseXML(doc(kMaxElements)).Ok());
  auto r = parseXML(doc(kMaxElements + 1));
  ASSERT_FALSE(r.Ok());
  EXPECT_EQ(r.Err().Text(), "svg: too many elements");

  // Below 256 open elements everything is dropped and does not count.
  std::string deep = "<svg>";
  // Group i opens at depth i + 1, so group 255 is the last one kept, at depth 256. The rect inside
  // it would be at depth 257 and is dropped.
  for (int i = 1; i < 300; i++) deep += "<g id='d" + std::to_string(i) + "'><rect/>";
  for (int i = 1; i < 300; i++) deep += "</g>";
  // Found only if the count of dropped elements returns to zero once the groups have closed.
  deep += "<rect id='after'/></svg>";
  auto root = parse(deep);
  ASSERT_TRUE(root);
  size_t count = 0, depth = 0;
  walk(*root, [&](elem& e) {
    count++;
    size_t d = 0;
    // Counts the element itself as well, so the root has depth 1, as on the parser's stack.
    for (const elem* p = &e; p; p = p->parent) d++;
    depth = std::max(depth, d);
  });
  EXPECT_EQ(depth, kMaxDepth);
  // The sum is 511: the root, 255 groups, the rects in groups 1 to 254, and the last rect.
  EXPECT_EQ(count, 255 + 255 + 1u);  // 255 groups below the root, a rect in each, the last rect
  EXPECT_TRUE(find(*root, "rect", "after"));
}

TEST(XML, Encodings) {
  auto root = parse("<?xml version='1.0' encoding='ISO-8859-1'?><svg><style>/*\xE9*/</style></svg>");
  ASSERT_TRUE(root);
  // The single byte E9 becomes the two UTF-8 bytes C3 A9. The CSS comment is still there because
  // the tree keeps the sheet's raw text.
  EXPECT_EQ(root->kids[0]->text, "/*\xC3\xA9*/");
  root = parse("<?xml version='1.0' encoding='x-unknown'?><svg><style>\xC3\xA9</style></svg>");
  ASSERT_TRUE(root);
  // An unknown label leaves the bytes alone, so the é that was already UTF-8 is not encoded twice.
  EXPECT_EQ(root->kids[0]->text, "\xC3\xA9");
  EXPECT_EQ(charsetReader("Windows-1252", "\x80\xFF"), "\xC2\x80\xC3\xBF");
  EXPECT_EQ(charsetReader("utf-16", "\x80"), "\x80");
}

TEST(XML, StyleText) {
  auto root = parse("<svg><style>a<![CDATA[<b>]]>&lt;<g>x</g></style><text>ignored</text></svg>");
  ASSERT_TRUE(root);
  // "a" is plain text, "<b>" comes literally from CDATA and the last "<" from &lt;. The x belongs
  // to the nested g and is left out.
  EXPECT_EQ(root->kids[0]->text, "a<b><");
  EXPECT_TRUE(find(*root, "text")->text.empty());
}

TEST(CSS, Selectors) {
  struct Case {
    const char* in;
    bool ok;
    const char* tag;
    const char* id;
    int spec;
    size_t classes;
  };
  // Specificity adds up over the parts: g#x.y is 1 + 10,000 + 100 = 10,101. Repeats count each
  // time, so .a.b.a gives 300 with three classes, and #a#b gives 20,000 although only the last id
  // is kept. A lone "*" leaves the tag empty and adds nothing.
  const Case cases[] = {
      {"rect", true, "rect", "", 1, 0},       {"*", true, "", "", 0, 0},
      {"*.a", true, "", "", 100, 1},          {".a.b.a", true, "", "", 300, 3},
      {"g#x.y", true, "g", "x", 10101, 1},    {"#a#b", true, "", "b", 20000, 0},
      {" path ", true, "path", "", 1, 0},     {"", false, "", "", 0, 0},
      {"g > rect", false, "", "", 0, 0},      {"a:hover", false, "", "", 0, 0},
      {"rect[x]", false, "", "", 0, 0},       {"g rect", false, "", "", 0, 0},
      {"rect.", false, "", "", 0, 0},         {"#", false, "", "", 0, 0},
      {"*rect", false, "", "", 0, 0},         {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9", "", 1, 0},
  };
  for (const Case& c : cases) {
    auto [sel, ok] = parseSelector(c.in);
    EXPECT_EQ(ok, c.ok) << c.in;
    if (!ok) continue;
    EXPECT_EQ(sel.tag, c.tag) << c.in;
    EXPECT_EQ(sel.id, c.id) << c.in;
    EXPECT_EQ(sel.spec, c.spec) << c.in;
    EXPECT_EQ(sel.classes.size(), c.classes) << c.in;
  }
}

TEST(CSS, Declarations) {
  // Names are lowered, both sides trimmed and !important removed in either case. Dropped are foo,
  // which is not a style property, opacity with its empty value, and bad, which has no colon.
  EXPECT_THAT(parseDecls(" FILL : red ; stroke:blue!important;foo:1;opacity:;bad; stroke-width : 2 !IMPORTANT "),
              ElementsAre(decl{"fill", "red"}, decl{"stroke", "blue"}, decl{"stroke-width", "2"}));
  // Each closed comment leaves one space, so the text around it does not join up; an open one
  // swallows the rest and leaves nothing.
  EXPECT_EQ(stripComments("a/*x*/b/*y*/c/*open"), "a b c");
}

TEST(CSS, SheetParsing) {
  auto rules = parseCSS(
      "<!-- /* c */ @import url(x.css); rect{fill:red} @media print { rect { fill: blue } }\n"
      "g > rect, circle, a:hover { stroke: green } -->"
      "/* unclosed");
  // The HTML comment marks, the import and the whole media block yield nothing. Of the three
  // listed selectors only circle is supported, which makes two rules with rect.
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].sel.tag, "rect");
  EXPECT_EQ(rules[1].sel.tag, "circle");
  EXPECT_THAT(*rules[1].decls, ElementsAre(decl{"stroke", "green"}));
  // A block that never closes still counts; a prelude without a block stops the sheet.
  rules = parseCSS("path { fill: red; stroke: blue");
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].decls->size(), 2u);
  EXPECT_TRUE(parseCSS("@media screen").empty());
  EXPECT_TRUE(parseCSS("rect").empty());
}

TEST(Cascade, Precedence) {
  struct Case {
    const char* sheet;
    const char* attrs;
    const char* want;
  };
  // Order in the sheet decides between equals, not order in the class attribute: with class='b a'
  // the later .b rule wins. Property names in a sheet ignore case, but type selectors and
  // attribute names do not, hence "(none)" for RECT and for FILL='red'.
  const Case cases[] = {
      // Class beats type, id beats three classes, equal specificity: the later wins.
      {".c{fill:red} rect{fill:blue}", "class='c'", "red"},
      {"#i{fill:red} .a.b.c{fill:blue}", "id='i' class='a b c'", "red"},
      {"rect{fill:red} rect{fill:blue}", "", "blue"},
      {".a{fill:red} .b{fill:blue}", "class='b a'", "blue"},
      // Rules beat presentation attributes; the style attribute beats rules.
      {"rect{fill:red}", "fill='blue'", "red"},
      {"rect{fill:red}", "fill='blue' style='fill:green'", "green"},
      {"", "fill='  blue '", "blue"},
      // !important is accepted and ignored.
      {"rect{fill:red !important} rect{fill:blue}", "", "blue"},
      // In a selector list only the unsupported member is dropped.
      {"g>rect, rect{fill:red}", "", "red"},
      {"rect:hover{fill:red}", "", "(none)"},
      {"@media screen { rect { fill: red } }", "", "(none)"},
      {"@import 'x.css'; rect{fill:red}", "", "red"},
      {"rect{fill:red", "", "red"},
      {"*{fill:red}", "", "red"},
      {"RECT{fill:red}", "", "(none)"},
      {"rect{FILL:red}", "", "red"},
      {"", "FILL='red'", "(none)"},
      {".c{fill:red}", "class='c c'", "red"},
  };
  for (const Case& c : cases) {
    auto root = parse(std::string("<svg><style>") + c.sheet + "</style><rect " + c.attrs + "/></svg>");
    ASSERT_TRUE(root) << c.sheet;
    EXPECT_EQ(winner(*find(*root, "rect"), "fill"), c.want) << c.sheet << " | " << c.attrs;
  }
  // A repeated class does not apply its rule twice.
  auto root = parse("<svg><style>.c{fill:red}</style><rect class='c c'/></svg>");
  // Checking the value alone would miss a second copy of the declaration, so the length of the
  // list is compared.
  EXPECT_EQ(find(*root, "rect")->props.size(), 1u);
}

TEST(Cascade, StyleSheetTypesAndRuleLimit) {
  struct Case {
    const char* type;
    bool applies;
  };
  // The type has to be absent, empty or exactly text/css; other case or a leading space disables
  // the sheet. The null entry writes no attribute at all.
  const Case cases[] = {{nullptr, true}, {"", true}, {"text/css", true}, {"text/CSS", false}, {" text/css", false},
                        {"text/less", false}};
  for (const Case& c : cases) {
    std::string t = c.type ? std::string(" type='") + c.type + "'" : "";
    auto root = parse("<svg><style" + t + ">rect{fill:red}</style><rect/></svg>");
    EXPECT_EQ(winner(*find(*root, "rect"), "fill") == "red", c.applies) << (c.type ? c.type : "(absent)");
  }
  // Style sheets anywhere in the tree count; the 4,097th rule never applies.
  std::string sheet;
  // 4,095 filler rules that match no element, then rect{stroke:red} as number 4,096; the rule in
  // the nested sheet is one too many. With five elements that is about 20,480 selector tests, well
  // inside the cascade budget.
  for (size_t i = 0; i < kMaxRules - 1; i++) sheet += ".u" + std::to_string(i) + "{fill:red}";
  auto root = parse("<svg><style>" + sheet + "rect{stroke:red}</style><g><style>rect{fill:blue}</style></g><rect/></svg>");
  const elem* r = find(*root, "rect");
  EXPECT_EQ(winner(*r, "stroke"), "red");
  EXPECT_EQ(winner(*r, "fill"), "(none)");
}

}  // namespace
}  // namespace kivo::svg
