// Reading an SVG document: a small lenient XML tokenizer, the element tree it builds (with
// limits on element count and nesting), and the cascade of presentation attributes, style
// sheets and style attributes into each element's ordered declaration list. The CSS is a
// small subset: compound selectors of a type, classes and an id; at-rules skipped.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace kivo::svg {

// Elements kept from one document at most; one more fails the parse.
constexpr size_t kMaxElements = 262144;
// Open kept elements at most; deeper elements are dropped with their subtrees.
constexpr size_t kMaxDepth = 256;
// Style-sheet rules kept per document (the first in document order).
constexpr size_t kMaxRules = 4096;
// Cascade work per document at most: selector tests plus declarations copied from rules into
// elements. Many rules that match many elements cost their product; more fails the parse.
constexpr size_t kCascadeBudget = 524288;

struct decl {
  std::string name;
  std::string value;
  bool operator==(const decl&) const = default;
};

struct elem {
  std::string name;  // local name
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<std::unique_ptr<elem>> kids;
  elem* parent = nullptr;
  std::string text;          // character data, kept only for `style` elements
  std::vector<decl> props;   // the cascade, later entries win

  // The attribute's value, or nullptr.
  const std::string* attr(std::string_view key) const;
  std::string_view attrOr(std::string_view key, std::string_view fallback = {}) const {
    const std::string* v = attr(key);
    return v ? std::string_view(*v) : fallback;
  }
  // Stores or overwrites an attribute.
  void set(std::string_view key, std::string value);
};

// Reads and cascades a document. Errors: "svg: too many elements", "svg: no svg element",
// "svg: style sheets too complex",
// and "svg: " followed by the tokenizer's message (the tokenizer's error as the cause).
base::Result<std::unique_ptr<elem>> parseXML(std::string_view data);
// Checks the root and runs the cascade.
base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root);
// The rest of a document whose declaration names an encoding, as UTF-8: the Latin-1 family
// is decoded byte by byte, anything else passes unchanged.
std::string charsetReader(std::string_view label, std::string_view input);

// Calls f on every element in pre-order.
template <class F>
void walk(elem& root, F&& f) {
  f(root);
  for (auto& k : root.kids) walk(*k, f);
}

// ---- CSS ----

// Whether name is one of the 22 style properties that take part in the cascade.
bool isStyleProperty(std::string_view name);

struct selector {
  std::string tag, id;
  std::vector<std::string> classes;
  int spec = 0;  // 1 per tag, 100 per class, 10,000 per id part

  bool match(const elem& e) const;
};

struct rule {
  selector sel;
  std::shared_ptr<const std::vector<decl>> decls;  // shared by the members of a selector list
};

base::Status cascade(elem& root);
std::vector<rule> parseCSS(std::string_view text);
std::string stripComments(std::string_view text);
std::pair<selector, bool> parseSelector(std::string_view text);
std::vector<decl> parseDecls(std::string_view text);

// The white space of attributes and style sheets (ASCII only), as a cutset for
// base::strings::Trim.
inline constexpr std::string_view kSpace = " \t\n\r\f\v";

}  // namespace kivo::svg
