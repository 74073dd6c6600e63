// Reading a web page as a person would skim it: the title, the text of the main content
// without navigation, scripts or hidden parts, and the first links that lead to other
// public pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/url.h"

namespace murlo::web {

// A link found on a read page.
struct Link {
  std::string Title;
  std::string URL;

  bool operator==(const Link&) const = default;
  static const base::json::Table<Link>& JSONFields();
};

struct Readable {
  std::string Title;
  std::string Text;
  std::vector<Link> Links;
};

// The title, readable text and links of an HTML page whose final address is `page_url`.
// The text comes from the first "article" or "main" element (else the whole document),
// without the subtrees of navigation, scripts, forms and the like, nor of hidden elements.
Readable readableHTML(std::string_view page, const base::url::URL& page_url);

// The text of an HTML fragment (a search result's title or snippet), white space collapsed.
std::string cleanSnippet(std::string_view text);

}  // namespace murlo::web
