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

class Document {
 public:
  explicit Document(std::string_view html) {
    GumboOptions options = kGumboDefaultOptions;
    // Parse errors are of no use here, and gumbo keeps a copy of the open-element stack
    // with each one: on a deeply nested page that alone takes gigabytes.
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
  GumboOutput* output_ = nullptr;
};

}  // namespace

Readable readableHTML(std::string_view page, const URL& page_url) {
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
        if (auto ref = ParseURL(href->value); ref.Ok()) {
          URL target = page_url.ResolveReference(*ref);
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
