// HTML extraction on gumbo's HTML5 tree. Walks are iterative: a hostile page may nest
// elements deeper than any call stack would take.
#include "internal/web/html.h"

#include <gumbo.h>

#include <unordered_set>

#include "internal/web/address.h"
#include "internal/web/text_util.h"

namespace murlo::web {

const base::json::Table<Link>& Link::JSONFields() {
  static const auto table = base::json::Table<Link>("web.Link")
                                .Field("title", &Link::Title)
                                .Field("url", &Link::URL);
  return table;
}

namespace {

constexpr size_t kMaxLinks = 12;
constexpr size_t kMaxTextRunes = 12000;
constexpr size_t kMaxTitleRunes = 200;
constexpr size_t kMaxLinkTitleRunes = 120;

// Elements whose subtree is never page text.
bool Skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_HEAD:
      return true;
    default:
      return false;
  }
}

bool IsElement(const GumboNode* n) {
  return n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE;
}

bool IsText(const GumboNode* n) {
  return n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE ||
         n->type == GUMBO_NODE_CDATA;
}

const GumboVector* Children(const GumboNode* n) {
  if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
  if (IsElement(n)) return &n->v.element.children;
  return nullptr;
}

// Pushes the children of n so that they pop in document order.
void PushChildren(const GumboNode* n, std::vector<const GumboNode*>& stack) {
  const GumboVector* children = Children(n);
  if (children == nullptr) return;
  for (unsigned i = children->length; i-- > 0;) {
    stack.push_back(static_cast<const GumboNode*>(children->data[i]));
  }
}

std::string NodeText(const GumboNode* node) {
  std::string raw;
  std::vector<const GumboNode*> stack;
  PushChildren(node, stack);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (IsText(n)) {
      raw += n->v.text.text;
    } else {
      PushChildren(n, stack);
    }
  }
  return CollapseSpace(raw);
}

bool Hidden(const GumboNode* n) {
  if (!IsElement(n)) return false;
  const GumboVector* attrs = &n->v.element.attributes;
  if (gumbo_get_attribute(attrs, "hidden") != nullptr) return true;
  const GumboAttribute* aria = gumbo_get_attribute(attrs, "aria-hidden");
  return aria != nullptr && std::string_view(aria->value) == "true";
}

// ---- Nesting limit ----
//
// Gumbo's tree building looks through the stack of open elements for most tags it meets, so
// a page that nests elements thousands deep costs time in proportion to the square of its
// depth: a 2 MB page of "<div>" takes minutes and the read cannot be cancelled meanwhile.
// Browsers cap the depth of the tree they build (512 in Blink) and add deeper elements as
// siblings; here the start tags that would open past that depth are left out, with the end
// tags that close them (each leaving a space), before gumbo sees the page. The text is kept. The depth is estimated
// by a scan of the tags that follows the tokenizer's rules for comments, quoted attribute
// values and raw-text elements, and that does not count elements which cannot form deep
// chains by themselves (void elements, and those whose end tag is usually left out).

constexpr size_t kMaxNesting = 512;

bool IsASCIIAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHTMLSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool Flat(std::string_view name) {
  static const std::unordered_set<std::string_view> kFlat = {
      "area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input",
      "keygen", "link", "meta", "param", "source", "track", "wbr", "p", "li", "dt", "dd", "option",
      "optgroup", "tr", "td", "th", "tbody", "thead", "tfoot", "colgroup", "caption", "rb", "rt", "rtc",
      "rp", "html", "head", "body"};
  return kFlat.count(name) > 0;
}

bool RawText(std::string_view name) {
  return name == "script" || name == "style" || name == "textarea" || name == "title" || name == "xmp";
}

