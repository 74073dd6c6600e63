// HTML writer and plain text.
//
// The HTML goes to the clipboard and may be pasted into any application, so it carries no
// markup the document's author could inject: raw HTML blocks and inline HTML are written as
// escaped text, and link and image destinations whose scheme is not http, https or mailto
// (relative references have none) are not written as live links.
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/inline.h"
#include "kivo/ui/markdown/parser/scan.h"

namespace kivo::parser {

using namespace std::string_view_literals;

namespace {

// What an inline of the kind with the text adds to the plain text of its list (see PlainText).
void plainTextOf(InlineKind kind, std::string_view text, std::string& out) {
  switch (kind) {
    case InlineText:
    case InlineCode:
    case InlineHTML:
    case InlineMath:
      out += text;
      break;
    case InlineSoftBreak:
    case InlineLineBreak:
      out += ' ';
      break;
    case InlineFootnoteRef:
      out += "[^"sv;
      out += text;
      out += ']';
      break;
    default:
      break;
  }
}

// Whether a destination may become a live href or src: a relative reference, or one with the
// scheme http, https or mailto. Tabs and line breaks inside and control characters and spaces in
// front are ignored the way browsers ignore them when they read a URL.
bool safeDestination(std::string_view dest) {
  // The scheme is read as a browser reads it, without copying the destination: at most the
  // first few bytes matter.
  size_t i = 0;
  while (i < dest.size() && static_cast<unsigned char>(dest[i]) <= 0x20) ++i;
  char scheme[8];
  size_t n = 0;
  for (; i < dest.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(dest[i]);
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (n == 0 && !isLetter(c)) return true;
    if (n > 0 && c == ':') break;
    if (!(isAlnumASCII(c) || c == '+' || c == '-' || c == '.')) return true;
    if (n < sizeof(scheme)) scheme[n] = static_cast<char>(c | 0x20);
    ++n;
  }
  if (i >= dest.size() || n > sizeof(scheme)) return i >= dest.size();
  const std::string_view sc(scheme, n);
  return sc == "http" || sc == "https" || sc == "mailto";
}

}  // namespace

std::string PlainText(const std::vector<Inline>& inlines) {
  std::string out;
  for (const Inline& in : inlines) plainTextOf(in.Kind, in.Text, out);
  return out;
}

class htmlWriter {
 public:
  explicit htmlWriter(Document& d) : doc(d) {}

  std::string write() {
    // The HTML is about as long as the source and a little more; growing the buffer by
    // doubling would copy it several times over.
    out.reserve(doc.Source().size() + doc.Source().size() / 2 + 64);
    blocks(0);
    footnotes();
    return std::move(out);
  }

 private:
  void cr() {
    if (!out.empty() && out.back() != '\n') out += '\n';
  }

  // Whether any of the eight bytes at p is one escapeHTML replaces ("\0", '"', '&', '<', '>').
  static bool anySpecial(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return (zeroByte(x) | zeroByte(x ^ (kOnes * '"')) | zeroByte(x ^ (kOnes * '&')) | zeroByte(x ^ (kOnes * '<')) |
            zeroByte(x ^ (kOnes * '>'))) != 0;
  }

  void escapeHTML(std::string_view t) {
    static constexpr std::array<bool, 256> kSpecial = [] {
      std::array<bool, 256> a{};
      for (unsigned char c : {'\0', '"', '&', '<', '>'}) a[c] = true;
      return a;
    }();
    const size_t n = t.size();
    size_t run = 0, i = 0;
    for (;;) {
      // Eight bytes at a time while none of them needs escaping, then byte by byte up to the
      // one that does.
      while (i + 8 <= n && !anySpecial(t.data() + i)) i += 8;
      while (i < n && !kSpecial[static_cast<unsigned char>(t[i])]) ++i;
      if (i >= n) break;
      std::string_view rep;
      switch (t[i]) {
        case '\0':
          rep = "\xEF\xBF\xBD"sv;
          break;
        case '"':
          rep = "&quot;"sv;
          break;
        case '&':
          rep = "&amp;"sv;
          break;
        case '<':
          rep = "&lt;"sv;
          break;
        case '>':
          rep = "&gt;"sv;
          break;
        default:
          break;
      }
      out.append(t.data() + run, i - run);
      out += rep;
      run = ++i;
    }
    out.append(t.data() + run, n - run);
  }

