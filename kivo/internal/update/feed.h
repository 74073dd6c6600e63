// Release feeds: a feed address that names a download of the GitHub release tagged with a
// prefix and "{version}" resolves to the download of the latest published release whose tag
// has that prefix, found through the releases API.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http.h"
#include "base/json.h"

namespace kivo::update {

// "no release is published"
extern const base::Error ErrNoRelease;

// Fetches an address and returns its body (a 200 response); the caller closes it.
using FetchFunc = std::function<base::Result<base::http::Response>(const base::Context&, const std::string&)>;

// Where release feeds live: the web site whose download addresses feeds name, and the base
// address of its releases API.
struct ReleaseHosts {
  std::string Site = "https://github.com";
  std::string API = "https://api.github.com";
};

struct release {
  std::string tag_name;
  bool draft = false;
  bool prerelease = false;

  static const base::json::Table<release>& JSONFields();
};

// The address to fetch for `feed`: unchanged without "{version}", else with the tag of the
// latest matching release in its place.
base::Result<std::string> ResolveFeed(const base::Context& ctx, std::string_view feed, const FetchFunc& fetch,
                                      const ReleaseHosts& hosts = {});

struct taggedFeed {
  std::string repository;  // owner/name
  std::string prefix;      // decoded
};
base::Result<taggedFeed> parseTaggedFeed(std::string_view feed, const ReleaseHosts& hosts = {});
base::Result<std::string> latestTagged(const base::Context& ctx, const FetchFunc& fetch, std::string_view repository,
                                       std::string_view prefix, const ReleaseHosts& hosts = {});
base::Result<std::vector<release>> getReleases(const base::Context& ctx, const FetchFunc& fetch,
                                               const std::string& address);

}  // namespace kivo::update
