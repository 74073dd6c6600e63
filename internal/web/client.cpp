// Search requests and page reads.
#include "internal/web/client.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"
#include "internal/web/text_util.h"

namespace murlo::web {
namespace {

using domain::WebSource;

constexpr size_t kMaxBody = 2 * 1024 * 1024;
constexpr auto kClientTimeout = std::chrono::seconds(20);
constexpr auto kConnectTimeout = std::chrono::seconds(10);
constexpr int kMaxPageRequests = 5;  // the first request and at most 4 redirects
constexpr size_t kMaxQueryRunes = 1000;
constexpr size_t kMaxCollected = 20;
constexpr size_t kMaxResults = 8;
constexpr size_t kMaxPageTextRunes = 12000;

const char* const kUserAgent = "Murlo/1.0 (read-only page reader)";

struct searchResult {
  std::string Title;
  std::string URL;
  std::string Content;
  std::string PublishedDate;
  static const base::json::Table<searchResult>& JSONFields() {
    static const auto table = base::json::Table<searchResult>("web.searchResult")
                                  .Field("title", &searchResult::Title)
                                  .Field("url", &searchResult::URL)
                                  .Field("content", &searchResult::Content)
                                  .Field("publishedDate", &searchResult::PublishedDate);
    return table;
  }
};

struct searchResponse {
  std::vector<searchResult> Results;
  static const base::json::Table<searchResponse>& JSONFields() {
    static const auto table =
        base::json::Table<searchResponse>("web.searchResponse").Field("results", &searchResponse::Results);
    return table;
  }
};

bool IsTokenChar(char c) {
  if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool IsToken(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar); }

// The media type of a Content-Type value, lower-cased without parameters; "text/html" when
// the value is missing or cannot be read.
std::string MediaType(std::string_view value) {
  const std::string kDefault = "text/html";
  size_t semi = value.find(';');
  std::string type = base::strings::ToLowerASCII(base::strings::TrimSpace(value.substr(0, semi)));
  size_t slash = type.find('/');
  if (slash == std::string::npos || !IsToken(std::string_view(type).substr(0, slash)) ||
      !IsToken(std::string_view(type).substr(slash + 1))) {
    return kDefault;
  }
  // Parameters must be well formed too: key=token or key="quoted".
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi + 1);
  while (!base::strings::TrimSpace(rest).empty()) {
    rest = base::strings::TrimSpace(rest);
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos || !IsToken(base::strings::TrimSpace(rest.substr(0, eq)))) return kDefault;
    rest = base::strings::TrimSpace(rest.substr(eq + 1));
    if (!rest.empty() && rest[0] == '"') {
      size_t i = 1;
      while (i < rest.size() && rest[i] != '"') i += rest[i] == '\\' ? 2 : 1;
      if (i >= rest.size()) return kDefault;
      rest = rest.substr(i + 1);
    } else {
      size_t end = 0;
      while (end < rest.size() && IsTokenChar(rest[end])) ++end;
      if (end == 0) return kDefault;
      rest = rest.substr(end);
    }
    rest = base::strings::TrimSpace(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return kDefault;
    rest.remove_prefix(1);
  }
  return type;
}

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A failure of a request, shaped as the HTTP client shapes its own: Get "<address>": <cause>.
base::Error RequestError(std::string_view address, const base::Error& cause) {
  return base::Error::Wrapping(fmt::format("Get {}: {}", base::strconv::Quote(address), cause.Text()), cause);
}

}  // namespace

const base::json::Table<SearchOptions>& SearchOptions::JSONFields() {
  static const auto table = base::json::Table<SearchOptions>("web.SearchOptions")
                                .Field("category", &SearchOptions::Category, base::json::kOmitEmpty)
                                .Field("time_range", &SearchOptions::TimeRange, base::json::kOmitEmpty);
  return table;
}

const base::json::Table<Page>& Page::JSONFields() {
  static const auto table = base::json::Table<Page>("web.Page")
                                .Field<std::string>("title", &Page::Title)
                                .Field<std::string>("url", &Page::URL)
                                .Field<std::string>("excerpt", &Page::Excerpt, base::json::kOmitEmpty)
                                .Field<bool>("read", &Page::Read, base::json::kOmitEmpty)
                                .Field<std::string>("published", &Page::Published, base::json::kOmitEmpty)
                                .Field("links", &Page::Links, base::json::kOmitEmpty);
  return table;
}

