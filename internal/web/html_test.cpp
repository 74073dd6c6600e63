/*
 * Feeds small inline pages to readableHTML and cleanSnippet and compares the title, text and links
 * with exact values. PageURL() supplies the page's address, which relative links are resolved
 * against and whose host stands in for a missing title. The expected numbers follow the limits in
 * html.cpp (12 links, 200, 120 and 12000 code points, 512 levels), so a change there must be made
 * here too.
 */
#include "internal/web/html.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace murlo::web {
namespace {

base::url::URL PageURL(const char* text = "https://news.example/world/story.html") {
  auto u = base::url::Parse(text);
  EXPECT_TRUE(u.Ok());
  return *u;
}

TEST(ReadableHTMLTest, MainContentWithoutChrome) {
  // The second title wins. The &nbsp; counts as white space and collapses, and "bold" and "text."
  // come out apart because each text node is followed by a space.
  const char* page = R"(<!doctype html>
<html><head><title>Old</title><title> The   Story </title><style>p{}</style></head>
<body>
  <header>Site header</header>
  <nav><a href="/home">Home</a></nav>
  <p>Outside main</p>
  <main>
    <h1>Headline</h1>
    <nav>In-main nav</nav>
    <p>First&nbsp;paragraph with <b>bold</b>text.</p>
    <script>var x = "script text";</script>
    <form><label>Search form</label></form>
    <div hidden>Hidden text <a href="/hidden">hidden link</a></div>
    <div aria-hidden="true">Aria hidden</div>
    <div aria-hidden="false">Aria shown</div>
    <aside>Sidebar</aside>
    <footer>In-main footer</footer>
  </main>
  <footer>Site footer</footer>
</body></html>)";
  Readable r = readableHTML(page, PageURL());
  EXPECT_EQ(r.Title, "The Story");
  EXPECT_EQ(r.Text, "Headline First paragraph with bold text. Aria shown");
  EXPECT_TRUE(r.Links.empty());
}

TEST(ReadableHTMLTest, WholeDocumentAndFirstArticle) {
  Readable doc = readableHTML("<body><p>one</p><nav>menu</nav><p>two</p></body>", PageURL());
  EXPECT_EQ(doc.Text, "one two");
  EXPECT_EQ(doc.Title, "news.example");  // no title element: the host name

  // The article is chosen because it comes first in the document; the main after it is not read.
  Readable article = readableHTML(
      "<article><p>first</p></article><main><p>second</p></main>", PageURL());
  EXPECT_EQ(article.Text, "first");
}

TEST(ReadableHTMLTest, Links) {
  std::string page = "<body>";
  // Both this link and the next resolve to story.html once the fragment is cleared, so only the
  // first is kept, with its own title.
  page += R"(<a href="#section">Same page</a>)";
  page += R"(<a href="story.html#other">Same page again</a>)";
  page += R"(<a href="mailto:x@news.example">Mail</a>)";
  page += R"(<a href="http://127.0.0.1/admin">Loopback</a>)";
  page += R"(<a href="http://printer.local/">Printer</a>)";
  page += R"(<a href="//cdn.example/a?b=1">  CDN   <span>link</span> </a>)";
  page += R"(<a>No href</a>)";
  // With the two links kept above this makes 14 candidates for 12 places, so Page 10 and Page 11
  // fall out and the last one kept is Page 9.
  for (int i = 0; i < 12; ++i) {
    page += "<a href=\"/p/" + std::to_string(i) + "\">Page " + std::to_string(i) + "</a>";
  }
  page += "</body>";
  Readable r = readableHTML(page, PageURL());
  ASSERT_EQ(r.Links.size(), 12u);
  EXPECT_EQ(r.Links[0], (Link{"Same page", "https://news.example/world/story.html"}));
  EXPECT_EQ(r.Links[1], (Link{"CDN link", "https://cdn.example/a?b=1"}));
  EXPECT_EQ(r.Links[2], (Link{"Page 0", "https://news.example/p/0"}));
  EXPECT_EQ(r.Links[11], (Link{"Page 9", "https://news.example/p/9"}));
  // Link text also counts as page text.
  EXPECT_THAT(r.Text, testing::HasSubstr("Same page Same page again Mail"));
}

