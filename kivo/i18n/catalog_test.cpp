/*
 * Builds catalogues from small JSON files in memory and compares the languages, candidate lists,
 * texts and error messages they give. Most cases go through newCatalog and then Format, so they
 * cover the lazy file loading and the text cache on the way. Expected texts differ by language,
 * which lets a result show which file it came from. The locale function is shared by the whole
 * process, so the test that installs one also clears it.
 */
#include "kivo/i18n/catalog.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivo::i18n {
namespace {

using Files = std::map<std::string, std::string, std::less<>>;

// Reports a failed construction and returns null. It uses EXPECT because ASSERT macros work only
// in functions that return void.
std::shared_ptr<Catalog> make(Files files, std::string_view source = "en") {
  auto c = newCatalog(std::make_shared<MemoryTree>(std::move(files)), source);
  EXPECT_TRUE(c.Ok()) << c.Err().Text();
  return c.Ok() ? *c : nullptr;
}

// Returns an empty string when construction succeeds, so a case that expects an error then fails
// on the comparison.
std::string made(Files files, std::string_view source) {
  auto c = newCatalog(std::make_shared<MemoryTree>(std::move(files)), source);
  return c.Ok() ? "" : c.Err().Text();
}

// A tree whose reads fail, to show that a language that cannot be read falls through.
class BrokenTree : public FileTree {
 public:
  // Lists de.json although reading it fails. Construction passes because newCatalog looks only at
  // names.
  base::Result<std::vector<std::string>> List() const override {
    return std::vector<std::string>{"de.json", "en.json"};
  }
  base::Result<std::string> ReadFile(std::string_view name) const override {
    if (name == "en.json") return std::string(R"({"k": "English"})");
    return base::Error("read failed");
  }
};

TEST(Catalog, Construction) {
  // The files can be empty objects since construction does not open them; notes.txt must be
  // ignored.
  Files two = {{"en.json", "{}"}, {"zh-Hant.json", "{}"}, {"notes.txt", ""}};
  EXPECT_EQ(make(two)->Languages(), (std::vector<std::string>{"en", "zh-Hant"}));
  EXPECT_EQ(make({{"de.json", "{}"}, {"en.json", "{}"}, {"fr.json", "{}"}}, "fr")->Languages(),
            (std::vector<std::string>{"fr", "de", "en"}));
  struct Case {
    Files files;
    const char* source;
    const char* err;
  } cases[] = {
      {two, "fr", "i18n: the catalog has no fr.json, the messages of its source language"},
      {{{"en_US.json", "{}"}}, "en", "i18n: en_US.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {{{"EN.json", "{}"}}, "en", "i18n: EN.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {{{"en.json", "{}"}, {"en-XA.json", "{}"}}, "en",
       "i18n: en-XA.json: the pseudo locales come from the source language and have no files"},
      {two, "en-XA", "i18n: the source language \"en-XA\" is not a language"},
      {two, "!!", "i18n: the source language \"!!\" is not a language"},
  };
  for (const auto& c : cases) EXPECT_EQ(made(c.files, c.source), c.err) << c.source;
  // One case for each refusal: empty, then a dot, a space and an "@" inside the name.
  for (const char* ns : {"", "a.b", "a b", "a@b"}) {
    auto c = newLibraryCatalog(std::make_shared<MemoryTree>(two), "en", ns);
    ASSERT_FALSE(c.Ok());
    EXPECT_EQ(c.Err().Text(), std::string("i18n: \"") + ns + "\" is not a namespace");
  }
  auto lib = newLibraryCatalog(std::make_shared<MemoryTree>(two), "en", "kivo");
  ASSERT_TRUE(lib.Ok());
  EXPECT_EQ((*lib)->ns(), "kivo");
}

TEST(Catalog, FilesSkipWhatIsNotAMessage) {
  // The annotation, the number and the unclosed message are each skipped, so their keys come back
  // as text. A dot in a key has no special meaning to the lookup.
  auto c = make({{"en.json", R"({"@hello": {"description": "x"}, "hello": "Hello", "count": 3,
                                 "broken": "{unclosed", "dotted.key": "Dotted"})"}});
  EXPECT_EQ(c->Format("en", "hello"), "Hello");
  EXPECT_EQ(c->Format("en", "@hello"), "@hello");
  EXPECT_EQ(c->Format("en", "count"), "count");
  EXPECT_EQ(c->Format("en", "broken"), "broken");
  EXPECT_EQ(c->Format("en", "dotted.key"), "Dotted");
  EXPECT_EQ(c->Format("en", "absent"), "absent");

  // The German file is not JSON. Its language loads as empty and the lookup goes on to English,
  // just as with the unreadable file below.
  auto bad = make({{"en.json", R"({"k": "English"})"}, {"de.json", "not json"}});
  EXPECT_EQ(bad->Format("de", "k"), "English");
  auto broken = newCatalog(std::make_shared<BrokenTree>(), "en");
  ASSERT_TRUE(broken.Ok());
  EXPECT_EQ((*broken)->Format("de", "k"), "English");
}

TEST(Catalog, Candidates) {
  // Only the order matters here, so the files hold no messages. The lists also contain tags
  // without a file, such as de-CH, which the lookup passes over.
  auto c = make({{"en.json", "{}"}, {"de.json", "{}"}, {"pt.json", "{}"}, {"pt-PT.json", "{}"},
                 {"zh-Hant.json", "{}"}});
  using V = std::vector<std::string>;
  EXPECT_EQ(c->candidates("de-CH"), (V{"de-CH", "de", "en"}));
  // The parent of pt-AO is pt-PT, not plain pt.
  EXPECT_EQ(c->candidates("pt-AO"), (V{"pt-AO", "pt-PT", "pt", "en"}));
  // Through the likely script first, then the plain chain.
  EXPECT_EQ(c->candidates("zh-TW"), (V{"zh-Hant-TW", "zh-Hant", "zh-TW", "zh", "en"}));
  EXPECT_EQ(c->candidates("de_CH.UTF-8"), (V{"de-CH", "de", "en"}));
  // A pseudo locale and an empty one both leave only the source language.
  EXPECT_EQ(c->candidates("en-XA"), (V{"en"}));
  EXPECT_EQ(c->candidates(""), (V{"en"}));
  EXPECT_EQ(c->candidates("fr"), (V{"fr", "en"}));
}

// Traditional-Chinese readers get the zh-Hant text even though zh (Simplified) is in the
// plain parent chain of their region; Serbian in Montenegro is written in Latin script.
TEST(Catalog, RegionsInAnotherScriptPreferThatScript) {
  // Both scripts of each language have a file, so a wrong order shows up as the wrong script and
  // not as English.
  auto c = make({{"en.json", R"({"k": "English"})"},
                 {"zh.json", R"({"k": "简体"})"},
                 {"zh-Hant.json", R"({"k": "繁體"})"},
                 {"sr.json", R"({"k": "ћирилица"})"},
                 {"sr-Latn.json", R"({"k": "latinica"})"}});
  struct Case {
    const char* locale;
    const char* want;
  } cases[] = {{"zh-TW", "繁體"}, {"zh-HK", "繁體"}, {"zh-MO", "繁體"}, {"zh-CN", "简体"},
               {"zh", "简体"},    {"zh-SG", "简体"}, {"sr-ME", "latinica"}, {"sr-RS", "ћирилица"},
               {"sr", "ћирилица"}};
  for (const auto& cs : cases) EXPECT_EQ(c->Format(cs.locale, "k"), cs.want) << cs.locale;
}

TEST(Catalog, FormatsWithTheFoundLanguage) {
  // The German file lacks "lines" on purpose. Zero tells the plural rules apart: French counts 0
  // as singular and would give "0 line", English gives "0 lines".
  auto c = make({{"en.json", R"({"lines": "{n, plural, one {# line} other {# lines}}",
                                 "num": "{n, number}"})"},
                 {"de.json", R"({"num": "Zahl {n, number}"})"}});
  // French has no file: English text and English plural rules, French separators.
  EXPECT_EQ(c->Format("fr", "lines", {{"n", 0}}), "0 lines");
  // U+202F is the narrow no-break space that French puts between thousands.
  EXPECT_EQ(c->Format("fr", "lines", {{"n", 1234}}), "1\u202f234 lines");
  // The text comes from de, the apostrophe and the decimal point from the Swiss locale that was
  // asked for.
  EXPECT_EQ(c->Format("de-CH", "num", {{"n", 1234.5}}), "Zahl 1'234.5");
  // Without a locale the found language decides the conventions too.
  auto de = make({{"de.json", R"({"num": "{n, number}"})"}}, "de");
  // With an empty locale, format passes the found tag "de" in its place.
  EXPECT_EQ(de->Format("", "num", {{"n", 1234.5}}), "1.234,5");
  EXPECT_EQ(c->Format("en-XA", "lines", {{"n", 2}}), "[2 ļîñéš one]");
  // A placeholder without its argument appears as its name in braces.
  EXPECT_EQ(c->Format("en", "num"), "{n}");
}

TEST(Catalog, TextCacheStartsAfreshWhenFull) {
  auto c = make({{"en.json", R"({"k": "v"})"}});
  // Fills the cache exactly to kMaxTexts; change the two together. The keys do not exist, which
  // shows that misses are cached too.
  for (int i = 0; i < 4096; i++) c->Format("en", "key" + std::to_string(i));
  EXPECT_EQ(c->cachedTexts(), 4096u);
  EXPECT_EQ(c->Format("en", "k"), "v");
  // The 4097th text replaced the full map, leaving only itself.
  EXPECT_EQ(c->cachedTexts(), 1u);
  // Locales are cached as written.
  c->Format("en_US", "k");
  EXPECT_EQ(c->cachedTexts(), 2u);
  // Results with arguments are not cached.
  c->Format("en", "k", {{"x", 1}});
  EXPECT_EQ(c->cachedTexts(), 2u);
}

// Eight threads race for the first load of two languages and for the text cache.
TEST(Catalog, ConcurrentFirstLookups) {
  auto c = make({{"en.json", R"({"k": "English"})"}, {"de.json", R"({"k": "Deutsch"})"}});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and nothing reallocates.
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; i++) {
    threads.emplace_back([&, i] { got[i] = c->Format(i % 2 ? "de-AT" : "en-GB", "k"); });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], i % 2 ? "Deutsch" : "English");
}

TEST(Catalog, Registry) {
  EXPECT_TRUE(registered().empty());
  SetLocaleFunc([] { return std::string("de"); });
  // ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(localeFunc(), nullptr);
  EXPECT_EQ((*localeFunc())(), "de");
  SetLocaleFunc(nullptr);
  EXPECT_EQ(localeFunc(), nullptr);
}

}  // namespace
}  // namespace kivo::i18n
