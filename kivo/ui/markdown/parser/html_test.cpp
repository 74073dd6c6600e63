/*
 * Checks the HTML writer and the plain text helper by comparing whole output strings, so a change
 * in tags, line breaks or attribute order shows up as a failure. Source text is parsed into a
 * fresh Document with kAll and HTML() is compared with the expected markup. The streaming cases
 * turn streaming on before the text goes in, because the writer heals unclosed markup only in the
 * tail block of a streaming document. The escaping test instead computes its expected output with
 * simple byte-by-byte functions over generated texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/fixtures_test.h"
#include "kivo/ui/markdown/parser/scan.h"

namespace kivo::parser {
namespace {


// Parses as a finished text, not a stream, so unclosed markup stays literal here. Footnote numbers
// start again at 1 on each call, since they live in the writer that HTML() creates.
std::string HTMLOf(std::string_view text) {
  Document d(kAll);
  d.Set(text);
  return d.HTML();
}

TEST(HTML, Blocks) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Some cases pin less obvious rules. Only the first word of a fence's info string becomes the
  // class. Items of a tight list get no paragraph tags, while a blank line between items brings
  // them back. The short row "| 1 |" is filled up to three cells that keep their column's
  // alignment. An existing "%20" in a destination is not encoded again.
  const Case cases[] = {
      {"a & b", "<p>a &amp; b</p>\n"},
      {"# T *e*", "<h1>T <em>e</em></h1>\n"},
      {"---", "<hr />\n"},
      {"```sh  run it\necho \"<x>\"\n```", "<pre><code class=\"language-sh\">echo &quot;&lt;x&gt;&quot;\n</code></pre>\n"},
      {"    a\n      b", "<pre><code>a\n  b\n</code></pre>\n"},
      {"> q", "<blockquote>\n<p>q</p>\n</blockquote>\n"},
      {"1. a\n2. b", "<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n"},
      {"3. a", "<ol start=\"3\">\n<li>a</li>\n</ol>\n"},
      {"0. a", "<ol start=\"0\">\n<li>a</li>\n</ol>\n"},
      {"- a\n\n- b", "<ul>\n<li>\n<p>a</p>\n</li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
      {"- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
      {"- [ ] a\n- [x] b",
       "<ul>\n<li><input type=\"checkbox\" disabled=\"\" /> a</li>\n"
       "<li><input type=\"checkbox\" checked=\"\" disabled=\"\" /> b</li>\n</ul>\n"},
      {"| a | b | c |\n|:-|:-:|--|\n| 1 |",
       "<table>\n<thead>\n<tr>\n<th align=\"left\">a</th>\n<th align=\"center\">b</th>\n<th>c</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td align=\"left\">1</td>\n<td align=\"center\"></td>\n<td></td>\n</tr>\n</tbody>\n</table>\n"},
      {"| a |\n|-|", "<table>\n<thead>\n<tr>\n<th>a</th>\n</tr>\n</thead>\n</table>\n"},
      {"$$\na<b\nc\n$$", "<div class=\"math display\">a&lt;b\nc</div>\n"},
      {"a  \nb\nc", "<p>a<br />\nb\nc</p>\n"},
      {"`<&>` ~~d~~ $x$ $$y$$", "<p><code>&lt;&amp;&gt;</code> <del>d</del> <span class=\"math inline\">x</span> "
                               "<span class=\"math display\">y</span></p>\n"},
      {"[a](/u \"it's\") ![*i* j](/p.png 't')",
       "<p><a href=\"/u\" title=\"it's\">a</a> <img src=\"/p.png\" alt=\"i j\" title=\"t\" /></p>\n"},
      {"[l](/a b) [l](</a b\"'>) [l](/é)",
       "<p>[l](/a b) <a href=\"/a%20b%22&#x27;\">l</a> <a href=\"/%C3%A9\">l</a></p>\n"},
      {"[l](/q?a=1&b=%20)", "<p><a href=\"/q?a=1&amp;b=%20\">l</a></p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HTMLOf(c.in), c.want);
  }
  // The length is given because a view built from the bare literal would end at the zero byte.
  // That byte comes out as U+FFFD, three bytes in UTF-8.
  EXPECT_EQ(HTMLOf(std::string_view("x\0y", 3)), "<p>x\xEF\xBF\xBDy</p>\n");
}

TEST(HTML, Footnotes) {
  // Numbered by first reference; a note referenced only from inside another comes after it;
  // an unreferenced definition is left out.
  const std::string got = HTMLOf(
      "b[^B] a[^a] again[^b]\n\n[^unused]: never\n\n[^a]: A, see[^c]\n\n[^b]: B\n\n[^c]: C\n");
  // By first reference b is 1 and a is 2; "[^B]" and "[^b]" share a number because labels are
  // normalized. Note c gets 3 only while the body of a is written, so the writer's loop over the
  // notes must reread the list's size each round.
  const std::string ref1 = "<sup class=\"footnote-ref\"><a href=\"#fn-1\" id=\"fnref-1\" data-footnote-ref>1</a></sup>";
  const std::string ref2 = "<sup class=\"footnote-ref\"><a href=\"#fn-2\" id=\"fnref-2\" data-footnote-ref>2</a></sup>";
  const std::string ref3 = "<sup class=\"footnote-ref\"><a href=\"#fn-3\" id=\"fnref-3\" data-footnote-ref>3</a></sup>";
  const std::string back = "\xE2\x86\xA9</a>\n</li>\n";
  EXPECT_EQ(got, "<p>b" + ref1 + " a" + ref2 + " again" + ref1 + "</p>\n" +
                     "<section class=\"footnotes\" data-footnotes>\n<ol>\n"
                     "<li id=\"fn-1\">\n<p>B</p>\n<a href=\"#fnref-1\" class=\"footnote-backref\">" + back +
                     "<li id=\"fn-2\">\n<p>A, see" + ref3 + "</p>\n<a href=\"#fnref-2\" class=\"footnote-backref\">" + back +
                     "<li id=\"fn-3\">\n<p>C</p>\n<a href=\"#fnref-3\" class=\"footnote-backref\">" + back +
                     "</ol>\n</section>\n");
  // With no reference the note list stays empty, and the whole section is left out, not just its
  // items.
  EXPECT_EQ(HTMLOf("text\n\n[^x]: unused"), "<p>text</p>\n");
}

// Clipboard HTML carries no markup from the document's source: raw HTML shows as text, and
// only http, https, mailto and relative destinations become live links or images.
TEST(HTML, RawHTMLAndUnsafeDestinationsAreNotLive) {
  struct Case {
    const char* in;
    const char* want;
  };
  // A refused link keeps its text and a refused image leaves its alt text. "&#9;" decodes to a
  // tab, which the scheme check skips, so the scheme still reads as javascript. "notallowedscheme"
  // is longer than the eight-byte scheme buffer and is refused by its length, while
  // "documentation/page" is accepted because the slash comes before any colon.
  const Case cases[] = {
      {"<div onclick=\"x()\">\nhi\n</div>", "&lt;div onclick=&quot;x()&quot;&gt;\nhi\n&lt;/div&gt;\n"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
      {"a <img src=x onerror=y> b", "<p>a &lt;img src=x onerror=y&gt; b</p>\n"},
      {"[x](javascript:alert(1))", "<p>x</p>\n"},
      {"[x](JavaScript:alert(1))", "<p>x</p>\n"},
      {"[x](java&#9;script:alert(1))", "<p>x</p>\n"},
      {"[x]( vbscript:msgbox)", "<p>x</p>\n"},
      {"[x](data:text/html,hi) [y](file:///etc/passwd)", "<p>x y</p>\n"},
      {"<javascript:alert(1)>", "<p>javascript:alert(1)</p>\n"},
      {"![pic *a*](data:image/png;base64,AAA)", "<p>pic a</p>\n"},
      {"[r]\n\n[r]: javascript:void(0)", "<p>r</p>\n"},
      {"[ok](https://a.b/c) [ok](HTTP://a.b) [ok](mailto:a@b.c)",
       "<p><a href=\"https://a.b/c\">ok</a> <a href=\"HTTP://a.b\">ok</a> <a href=\"mailto:a@b.c\">ok</a></p>\n"},
      {"[rel](documentation/page) [x](notallowedscheme:x)",
       "<p><a href=\"documentation/page\">rel</a> x</p>\n"},
      {"[rel](docs/a:b) [rel](#top) [rel](?q=1) [rel](//host/p)",
       "<p><a href=\"docs/a:b\">rel</a> <a href=\"#top\">rel</a> <a href=\"?q=1\">rel</a> <a href=\"//host/p\">rel</a></p>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HTMLOf(c.in), c.want);
  }
}

TEST(HTML, PendingLinksAreWrittenLikeFinishedOnes) {
  Document d(kAll);
  d.SetStreaming(true);
  d.Set("see [docs](/d");
  EXPECT_EQ(d.HTML(), "<p>see <a href=\"/d\">docs</a></p>\n");
}

// The streamed reply's last block is written as its inlines show it, healed, whether or not
// they were read before; a block before it, and the tail once streaming ends, are written plainly.
TEST(HTML, StreamingTailIsWrittenHealed) {
  struct Case {
    const char* in;
    const char* want;
  };
  // Healing reaches the tail block alone: "*a" in an earlier paragraph keeps its asterisk, and so
  // does "*x" in the table, where the tail is the last cell, "y".
  const Case cases[] = {
      {"a **b", "<p>a <strong>b</strong></p>\n"},
      {"x `co", "<p>x <code>co</code></p>\n"},
      {"see [the docs", "<p>see the docs</p>\n"},
      {"*a\n\nb **c", "<p>*a</p>\n<p>b <strong>c</strong></p>\n"},
      {"| a | b |\n|-|-|\n| *x | y", "<table>\n<thead>\n<tr>\n<th>a</th>\n<th>b</th>\n</tr>\n</thead>\n"
                                      "<tbody>\n<tr>\n<td>*x</td>\n<td>y</td>\n</tr>\n</tbody>\n</table>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // HTML() parses the blocks again through the document's own parser, so an earlier read through
    // Inlines must leave nothing behind that changes the output.
    for (bool readFirst : {false, true}) {
      Document d(kAll);
      d.SetStreaming(true);
      d.Append(c.in);
      if (readFirst) {
        for (int i = 0; i < d.Len(); ++i) d.Inlines(i);
      }
      EXPECT_EQ(d.HTML(), c.want);
    }
  }
  // Ending the stream is enough to drop the healing; the text is not set again.
  Document d(kAll);
  d.SetStreaming(true);
  d.Append("a **b");
  d.SetStreaming(false);
  EXPECT_EQ(d.HTML(), "<p>a **b</p>\n");
}

// The writer escapes texts and destinations several bytes at a time; any length, and a byte to
// replace at any place (in the first, a middle or the last eight, or in the few after them),
// must come out as one byte at a time would write it.
TEST(HTML, EscapingMatchesByteByByteAtAnyLengthAndPlace) {
  auto escape = [](std::string_view t) {
    std::string out;
    for (char c : t) {
      switch (c) {
        case '\0': out += "\xEF\xBF\xBD"; break;
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
      }
    }
    return out;
  };
  // Shares the kSafeHrefByte table with the writer, so this checks how bytes are written, not
  // which ones the table lets through. Byte 0xC3, for example, becomes "%C3".
  auto escapeHref = [](std::string_view t) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char ch : t) {
      const auto c = static_cast<unsigned char>(ch);
      if (kSafeHrefByte[c]) {
        out += ch;
      } else if (c == '&') {
        out += "&amp;";
      } else if (c == '\'') {
        out += "&#x27;";
      } else {
        out += {'%', kHex[c >> 4], kHex[c & 15]};
      }
    }
    return out;
  };
  // The fixed seed gives the same texts on every run, so a failure can be repeated.
  std::mt19937 rng(26);
  const std::string_view plain = "ab c/\xC3\xA9";
  // The explicit length keeps the zero byte and the two characters after it.
  const std::string_view special("\"&<>\0'%", 7);
  // Lengths up to 40 cover texts shorter than one eight-byte step, exact multiples and leftovers.
  // At 13 bytes, for instance, the writer takes bytes 0 to 7, then reads the last eight from byte
  // 5, overlapping three.
  for (size_t len = 0; len <= 40; ++len) {
    // The remainder by four asks for zero to three replacements, each count three times per
    // length; two may land on the same byte.
    for (int round = 0; round < 12; ++round) {
      std::string t;
      for (size_t k = 0; k < len; ++k) t += plain[rng() % plain.size()];
      // None, one or several bytes to replace, at random places.
      for (int k = round % 4; k > 0 && len > 0; --k) t[rng() % len] = special[rng() % special.size()];
      SCOPED_TRACE(testing::PrintToString(t));
      std::string code = t;
      for (char& c : code) {
        if (c == '\'' || c == '%') c = 'x';  // kept for the destination only
      }
      EXPECT_EQ(HTMLOf("```\n" + code + "\n```"), "<pre><code>" + escape(code) + "\n</code></pre>\n");
      std::string dest = t;
      for (char& c : dest) {
        if (c == ' ' || c == '\0' || c == '<' || c == '>') c = '&';  // bytes an angle destination cannot hold
      }
      // No ';' or ':' is ever drawn, so an '&' cannot begin an entity and the destination has no
      // scheme that could be refused.
      EXPECT_EQ(HTMLOf("[l](<" + dest + ">)"), "<p><a href=\"" + escapeHref(dest) + "\">l</a></p>\n");
      // A paragraph's text, copied as it is when its block holds nothing to escape.
      const std::string para = "x" + code + "x";
      // The "x" at each end keeps spaces from being trimmed and a leading '>' from opening a
      // quote. Should "<ab>" parse as inline HTML, it is escaped just like text.
      EXPECT_EQ(HTMLOf(para), "<p>" + escape(para) + "</p>\n");
    }
  }
}

TEST(HTML, PlainText) {
  Document d(kAll);
  d.Set("a *b* `c`\nd [^n] ![e](f)\n\n[^n]: x");
  // Block 0 is the root, so 1 is the first paragraph. The soft break becomes a space, the footnote
  // reference keeps its brackets, and the image gives its alt text but not its destination.
  EXPECT_EQ(PlainText(d.Inlines(1)), "a b c d [^n] e");
}

}  // namespace
}  // namespace kivo::parser
