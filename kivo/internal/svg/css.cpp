// Style sheets and the cascade: presentation attributes first, then matching rules by
// specificity and document order, then the style attribute; later declarations win.
#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/strings.h"
#include "kivo/internal/svg/xml.h"

namespace kivo::svg {
namespace {

// Names missing here are dropped from attributes and declarations alike. The array size must equal
// the number of names: a larger one would leave empty entries, and isStyleProperty would then
// accept an empty name.
constexpr std::array<std::string_view, 22> kProperties = {
    "fill",           "fill-opacity",     "fill-rule",         "stroke",       "stroke-width",
    "stroke-opacity", "stroke-linecap",   "stroke-linejoin",   "stroke-miterlimit",
    "stroke-dasharray", "stroke-dashoffset", "opacity",        "color",        "display",
    "visibility",     "paint-order",      "clip-path",         "clip-rule",    "mask",
    "mask-type",      "stop-color",       "stop-opacity",
};

bool cssNameByte(char ch) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative. Accepting
  // them lets UTF-8 names through.
  const auto c = static_cast<unsigned char>(ch);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c >= 0x80;
}

bool wsByte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Calls f on each white-space separated word of s.
template <class F>
void words(std::string_view s, F&& f) {
  // Leading, trailing and repeated white space yields no empty words. The views passed to f point
  // into s.
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && wsByte(s[i])) i++;
    const size_t from = i;
    while (i < s.size() && !wsByte(s[i])) i++;
    if (i > from) f(s.substr(from, i - from));
  }
}

// The index just past the "}" that closes the block opening at text[open], or the end of
// the text when it never closes.
size_t blockEnd(std::string_view text, size_t open) {
  // Nested blocks are counted, so for "{a{b}c}" with open at 0 the result is 7, past the outer
  // brace, and not 5.
  int depth = 0;
  for (size_t i = open; i < text.size(); i++) {
    if (text[i] == '{') depth++;
    else if (text[i] == '}' && --depth == 0) return i + 1;
  }
  return text.size();
}

}  // namespace

bool isStyleProperty(std::string_view name) {
  // Built once, on the first call. The keys are views of string literals, which live as long as
  // the program. Lookup is case-sensitive: parseDecls lowers names first, while cascade passes
  // attribute names as written.
  static const std::unordered_map<std::string_view, bool> set = [] {
    std::unordered_map<std::string_view, bool> m;
    for (std::string_view p : kProperties) m.emplace(p, true);
    return m;
  }();
  return set.count(name) != 0;
}

// Every part the selector names must hold; parts left empty are not tested, so "*" matches any
// element. The order of words in the class attribute does not matter.
bool selector::match(const elem& e) const {
  if (!tag.empty() && tag != e.name) return false;
  if (!id.empty() && e.attrOr("id") != id) return false;
  if (classes.empty()) return true;
  const std::string_view cls = e.attrOr("class");
  for (const std::string& want : classes) {
    bool found = false;
    words(cls, [&](std::string_view w) { found = found || w == want; });
    if (!found) return false;
  }
  return true;
}

std::string stripComments(std::string_view text) {
  std::string out(text);
  for (;;) {
    const size_t open = out.find("/*");
    if (open == std::string::npos) return out;
    const size_t close = out.find("*/", open + 2);
    if (close == std::string::npos) {
      out.resize(open);
      return out;
    }
    out.replace(open, close + 2 - open, " ");
  }
}