base::Result<std::string> SearchEndpoint(std::string_view address) {
  const base::Error refused("enter a SearXNG HTTP or HTTPS address without credentials or query parameters");
  auto parsed = base::url::Parse(base::strings::TrimSpace(address));
  if (!parsed.Ok()) return refused;
  base::url::URL u = std::move(parsed).Value();
  if ((u.Scheme != "http" && u.Scheme != "https") || u.Hostname().empty() || u.HasUser ||
      !u.RawQuery.empty() || u.ForceQuery || !u.Fragment.empty()) {
    return refused;
  }
  while (!u.Path.empty() && u.Path.back() == '/') u.Path.pop_back();
  constexpr std::string_view kSearch = "/search";
  if (u.Path.size() < kSearch.size() || std::string_view(u.Path).substr(u.Path.size() - kSearch.size()) != kSearch) {
    u.Path += kSearch;
  }
  return u.String();
}

base::Result<std::string> readBody(base::http::Response& response) {
  BASE_ASSIGN(std::string body, response.ReadAtMost(kMaxBody + 1));
  if (body.size() > kMaxBody) return base::Error("web response exceeds the 2 MB limit");
  return body;
}

Client::Client(std::string endpoint, const ClientOptions& options) : endpoint_(std::move(endpoint)) {
  base::http::ClientOptions search;
  search.Proxy = base::http::ProxyMode::kFromEnvironment;
  search.Timeout = kClientTimeout;
  SearchClient = std::make_unique<base::http::Client>(search);

  base::http::ClientOptions page;
  page.Proxy = base::http::ProxyMode::kNone;
  page.Redirects = base::http::RedirectMode::kNever;
  page.Timeout = kClientTimeout;
  page.ConnectTimeout = kConnectTimeout;
  page.AllowedSchemes = {"http", "https"};
  page.Resolve = [lookup = options.LookupHost, allow = options.AllowAddress](
                     const base::Context& ctx, const std::string& host, int) {
    return publicDial(ctx, host, lookup, allow);
  };
  PageClient = std::make_unique<base::http::Client>(page);
}

base::Result<std::shared_ptr<Client>> New(std::string_view address, const ClientOptions& options) {
  BASE_ASSIGN(std::string endpoint, SearchEndpoint(address));
  return std::make_shared<Client>(std::move(endpoint), options);
}

base::Result<std::vector<WebSource>> Client::Search(const base::Context& ctx, std::string_view query) const {
  return SearchWithOptions(ctx, query, "", "");
}

base::Result<std::vector<WebSource>> Client::SearchWithOptions(const base::Context& ctx, std::string_view query,
                                                               std::string_view category,
                                                               std::string_view time_range) const {
  query = base::strings::TrimSpace(query);
  if (query.empty()) return base::Error("search query is empty");
  if (category.empty()) category = "general";
  if (category != "general" && category != "news") return base::Error("search category must be general or news");
  if (!time_range.empty() && time_range != "day" && time_range != "week" && time_range != "month" &&
      time_range != "year") {
    return base::Error("search time range must be day, week, month, or year");
  }

  auto endpoint = base::url::Parse(endpoint_);
  if (!endpoint.Ok()) return base::Wrap("cannot reach SearXNG", endpoint.Err());
  std::vector<std::pair<std::string, std::string>> params = {
      {"q", Clip(query, kMaxQueryRunes)}, {"format", "json"}, {"categories", std::string(category)}};
  if (!time_range.empty()) params.emplace_back("time_range", std::string(time_range));
  endpoint->RawQuery = base::url::EncodeQuery(std::move(params));
  endpoint->ForceQuery = false;

  base::http::Request request;
  request.URL = endpoint->String();
  request.Headers.Set("Accept", "application/json");
  auto sent = SearchClient->Do(ctx, request);
  if (!sent.Ok()) return base::Wrap("cannot reach SearXNG", sent.Err());
  base::http::Response response = std::move(sent).Value();
  if (response.StatusCode == 403) {
    return base::Error("SearXNG denied JSON search; enable json in search.formats in its settings.yml");
  }
  if (response.StatusCode != 200) return base::Error(fmt::format("SearXNG returned HTTP {}", response.StatusCode));
  BASE_ASSIGN(std::string body, readBody(response));
  response.Close();

  searchResponse decoded;
  if (!base::json::Unmarshal(body, decoded).Ok()) {
    return base::Error(
        "SearXNG did not return JSON search results; check the service address and JSON format setting");
  }

  std::vector<WebSource> results;
  std::vector<std::string> seen;
  for (const searchResult& r : decoded.Results) {
    if (results.size() >= kMaxCollected) break;
    auto u = base::url::Parse(r.URL);
    if (!u.Ok() || !validatePageURL(&*u).Ok()) continue;
    std::string normal = u->String();
    if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
    seen.push_back(normal);
    WebSource s;
    s.Title = Clip(cleanSnippet(r.Title), 200);
    s.URL = std::move(normal);
    s.Excerpt = Clip(cleanSnippet(r.Content), 650);
    s.Published = Clip(r.PublishedDate, 80);
    results.push_back(std::move(s));
  }
  if (category == "news") {
    std::stable_sort(results.begin(), results.end(),
                     [](const WebSource& a, const WebSource& b) { return a.Published > b.Published; });
  }
  if (results.size() > kMaxResults) results.resize(kMaxResults);
  if (results.empty()) {
    return base::Error("SearXNG returned no usable results; try a different query or check its enabled engines");
  }
  return results;
}