TEST(ReadableHTMLTest, ClipsTitleTextAndLinkTitles) {
  std::string long_title(300, 't');
  std::string long_link(200, 'l');
  std::string words;
  // 3000 words of 5 characters make 15000, past the 12000 limit. All are ASCII, so the size in
  // bytes below equals the count of code points, apart from the ellipsis.
  for (int i = 0; i < 3000; ++i) words += "word ";
  std::string page = "<title>" + long_title + "</title><p>" + words + "</p><a href=\"/x\">" +
                     long_link + "</a>";
  Readable r = readableHTML(page, PageURL());
  EXPECT_EQ(r.Title, std::string(200, 't') + "…");
  EXPECT_EQ(r.Text.size(), 12000 + std::string("…").size());
  ASSERT_EQ(r.Links.size(), 1u);
  EXPECT_EQ(r.Links[0].Title, std::string(120, 'l') + "…");
}

TEST(ReadableHTMLTest, ScriptOnlyPageHasNoText) {
  Readable r = readableHTML("<html><head><script>render()</script></head><body></body></html>",
                            PageURL());
  EXPECT_EQ(r.Text, "");
}

TEST(ReadableHTMLTest, DeepNestingDoesNotExhaustTheStack) {
  std::string page;
  // 512 spans stay and the other 2488 each become a space, which collapses away before "deep".
  for (int i = 0; i < 3000; ++i) page += "<span>";
  page += "deep";
  Readable r = readableHTML(page, PageURL());
  EXPECT_EQ(r.Text, "deep");
}

TEST(ReadableHTMLTest, NestingPastTheLimitIsFlattened) {
  // Text at every level is kept, and the structure after the deep part is read as written.
  std::string deep = "<main>";
  // main takes one level, so 511 divs stay and 489 are left out. The quoted '>' must not end the
  // tag, or the rest of the tag would show up as text.
  for (int i = 0; i < 1000; ++i) deep += "<div class=\"x\" data-q='>'>a";
  // The first 489 end tags go with the dropped start tags; the others close the divs that stayed,
  // so main ends where it is written.
  for (int i = 0; i < 1000; ++i) deep += "</div>";
  deep += "<p>after</p></main><footer>footer</footer>";
  Readable r = readableHTML(deep, PageURL());
  std::string want;
  for (int i = 0; i < 1000; ++i) want += "a ";
  EXPECT_EQ(r.Text, want + "after");

  // A page that nests 200,000 deep (gumbo alone would take minutes on it).
  std::string hostile;
  for (int i = 0; i < 200000; ++i) hostile += "<div>";
  hostile += "deep";
  EXPECT_EQ(readableHTML(hostile, PageURL()).Text, "deep");

  // Tags inside comments, scripts and quoted values do not count.
  std::string quoted = "<script>var s = '" + std::string(600, '<') + "div>';</script><!--";
  for (int i = 0; i < 600; ++i) quoted += "<span>";
  quoted += "--><b title=\"<i><i><i>\">bold</b> text";
  EXPECT_EQ(readableHTML(quoted, PageURL()).Text, "bold text");
}

TEST(CleanSnippetTest, MarkupBecomesText) {
  // Text nodes are joined here without a space between them, unlike in readableHTML, so the colon
  // stays next to "Breaking".
  EXPECT_EQ(cleanSnippet("<b>Breaking</b>:\n  rates &amp; <i>markets</i>  "), "Breaking: rates & markets");
  EXPECT_EQ(cleanSnippet("plain"), "plain");
  EXPECT_EQ(cleanSnippet(""), "");
}

}  // namespace
}  // namespace murlo::web