// Accepts one compound selector: an optional tag or "*", then any run of classes and ids. The bool
// is false for anything else. The specificity adds 1 for a tag, 100 per class and 10000 per id, so
// "rect.a#b" weighs 10101 and "*" weighs 0.
std::pair<selector, bool> parseSelector(std::string_view text) {
  selector sel;
  const std::string_view t = base::strings::Trim(text, kSpace);
  if (t.empty()) return {sel, false};
  size_t i = 0;
  auto run = [&] {
    const size_t from = i;
    while (i < t.size() && cssNameByte(t[i])) i++;
    return t.substr(from, i - from);
  };
  if (t[0] == '*') {
    i = 1;
  } else if (cssNameByte(t[0])) {
    sel.tag = std::string(run());
    sel.spec = 1;
  }
  while (i < t.size()) {
    const char c = t[i];
    // Spaces inside the selector, ">", "[" and ":" end up here, so combinators, attribute tests
    // and pseudo-classes are refused as a whole instead of matching too much.
    if (c != '.' && c != '#') return {sel, false};
    i++;
    const std::string_view name = run();
    if (name.empty()) return {sel, false};
    if (c == '.') {
      sel.classes.emplace_back(name);
      sel.spec += 100;
    } else {
      sel.id = std::string(name);
      sel.spec += 10000;
    }
  }
  return {sel, true};
}

std::vector<decl> parseDecls(std::string_view text) {
  std::vector<decl> out;
  size_t i = 0;
  // The last declaration needs no semicolon: semi then becomes the text size, and i passes it,
  // which ends the loop.
  while (i <= text.size()) {
    size_t semi = text.find(';', i);
    if (semi == std::string_view::npos) semi = text.size();
    const std::string_view piece = text.substr(i, semi - i);
    // Advanced before the checks below, since each continue relies on it to make progress.
    i = semi + 1;
    const size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = base::strings::ToLowerASCII(base::strings::Trim(piece.substr(0, colon), kSpace));
    std::string_view value = base::strings::Trim(piece.substr(colon + 1), kSpace);
    // "!important" is cut off and gives no extra priority. Lowering ASCII keeps the length, so the
    // index also fits the original value, whose case is preserved: "Red !IMPORTANT" becomes "Red".
    const size_t imp = base::strings::ToLowerASCII(value).find("!important");
    if (imp != std::string::npos) value = base::strings::Trim(value.substr(0, imp), kSpace);
    if (!isStyleProperty(name) || value.empty()) continue;
    out.push_back(decl{std::move(name), std::string(value)});
  }
  return out;
}

std::vector<rule> parseCSS(std::string_view text) {
  std::vector<rule> rules;
  size_t i = 0;
  for (;;) {
    while (i < text.size() && wsByte(text[i])) i++;
    if (i >= text.size()) break;
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("/*")) {
      const size_t close = text.find("*/", i + 2);
      if (close == std::string_view::npos) break;
      i = close + 2;
      continue;
    }
    // The HTML comment marks are skipped by themselves; the rules between them are still read.
    if (rest.starts_with("<!--")) {
      i += 4;
      continue;
    }
    if (rest.starts_with("-->")) {
      i += 3;
      continue;
    }
    // At-rules are passed over: up to the semicolon for one like @import, or the whole block,
    // including any rules nested in it, for one like @media.
    if (rest[0] == '@') {
      const size_t stop = text.find_first_of(";{", i);
      if (stop == std::string_view::npos) break;
      i = text[stop] == ';' ? stop + 1 : blockEnd(text, stop);
      continue;
    }
    const size_t open = text.find('{', i);
    if (open == std::string_view::npos) break;
    const size_t end = blockEnd(text, open);
    const bool closed = end > open + 1 && text[end - 1] == '}';
    // The body excludes its braces. For "a{b}", open is 1 and end is 4, so it starts at 2 with
    // length 3 - 1 - 1 = 1. A block that never closes runs to the end of the text.
    const std::string_view body = text.substr(open + 1, (closed ? end - 1 : end) - open - 1);
    // One list of declarations is shared by all selectors of the rule, not copied for each.
    auto decls = std::make_shared<const std::vector<decl>>(parseDecls(stripComments(body)));
    const std::string prelude = stripComments(text.substr(i, open - i));
    size_t p = 0;
    while (p <= prelude.size()) {
      size_t comma = prelude.find(',', p);
      if (comma == std::string::npos) comma = prelude.size();
      // A selector that is refused drops out alone; the others in the comma list still get their
      // rule.
      auto [sel, ok] = parseSelector(std::string_view(prelude).substr(p, comma - p));
      if (ok) rules.push_back(rule{std::move(sel), decls});
      p = comma + 1;
    }
    i = end;
  }
  return rules;
}