base::Result<Page> Client::Fetch(const base::Context& parent, std::string_view address) const {
  auto parsed = base::url::Parse(address);
  if (!parsed.Ok()) return base::Error("invalid page address");
  base::url::URL current = std::move(parsed).Value();
  BASE_TRY(validatePageURL(&current));

  base::Cancelable timed = base::WithTimeout(parent, kClientTimeout);
  struct CancelOnExit {
    base::CancelFunc cancel;
    ~CancelOnExit() { cancel(); }
  } cancel_on_exit{timed.cancel};
  const base::Context& ctx = timed.ctx;

  // Redirects are followed here, not by the HTTP client, so that each target is vetted
  // before it is requested.
  base::http::Response response;
  for (int requests = 0;;) {
    base::http::Request request;
    request.URL = current.String();
    request.Headers.Set("User-Agent", kUserAgent);
    request.Headers.Set("Accept", "text/html, text/plain;q=0.9");
    auto sent = PageClient->Do(ctx, request);
    if (!sent.Ok()) return base::Wrap("read page", sent.Err());
    response = std::move(sent).Value();
    ++requests;
    std::string location = response.Headers.Get("Location");
    if (!IsRedirect(response.StatusCode) || location.empty()) break;
    response.Close();
    auto ref = base::url::Parse(location);
    if (!ref.Ok()) {
      return base::Wrap("read page",
                        RequestError(request.URL, base::Error(fmt::format("failed to parse Location header {}: {}",
                                                                          base::strconv::Quote(location),
                                                                          ref.Err().Text()))));
    }
    base::url::URL next = current.ResolveReference(*ref);
    if (requests >= kMaxPageRequests) {
      return base::Wrap("read page", RequestError(location, base::Error("too many page redirects")));
    }
    if (base::Status st = validatePageURL(&next); !st.Ok()) {
      return base::Wrap("read page", RequestError(location, st.Err()));
    }
    current = std::move(next);
  }

  if (response.StatusCode != 200) return base::Error(fmt::format("page returned HTTP {}", response.StatusCode));
  std::string type = MediaType(response.Headers.Get("Content-Type"));
  bool html = type == "text/html" || type == "application/xhtml+xml";
  if (!html && type != "text/plain") {
    return base::Error(
        fmt::format("page type {} is not supported; the page reader supports HTML and plain text", type));
  }
  BASE_ASSIGN(std::string body, readBody(response));
  response.Close();

  Page page;
  page.URL = current.String();
  page.Read = true;
  if (html) {
    Readable r = readableHTML(body, current);
    page.Title = std::move(r.Title);
    page.Excerpt = std::move(r.Text);
    page.Links = std::move(r.Links);
  } else {
    page.Title = current.Hostname();
    page.Excerpt = Clip(body, kMaxPageTextRunes);
  }
  if (base::strings::TrimSpace(page.Excerpt).empty()) {
    return base::Error("page contains no readable text; it may require JavaScript or a login");
  }
  return page;
}

}  // namespace murlo::web