// Finds needle (lower case ASCII) in s from `from`, without regard to case.
size_t FindFold(std::string_view s, std::string_view needle, size_t from) {
  for (size_t i = s.find('<', from); i != std::string_view::npos; i = s.find('<', i + 1)) {
    if (s.size() - i < needle.size()) return std::string_view::npos;
    bool match = true;
    for (size_t k = 0; k < needle.size() && match; ++k) {
      char c = s[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      match = c == needle[k];
    }
    if (match) return i;
  }
  return std::string_view::npos;
}

// The page with the tags past the nesting limit left out; `storage` holds the copy when one
// is needed.
std::string_view LimitNesting(std::string_view html, std::string& storage) {
  const size_t n = html.size();
  size_t depth = 0;
  size_t skipped = 0;
  size_t copied = 0;  // html[0, copied) is in storage (when a copy was started)
  bool copying = false;
  auto drop = [&](size_t begin, size_t end) {
    if (!copying) {
      storage.clear();
      storage.reserve(n);
      copying = true;
    }
    storage.append(html.substr(copied, begin - copied));
    // A space in its place keeps the texts on either side apart, as separate text nodes are.
    storage.push_back(' ');
    copied = end;
  };
  std::string name;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string_view::npos) {
    size_t start = i;
    std::string_view rest = html.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      if (rest.substr(0, 5) == "<!-->") {
        i += 5;
      } else if (rest.substr(0, 6) == "<!--->") {
        i += 6;
      } else {
        size_t a = html.find("-->", i + 4), b = html.find("--!>", i + 4);
        size_t e = std::min(a, b);
        i = e == std::string_view::npos ? n : e + (e == a ? 3 : 4);
      }
      continue;
    }
    if (rest.size() > 1 && (rest[1] == '!' || rest[1] == '?')) {
      size_t e = html.find('>', i);
      i = e == std::string_view::npos ? n : e + 1;
      continue;
    }
    bool end_tag = rest.size() > 1 && rest[1] == '/';
    size_t j = i + (end_tag ? 2 : 1);
    if (j >= n || !IsASCIIAlpha(html[j])) {
      ++i;
      continue;
    }
    name.clear();
    while (j < n && !IsHTMLSpace(html[j]) && html[j] != '>' && html[j] != '/') {
      char c = html[j++];
      name.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    // The end of the tag: quotes matter only around an attribute's value.
    size_t k = j;
    while (k < n && html[k] != '>') {
      if (html[k] != '=') {
        ++k;
        continue;
      }
      ++k;
      while (k < n && IsHTMLSpace(html[k])) ++k;
      if (k < n && (html[k] == '"' || html[k] == '\'')) {
        size_t close = html.find(html[k], k + 1);
        k = close == std::string_view::npos ? n : close + 1;
      }
    }
    bool self_closing = k < n && k > j && html[k - 1] == '/';
    size_t tag_end = k < n ? k + 1 : n;
    i = tag_end;
    if (end_tag) {
      if (Flat(name) || RawText(name)) continue;
      if (skipped > 0) {
        drop(start, tag_end);
        --skipped;
      } else if (depth > 0) {
        --depth;
      }
      continue;
    }
    if (RawText(name)) {
      size_t close = FindFold(html, "</" + name, tag_end);
      i = close == std::string_view::npos ? n : close;
      continue;
    }
    if (name == "plaintext") break;
    if (Flat(name) || self_closing) continue;
    if (depth >= kMaxNesting) {
      drop(start, tag_end);
      ++skipped;
    } else {
      ++depth;
    }
  }
  if (!copying) return html;
  storage.append(html.substr(copied));
  return storage;
}

class Document {
 public:
  explicit Document(std::string_view page) {
    std::string_view html = LimitNesting(page, limited_);
    // Parse errors are of no use here, and gumbo keeps a copy of the open-element stack
    // with each one: on a deeply nested page that alone takes gigabytes.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    output_ = gumbo_parse_with_options(&options, html.data(), html.size());
  }
  ~Document() {
    if (output_ != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output_);
  }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  const GumboNode* root() const { return output_ == nullptr ? nullptr : output_->document; }

 private:
  std::string limited_;  // the page after LimitNesting, when it had to change it
  GumboOutput* output_ = nullptr;
};

}  // namespace

Readable readableHTML(std::string_view page, const base::url::URL& page_url) {
  Readable out;
  Document doc(page);
  if (doc.root() == nullptr) return out;

  // The title (the last title element wins) and the content root.
  const GumboNode* content = nullptr;
  std::vector<const GumboNode*> stack;
  stack.push_back(doc.root());
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (IsElement(n)) {
      GumboTag tag = n->v.element.tag;
      if (tag == GUMBO_TAG_TITLE) out.Title = NodeText(n);
      if (content == nullptr && (tag == GUMBO_TAG_ARTICLE || tag == GUMBO_TAG_MAIN)) content = n;
    }
    PushChildren(n, stack);
  }
  if (content == nullptr) content = doc.root();

  std::string text;
  std::unordered_set<std::string> seen;
  stack.push_back(content);
  while (!stack.empty()) {
    const GumboNode* n = stack.back();
    stack.pop_back();
    if (IsElement(n) && Skipped(n->v.element.tag)) continue;
    if (Hidden(n)) continue;
    if (IsText(n)) {
      text += n->v.text.text;
      text.push_back(' ');
      continue;
    }
    if (IsElement(n) && n->v.element.tag == GUMBO_TAG_A && out.Links.size() < kMaxLinks) {
      const GumboAttribute* href = gumbo_get_attribute(&n->v.element.attributes, "href");
      if (href != nullptr) {
        if (auto ref = base::url::Parse(href->value); ref.Ok()) {
          base::url::URL target = page_url.ResolveReference(*ref);
          target.Fragment.clear();
          target.RawFragment.clear();
          if (validatePageURL(&target).Ok()) {
            std::string normal = target.String();
            if (seen.insert(normal).second) {
              out.Links.push_back(Link{Clip(NodeText(n), kMaxLinkTitleRunes), std::move(normal)});
            }
          }
        }
      }
    }
    PushChildren(n, stack);
  }

  if (out.Title.empty()) out.Title = page_url.Hostname();
  out.Title = Clip(out.Title, kMaxTitleRunes);
  out.Text = Clip(CollapseSpace(text), kMaxTextRunes);
  return out;
}

std::string cleanSnippet(std::string_view text) {
  Document doc(text);
  if (doc.root() == nullptr) return CollapseSpace(text);
  return NodeText(doc.root());
}

}  // namespace murlo::web
