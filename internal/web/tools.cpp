// The web tools as the model sees them, and one call of either.
#include <fmt/format.h>

#include "base/strings.h"
#include "internal/web/client.h"
#include "internal/web/text_util.h"

namespace murlo::web {
namespace {

using base::json::Value;
using domain::WebSource;

constexpr size_t kMaxArguments = 16384;
constexpr size_t kMaxFetchExcerptRunes = 1800;
constexpr size_t kMaxFetchLinks = 6;
// Bounds only what MergeSources appends; a held list that is already longer is kept whole.
constexpr size_t kMaxMerged = 20;

const base::Error kNotObject("tool arguments must be a JSON object");

// Options is inlined so that its fields stand beside "query" in one flat object, as the schema in
// Tools() lays them out.
struct searchArguments {
  std::string Query;
  SearchOptions Options;
  static const base::json::Table<searchArguments>& JSONFields() {
    static const auto table = base::json::Table<searchArguments>("web.searchArguments")
                                  .Field("query", &searchArguments::Query)
                                  .Inline(&searchArguments::Options);
    return table;
  }
};

struct fetchArguments {
  std::string URL;
  static const base::json::Table<fetchArguments>& JSONFields() {
    static const auto table = base::json::Table<fetchArguments>("web.fetchArguments")
                                  .Field("url", &fetchArguments::URL);
    return table;
  }
};

// The JSON the model gets for a search. Execute fills it by position and five of the six fields
// are strings, so a changed field order would still compile and put values under the wrong keys.
struct searchResultText {
  std::string Category;
  std::string Fallback;
  std::string Instructions;
  std::string Query;
  std::vector<WebSource> Sources;
  std::string TimeRange;
  static const base::json::Table<searchResultText>& JSONFields() {
    static const auto table = base::json::Table<searchResultText>("web.searchResultText")
                                  .Field("category", &searchResultText::Category)
                                  .Field("fallback", &searchResultText::Fallback)
                                  .Field("instructions", &searchResultText::Instructions)
                                  .Field("query", &searchResultText::Query)
                                  .Field("sources", &searchResultText::Sources)
                                  .Field("time_range", &searchResultText::TimeRange);
    return table;
  }
};

const char* const kSearchInstructions =
    "Only report news established by these sources. Unknown publication dates are not evidence of "
    "today's news. Generic product, home, store, account and support pages do not establish a new "
    "announcement. If these results are insufficient, refine the news query or read an article to "
    "verify its date; otherwise say you could not verify today's update.";

// Reaches the model only when a news search found nothing usable and the general one then
// succeeded.
const char* const kNewsFallback =
    "News engines returned no usable results. These are general web results with the requested time "
    "filter; verify article dates before describing anything as today's news.";

Value StringProperty(const char* description, std::vector<const char*> values = {}) {
  Value p = Value::MakeObject();
  p["type"] = "string";
  p["description"] = description;
  if (!values.empty()) {
    Value list = Value::MakeArray();
    for (const char* v : values) list.Push(v);
    p["enum"] = std::move(list);
  }
  return p;
}

// additionalProperties is false to match decodeArguments, which refuses unknown fields.
Value ObjectSchema(const char* required, Value properties) {
  Value schema = Value::MakeObject();
  schema["type"] = "object";
  schema["required"] = Value(Value::Array{Value(required)});
  schema["additionalProperties"] = false;
  schema["properties"] = std::move(properties);
  return schema;
}

}  // namespace

namespace internal {

// Takes exactly one JSON value: ValueLength finds where the first one ends, decode sees only those
// bytes, and only white space may follow. For {"url":"x"} {} the first value ends at 11 and
// decodes, and the leftover {} gives the last error.
base::Status decodeArguments(
    std::string_view arguments,
    const std::function<base::Status(std::string_view, const base::json::DecodeOptions&)>& decode) {
  std::string_view trimmed = base::strings::TrimSpace(arguments);
  // null is valid JSON, so it needs its own check to be refused as not an object. The size limit
  // counts the raw bytes, surrounding white space included.
  if (trimmed.empty() || arguments.size() > kMaxArguments || trimmed == "null") return kNotObject;
  base::Result<size_t> end = base::json::ValueLength(arguments);
  if (!end.Ok()) return base::Wrap("invalid tool arguments", end.Err());
  base::json::DecodeOptions strict;
  strict.disallow_unknown_fields = true;
  if (base::Status st = decode(arguments.substr(0, *end), strict); !st.Ok()) {
    return base::Wrap("invalid tool arguments", st.Err());
  }
  if (!base::strings::TrimSpace(arguments.substr(*end)).empty()) return base::Error("tool arguments must contain one JSON object");
  return {};
}

}  // namespace internal

// The names are a contract with Execute: it compares the tool names as plain strings, and the
// property names must equal the JSON fields of the argument structs, or strict decoding refuses
// the call.
std::vector<inference::ToolDefinition> Tools() {
  Value search = Value::MakeObject();
  search["query"] = StringProperty("Focused search terms about the user's topic");
  search["category"] = StringProperty("Use news for announcements and current events; general for other lookups",
                                      {"general", "news"});
  search["time_range"] = StringProperty("Optional freshness filter; day for today's news, week for recent news",
                                        {"day", "week", "month", "year"});
  Value fetch = Value::MakeObject();
  fetch["url"] = StringProperty("The complete HTTP or HTTPS page address");
  return {
      inference::DefineTool(
          "web_search",
          "Search the web when needed. For current announcements or news use category=news and time_range=day for "
          "today (week for latest). Include the topic and current date. Results include publication dates where "
          "available; verify missing dates with web_fetch. Do not search greetings or stable known facts.",
          ObjectSchema("query", std::move(search))),
      inference::DefineTool("web_fetch",
                            "Read text and links from a public web page. This does not run JavaScript or access "
                            "logged-in pages. Follow a returned link by calling web_fetch again.",
                            ObjectSchema("url", std::move(fetch))),
  };
}

base::Result<inference::ToolOutput> Client::Execute(const base::Context& ctx, std::string_view name,
                                                    std::string_view arguments) const {
  if (name == "web_fetch") {
    fetchArguments args;
    BASE_TRY(decodeArguments(arguments, args));
    BASE_ASSIGN(Page page, Fetch(ctx, base::strings::TrimSpace(args.URL)));
    // The cuts come before Marshal so that they hold for the text the model reads.
    page.Excerpt = Clip(page.Excerpt, kMaxFetchExcerptRunes);
    if (page.Links.size() > kMaxFetchLinks) page.Links.resize(kMaxFetchLinks);
    BASE_ASSIGN(std::string text, base::json::Marshal(page));
    inference::ToolOutput out;
    out.Text = std::move(text);
    out.Sources.push_back(static_cast<const WebSource&>(page));
    return out;
  }
  if (name == "web_search") {
    searchArguments args;
    BASE_TRY(decodeArguments(arguments, args));
    std::string category = args.Options.Category;
    // A category given by the model wins. Without one, the letters "news" anywhere in the query
    // choose it, so "Local News today" and "newspaper history" both search news.
    if (category.empty() && base::strings::ToLowerASCII(args.Query).find("news") != std::string::npos) category = "news";
    std::string fallback;
    auto results = SearchWithOptions(ctx, args.Query, category, args.Options.TimeRange);
    // The general retry needs a news search, asked for or inferred, a context that is not done,
    // and this very phrase in the error text; rewording that error where it is made would end the
    // fallback.
    if (!results.Ok() && !ctx.Done() && category == "news" &&
        results.Err().Text().find("no usable results") != std::string::npos) {
      results = SearchWithOptions(ctx, args.Query, "general", args.Options.TimeRange);
      fallback = kNewsFallback;
    }
    if (!results.Ok()) return results.Err();
    // category stays "news" after a retry; the fallback text is what tells the model that the
    // results are general.
    searchResultText result{category, fallback, kSearchInstructions, args.Query, *results, args.Options.TimeRange};
    BASE_ASSIGN(std::string text, base::json::Marshal(result));
    return inference::ToolOutput{std::move(text), std::move(results).Value()};
  }
  return base::Error("unknown web tool");
}

// Sources are matched by exact URL. Held entries keep their places and new ones follow in the
// order of add.
std::vector<WebSource> MergeSources(const std::vector<WebSource>& held, const std::vector<WebSource>& add) {
  std::vector<WebSource> out = held;
  for (const WebSource& source : add) {
    // The search runs over out, not held, so a URL repeated within add is merged as well.
    auto same = std::find_if(out.begin(), out.end(), [&](const WebSource& s) { return s.URL == source.URL; });
    if (same != out.end()) {
      // A page already read is not replaced by an unread entry for the same URL; otherwise the
      // newer entry takes the place.
      if (!(same->Read && !source.Read)) *same = source;
    } else if (out.size() < kMaxMerged) {
      // When out is full a new URL is dropped, but the loop goes on, since later sources may still
      // replace entries. With 19 held and two new URLs, the first goes in and the second does not.
      out.push_back(source);
    }
  }
  return out;
}

}  // namespace murlo::web