  void escapeHref(std::string_view t) {
    static const char kHex[] = "0123456789ABCDEF";
    size_t run = 0;
    for (size_t i = 0; i < t.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(t[i]);
      if (kSafeHrefByte[c]) continue;
      // The safe bytes before go out as one piece.
      out.append(t, run, i - run);
      run = i + 1;
      if (c == '&') {
        out += "&amp;"sv;
      } else if (c == '\'') {
        out += "&#x27;"sv;
      } else {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    out.append(t, run, std::string_view::npos);
  }

  int note(std::string_view label) {
    std::string key = NormalizeLabel(label);
    auto it = numbers.find(key);
    if (it != numbers.end()) return it->second;
    noteList.push_back(key);
    int n = static_cast<int>(noteList.size());
    numbers.emplace(std::move(key), n);
    return n;
  }

  bool tight(int i) {
    const Block& b = doc.Block(i);
    if (b.Parent <= 0) return false;
    const Block& item = doc.Block(b.Parent);
    if (item.Kind != Item || item.Parent <= 0) return false;
    const Block& list = doc.Block(item.Parent);
    return list.Kind == List && list.Tight;
  }

  void blocks(int i) {
    const int end = doc.Block(i).Next;
    for (int c = i + 1; c < end && c < doc.Len(); c = doc.Block(c).Next) block(c);
  }

  void block(int i) {
    const Block& b = doc.Block(i);
    switch (b.Kind) {
      case Paragraph:
        if (tight(i)) {
          inlines(i);
        } else {
          cr();
          out += "<p>"sv;
          inlines(i);
          out += "</p>\n"sv;
        }
        break;
      case Heading: {
        const char level = static_cast<char>('0' + b.Level);
        cr();
        out += "<h"sv;
        out += level;
        out += '>';
        inlines(i);
        out += "</h"sv;
        out += level;
        out += ">\n"sv;
        break;
      }
      case ThematicBreak:
        cr();
        out += "<hr />\n"sv;
        break;
      case CodeBlock: {
        cr();
        out += "<pre><code"sv;
        std::string_view lang = b.Language();
        if (!lang.empty()) {
          out += " class=\"language-"sv;
          escapeHTML(lang);
          out += '"';
        }
        out += '>';
        escapeHTML(doc.Lines(i));
        out += "</code></pre>\n"sv;
        break;
      }
      case HTMLBlock:
        cr();
        escapeHTML(doc.Lines(i));
        cr();
        break;
      case Quote:
        cr();
        out += "<blockquote>\n"sv;
        blocks(i);
        cr();
        out += "</blockquote>\n"sv;
        break;
      case List:
        cr();
        if (b.Ordered && b.Number == 1) {
          out += "<ol>\n"sv;
        } else if (b.Ordered) {
          out += "<ol start=\"" + std::to_string(b.Number) + "\">\n";
        } else {
          out += "<ul>\n"sv;
        }
        blocks(i);
        out += b.Ordered ? "</ol>\n"sv : "</ul>\n"sv;
        break;
      case Item:
        cr();
        out += "<li>"sv;
        if (b.Task == TaskUnchecked) out += "<input type=\"checkbox\" disabled=\"\" /> "sv;
        if (b.Task == TaskChecked) out += "<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "sv;
        blocks(i);
        out += "</li>\n"sv;
        break;
      case Table:
        table(i);
        break;
      case MathBlock: {
        cr();
        out += "<div class=\"math display\">"sv;
        std::string lines = doc.Lines(i);
        if (!lines.empty()) lines.pop_back();
        escapeHTML(lines);
        out += "</div>\n"sv;
        break;
      }
      default:
        break;
    }
  }

  void table(int i) {
    const Block& t = doc.Block(i);
    const std::vector<Align>& align = t.Align;
    cr();
    out += "<table>\n"sv;
    bool body = false;
    for (int r = i + 1; r < t.Next && r < doc.Len(); r = doc.Block(r).Next) {
      const bool header = doc.Block(r).Header;
      if (header) {
        out += "<thead>\n"sv;
      } else if (!body) {
        out += "<tbody>\n"sv;
        body = true;
      }
      out += "<tr>\n"sv;
      size_t col = 0;
      const int rowEnd = doc.Block(r).Next;
      for (int c = r + 1; c < rowEnd && c < doc.Len(); c = doc.Block(c).Next) {
        out += header ? "<th"sv : "<td"sv;
        if (col < align.size()) {
          switch (align[col]) {
            case AlignLeft:
              out += " align=\"left\""sv;
              break;
            case AlignCenter:
              out += " align=\"center\""sv;
              break;
            case AlignRight:
              out += " align=\"right\""sv;
              break;
            default:
              break;
          }
        }
        out += '>';
        inlines(c);
        out += header ? "</th>\n"sv : "</td>\n"sv;
        ++col;
      }
      out += "</tr>\n"sv;
      if (header) out += "</thead>\n"sv;
    }
    if (body) out += "</tbody>\n"sv;
    out += "</table>\n"sv;
  }

  // The block's inlines are parsed as Inlines parses them, and written from the parser's tree
  // in place: the document is usually made only to be written, so copying them out into
  // entries and caching those would be work for nothing. The tree is walked in the order of
  // the entries, and containers are closed through a stack, not by recursion, so that deeply
  // nested emphasis cannot exhaust the call stack.
  void inlines(int i) {
    const Kind k = doc.Block(i).Kind;
    if (k != Paragraph && k != Heading && k != TableCell) return;
    inlineParser& p = *doc.inp;
    p.parseTree(doc, i, doc.streaming && i == doc.tail);
    const std::vector<inode>& nodes = p.nodes;
    const size_t base = open.size();  // the stack is shared with the writer's other calls
    int32_t x = nodes[0].first;
    while (x >= 0) {
      const inode& n = nodes[static_cast<size_t>(x)];
      std::string_view close;
      bool container = false;
      switch (n.kind) {
        case InlineText:
          escapeHTML(p.textOf(n));
          break;
        case InlineSoftBreak:
          out += '\n';
          break;
        case InlineLineBreak:
          out += "<br />\n"sv;
          break;
        case InlineCode:
          out += "<code>"sv;
          escapeHTML(p.textOf(n));
          out += "</code>"sv;
          break;
        case InlineEmphasis:
          out += "<em>"sv;
          close = "</em>"sv;
          container = true;
          break;
        case InlineStrong:
          out += "<strong>"sv;
          close = "</strong>"sv;
          container = true;
          break;
        case InlineStrikethrough:
          out += "<del>"sv;
          close = "</del>"sv;
          container = true;
          break;
        case InlineLink: {
          const linkData& l = linkOf(p, n);
          if (safeDestination(l.dest)) {
            out += "<a href=\""sv;
            escapeHref(l.dest);
            out += '"';
            title(l.title);
            out += '>';
            close = "</a>"sv;
          }
          container = true;
          break;
        }
        case InlineImage: {
          const linkData& l = linkOf(p, n);
          std::string alt;
          plainText(p, x, alt);
          if (safeDestination(l.dest)) {
            out += "<img src=\""sv;
            escapeHref(l.dest);
            out += "\" alt=\""sv;
            escapeHTML(alt);
            out += '"';
            title(l.title);
            out += " />"sv;
          } else {
            escapeHTML(alt);
          }
          break;
        }
        case InlineHTML:
          escapeHTML(p.textOf(n));
          break;
        case InlineMath:
          out += n.display ? "<span class=\"math display\">"sv : "<span class=\"math inline\">"sv;
          escapeHTML(p.textOf(n));
          out += "</span>"sv;
          break;
        case InlineFootnoteRef: {
          const std::string num = std::to_string(note(p.textOf(n)));
          out += "<sup class=\"footnote-ref\"><a href=\"#fn-" + num + "\" id=\"fnref-" + num + "\" data-footnote-ref>" + num +
                 "</a></sup>";
          break;
        }
      }
      if (container && n.first >= 0) {
        open.push_back(close);
        x = n.first;
        continue;
      }
      out += close;
      // On to the next sibling, closing the containers that end here.
      while (x >= 0 && nodes[static_cast<size_t>(x)].next < 0) {
        x = nodes[static_cast<size_t>(x)].parent;
        if (x <= 0) {
          x = -1;
          break;
        }
        out += open.back();
        open.pop_back();
      }
      if (x >= 0) x = nodes[static_cast<size_t>(x)].next;
    }
    while (open.size() > base) {
      out += open.back();
      open.pop_back();
    }
  }

  static const linkData& linkOf(const inlineParser& p, const inode& n) {
    static const linkData kNone;
    return n.link >= 0 ? p.links[static_cast<size_t>(n.link)] : kNone;
  }

  // The plain text of the children of node x (see PlainText), in the same order.
  static void plainText(const inlineParser& p, int32_t x, std::string& out) {
    const std::vector<inode>& nodes = p.nodes;
    int32_t y = nodes[static_cast<size_t>(x)].first;
    while (y >= 0) {
      const inode& n = nodes[static_cast<size_t>(y)];
      plainTextOf(n.kind, p.textOf(n), out);
      if (n.first >= 0) {
        y = n.first;
        continue;
      }
      while (y >= 0 && y != x && nodes[static_cast<size_t>(y)].next < 0) y = nodes[static_cast<size_t>(y)].parent;
      y = y == x || y < 0 ? -1 : nodes[static_cast<size_t>(y)].next;
    }
  }

  void title(std::string_view t) {
    if (t.empty()) return;
    out += " title=\""sv;
    escapeHTML(t);
    out += '"';
  }

  void footnotes() {
    if (noteList.empty()) return;
    cr();
    out += "<section class=\"footnotes\" data-footnotes>\n<ol>\n"sv;
    for (size_t k = 0; k < noteList.size(); ++k) {
      const std::string n = std::to_string(k + 1);
      out += "<li id=\"fn-" + n + "\">\n";
      int def = -1;
      if (doc.Footnote(noteList[k], &def)) blocks(def);
      cr();
      out += "<a href=\"#fnref-" + n + "\" class=\"footnote-backref\">\xE2\x86\xA9</a>\n</li>\n";
    }
    out += "</ol>\n</section>\n"sv;
  }

  Document& doc;
  std::string out;
  std::vector<std::string_view> open;  // closing tags of the containers being written
  std::vector<std::string> noteList;
  std::unordered_map<std::string, int> numbers;
};

std::string Document::HTML() {
  htmlWriter w(*this);
  return w.write();
}

}  // namespace kivo::parser
