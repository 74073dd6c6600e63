/*
 * Resolves a feed address holding "{version}" to the download of one concrete release. ResolveFeed
 * returns other addresses untouched; otherwise it splits the address into repository and tag
 * prefix, pages through the releases API for the first match, and puts that tag into the address.
 * The prefix is decoded for matching and encoded again for the address.
 */
#include "kivo/internal/update/feed.h"

#include <fmt/format.h>

#include "base/url.h"

namespace kivo::update {

using base::Error;
using base::Result;

const Error ErrNoRelease = Error::Sentinel("no release is published");

const base::json::Table<release>& release::JSONFields() {
  static const auto table = base::json::Table<release>("update.release")
                                .Field("tag_name", &release::tag_name)
                                .Field("draft", &release::draft)
                                .Field("prerelease", &release::prerelease);
  return table;
}

namespace {

constexpr std::string_view kPlaceholder = "{version}";
constexpr int kPerPage = 100;
constexpr int kMaxPages = 10;
constexpr size_t kMaxReleasesBody = 64 << 20;

}  // namespace

Result<taggedFeed> parseTaggedFeed(std::string_view feed, const ReleaseHosts& hosts) {
  const Error not_feed(fmt::format("{} is not a feed of GitHub releases", feed));
  // The closing slash keeps a host that merely begins with the same text from matching.
  const std::string site = hosts.Site + "/";
  if (!feed.starts_with(site)) return not_feed;
  std::vector<std::string_view> parts;
  std::string_view rest = feed.substr(site.size());
  // Cuts off at most five segments and keeps the rest whole:
  // "o/a/releases/download/v{version}/update.json" gives o, a, releases, download, v{version} and
  // update.json. Fewer slashes leave fewer than six parts, which is refused below.
  while (parts.size() < 5) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    parts.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  parts.push_back(rest);
  if (parts.size() != 6 || parts[2] != "releases" || parts[3] != "download" || !parts[4].ends_with(kPlaceholder)) {
    return not_feed;
  }
  Result<std::string> prefix = base::url::PathUnescape(parts[4].substr(0, parts[4].size() - kPlaceholder.size()));
  if (!prefix.Ok()) return Error::Wrapping(fmt::format("{}: {}", not_feed.Text(), prefix.Err().Text()), prefix.Err());
  return taggedFeed{fmt::format("{}/{}", parts[0], parts[1]), std::move(*prefix)};
}

Result<std::vector<release>> getReleases(const base::Context& ctx, const FetchFunc& fetch, const std::string& address) {
  BASE_ASSIGN(base::http::Response body, fetch(ctx, address));
  Result<std::string> text = body.ReadAtMost(kMaxReleasesBody);
  // Closed before the result is looked at, so a failed read closes the body too.
  body.Close();
  std::vector<release> releases;
  base::Status decoded = text.Ok() ? base::json::Unmarshal(*text, releases) : base::Status(text.Err());
  if (!decoded.Ok()) return base::Wrap(fmt::format("reading the releases of {}", address), decoded.Err());
  return releases;
}

Result<std::string> latestTagged(const base::Context& ctx, const FetchFunc& fetch, std::string_view repository,
                                 std::string_view prefix, const ReleaseHosts& hosts) {
  for (int page = 1; page <= kMaxPages; ++page) {
    const std::string address =
        fmt::format("{}/repos/{}/releases?per_page={}&page={}", hosts.API, repository, kPerPage, page);
    BASE_ASSIGN(std::vector<release> releases, getReleases(ctx, fetch, address));
    for (const release& r : releases) {
      // The first match in the API's order wins; version numbers are not compared.
      if (!r.draft && !r.prerelease && r.tag_name.starts_with(prefix)) return r.tag_name;
    }
    // A page that is not full is the last, which saves a request for an empty one.
    if (releases.size() < kPerPage) break;
  }
  return Error::Wrapping(fmt::format("{} in {} tagged {}", ErrNoRelease.Text(), repository, prefix), ErrNoRelease);
}

Result<std::string> ResolveFeed(const base::Context& ctx, std::string_view feed, const FetchFunc& fetch,
                                const ReleaseHosts& hosts) {
  if (feed.find(kPlaceholder) == std::string_view::npos) return std::string(feed);
  BASE_ASSIGN(taggedFeed tagged, parseTaggedFeed(feed, hosts));
  BASE_ASSIGN(std::string tag, latestTagged(ctx, fetch, tagged.repository, tagged.prefix, hosts));
  std::string resolved(feed);
  // The slashes on both sides make the whole path segment match. With prefix "app v" and tag "app
  // v2", "/app%20v{version}/" becomes "/app%20v2/".
  const std::string from = "/" + base::url::PathEscape(tagged.prefix) + std::string(kPlaceholder) + "/";
  if (size_t at = resolved.find(from); at != std::string::npos) {
    resolved.replace(at, from.size(), "/" + base::url::PathEscape(tag) + "/");
  }
  return resolved;
}

}  // namespace kivo::update
