// The web client of the model's tools: searches through a SearXNG service the user runs or
// points to, and reads public web pages. One Client serves one search address; it holds no
// state that changes after New, so several replies may use it at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"
#include "internal/domain/conversation.h"
#include "internal/inference/chat.h"
#include "internal/inference/web_loop.h"
#include "internal/web/address.h"
#include "internal/web/html.h"

namespace murlo::web {

// The option part of a web_search call's arguments.
struct SearchOptions {
  std::string Category;   // "", "general" or "news"
  std::string TimeRange;  // "", "day", "week", "month" or "year"

  bool operator==(const SearchOptions&) const = default;
  static const base::json::Table<SearchOptions>& JSONFields();
};

// A read page: a source that was read, with the first links it offers.
struct Page : domain::WebSource {
  std::vector<Link> Links;

  bool operator==(const Page&) const = default;
  static const base::json::Table<Page>& JSONFields();
};

// How the page client finds and vets the addresses it connects to. Tests map named hosts to
// loopback with these; the program uses the defaults.
struct ClientOptions {
  LookupHostFunc LookupHost;                      // the system resolver when empty
  std::function<bool(const IP&)> AllowAddress;    // publicIP when empty
};

class Client {
 public:
  Client(std::string endpoint, const ClientOptions& options);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& endpoint() const { return endpoint_; }

  // At most 8 results for the query in the category ("" meaning general) and time range.
  base::Result<std::vector<domain::WebSource>> SearchWithOptions(const base::Context& ctx, std::string_view query,
                                                                 std::string_view category,
                                                                 std::string_view time_range) const;
  base::Result<std::vector<domain::WebSource>> Search(const base::Context& ctx, std::string_view query) const;

  // Reads one public page (HTML or plain text, at most 2 MiB).
  base::Result<Page> Fetch(const base::Context& ctx, std::string_view address) const;

  // Runs one call of web_search or web_fetch with its argument JSON.
  base::Result<inference::ToolOutput> Execute(const base::Context& ctx, std::string_view name,
                                              std::string_view arguments) const;

 private:
  std::string endpoint_;
  // For the search service: the environment's proxy settings apply.
  std::unique_ptr<base::http::Client> SearchClient;
  // For web pages: no proxy, no redirect followed by the client itself (Fetch vets each),
  // and connections only to the vetted addresses of a host.
  std::unique_ptr<base::http::Client> PageClient;
};

// The search address the user entered, normalised to end in "/search"; fails with "enter a
// SearXNG HTTP or HTTPS address without credentials or query parameters".
base::Result<std::string> SearchEndpoint(std::string_view address);

base::Result<std::shared_ptr<Client>> New(std::string_view address, const ClientOptions& options = {});

// A response body of at most 2 MiB.
base::Result<std::string> readBody(base::http::Response& response);

// The definitions of web_search and web_fetch offered to the model.
std::vector<inference::ToolDefinition> Tools();

// Decodes a call's argument JSON strictly (unknown keys refused) into `record`.
template <class R>
base::Status decodeArguments(std::string_view arguments, R& record);

// The sources a reply holds with `add` merged in: a source replaces the one with the same
// address unless that one was read and the new one was not; new addresses are appended while
// fewer than 20 are held.
std::vector<domain::WebSource> MergeSources(const std::vector<domain::WebSource>& held,
                                            const std::vector<domain::WebSource>& add);

// ---- implementation details ----

namespace internal {
// The checks around the strict decoding; `decode` decodes the value part.
base::Status decodeArguments(std::string_view arguments,
                             const std::function<base::Status(std::string_view, const base::json::DecodeOptions&)>& decode);
}  // namespace internal

template <class R>
base::Status decodeArguments(std::string_view arguments, R& record) {
  return internal::decodeArguments(arguments, [&record](std::string_view value, const base::json::DecodeOptions& o) {
    return base::json::Unmarshal(value, record, o);
  });
}

}  // namespace murlo::web