// Collects the rules of all style elements before touching any element, so a sheet late in the
// document also applies to what precedes it. The result goes into each element's props in rising
// priority, where the last entry for a name wins.
base::Status cascade(elem& root) {
  std::vector<rule> rules;
  walk(root, [&](elem& e) {
    if (e.name != "style" || rules.size() >= kMaxRules) return;
    const std::string* type = e.attr("type");
    // A missing or empty type counts as CSS.
    if (type && !type->empty() && *type != "text/css") return;
    for (rule& r : parseCSS(e.text)) {
      if (rules.size() >= kMaxRules) break;
      rules.push_back(std::move(r));
    }
  });

  // Each rule sits under exactly one key, so an element tests only the rules that could
  // match it.
  std::unordered_map<std::string_view, std::vector<int>> byID, byClass, byTag;
  std::vector<int> universal;
  // The map keys are views of strings owned by rules, so rules must not grow or be reordered from
  // here on. An id is preferred as key, then the first class, then the tag: "rect.a" is filed
  // under class a.
  for (size_t n = 0; n < rules.size(); n++) {
    const selector& s = rules[n].sel;
    const int num = static_cast<int>(n);
    if (!s.id.empty()) byID[s.id].push_back(num);
    else if (!s.classes.empty()) byClass[s.classes[0]].push_back(num);
    else if (!s.tag.empty()) byTag[s.tag].push_back(num);
    else universal.push_back(num);
  }

  std::vector<int> cand;
  size_t work = 0;  // selector tests and copied declarations so far
  walk(root, [&](elem& e) {
    // Once the budget is passed the remaining elements are skipped, and the error after the walk
    // reports it. Props are then incomplete.
    if (work > kCascadeBudget) return;
    e.props.clear();
    for (const auto& [k, v] : e.attrs) {
      if (isStyleProperty(k)) e.props.push_back(decl{k, std::string(base::strings::Trim(v, kSpace))});
    }
    if (!rules.empty()) {
      cand.clear();
      auto take = [&](const std::vector<int>& list) {
        // Charged before the list is tested, so a list that breaks the budget costs nothing more.
        work += list.size();
        if (work > kCascadeBudget) return;
        for (int n : list) {
          if (rules[static_cast<size_t>(n)].sel.match(e)) cand.push_back(n);
        }
      };
      auto lookup = [&](const std::unordered_map<std::string_view, std::vector<int>>& m, std::string_view key) {
        auto it = m.find(key);
        if (it != m.end()) take(it->second);
      };
      take(universal);
      lookup(byTag, e.name);
      if (const std::string* id = e.attr("id"); id && !id->empty()) lookup(byID, *id);
      if (const std::string* cls = e.attr("class")) words(*cls, [&](std::string_view w) { lookup(byClass, w); });
      // Equal specificity falls back to the rule number, which is document order. That also puts
      // duplicates side by side for the removal below; they arise when an element names the same
      // class twice.
      std::sort(cand.begin(), cand.end(), [&](int a, int b) {
        const int sa = rules[static_cast<size_t>(a)].sel.spec, sb = rules[static_cast<size_t>(b)].sel.spec;
        return sa != sb ? sa < sb : a < b;
      });
      cand.erase(std::unique(cand.begin(), cand.end()), cand.end());
      for (int n : cand) {
        const auto& ds = *rules[static_cast<size_t>(n)].decls;
        work += ds.size();
        if (work > kCascadeBudget) return;
        e.props.insert(e.props.end(), ds.begin(), ds.end());
      }
    }
    // Appended last, so the style attribute beats rules of any specificity.
    if (const std::string* st = e.attr("style")) {
      for (decl& d : parseDecls(*st)) e.props.push_back(std::move(d));
    }
  });
  if (work > kCascadeBudget) return base::Error("svg: style sheets too complex");
  return {};
}

}  // namespace kivo::svg
