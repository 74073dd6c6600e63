// HTML writer and plain text.
//
// The HTML goes to the clipboard and may be pasted into any application, so it carries no
// markup the document's author could inject: raw HTML blocks and inline HTML are written as
// escaped text, and link and image destinations whose scheme is not http, https or mailto
// (relative references have none) are not written as live links.
#include <algorithm>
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

// The writer's output: a buffer sized ahead and a cursor into it, so that the many short pieces
// (tags, words) are copied in place without a call each.
class htmlOut {
 public:
  // Room for about n bytes is taken at once; it is opened (and cleared, which std::string
  // insists on) a small piece at a time just ahead of the writing, so that the bytes cleared
  // are still in the cache when they are written.
  void reserve(size_t n) {
    buf.reserve(n);
    p = end = buf.data();
  }
  // Makes room for n more bytes and returns where they go; advance moves past those written.
  [[gnu::always_inline]] char* room(size_t n) {
    if (static_cast<size_t>(end - p) < n) grow(n);
    return p;
  }
  void advance(char* to) { p = to; }
  [[gnu::always_inline]] void put(std::string_view t) {
    room(t.size());
    std::memcpy(p, t.data(), t.size());
    p += t.size();
  }
  [[gnu::always_inline]] void put(char c) {
    room(1);
    *p++ = c;
  }
  bool empty() const { return p == buf.data(); }
  char back() const { return p[-1]; }
  std::string take() {
    buf.resize(static_cast<size_t>(p - buf.data()));
    p = end = nullptr;
    return std::move(buf);
  }

 private:
  [[gnu::noinline]] void grow(size_t n) {
    const size_t used = static_cast<size_t>(p - buf.data());
    constexpr size_t kPiece = 2000;
    buf.resize(used + std::max(n, kPiece));
    p = buf.data() + used;
    end = buf.data() + buf.size();
  }

  std::string buf;
  char* p = nullptr;
  char* end = nullptr;
};

// The closing tag a container written by the inline walk needs.
enum closer : uint8_t { closeNone, closeEm, closeStrong, closeDel, closeLink };

class htmlWriter {
 public:
  explicit htmlWriter(Document& d) : doc(d) {}

  std::string write() {
    // The HTML is longer than the source, by about half in replies full of markup; growing the
    // buffer by doubling would copy it over. Room reserved and not written costs no memory.
    out.reserve(2 * doc.Source().size() + 64);
    blocks(0);
    footnotes();
    return out.take();
  }

 private:
  void cr() {
    if (!out.empty() && out.back() != '\n') out.put('\n');
  }

  // Whether any of the eight bytes at p is one escapeHTML replaces ("\0", '"', '&', '<', '>'):
  // '"' and '&' are the bytes that are 0x22 with bit 2 cleared, '<' and '>' those that are
  // 0x3E with bit 1 set.
  static bool anySpecial(const char* p) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    constexpr uint64_t kOnes = 0x0101010101010101ULL, kHigh = 0x8080808080808080ULL;
    auto zeroByte = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    return (zeroByte(x) | zeroByte((x & (kOnes * 0xFB)) ^ (kOnes * 0x22)) | zeroByte((x | (kOnes * 0x02)) ^ (kOnes * 0x3E))) != 0;
  }

  static bool anySpecialIn(std::string_view t) {
    const size_t n = t.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (anySpecial(t.data() + i)) return true;
    }
    if (n >= 8) return i < n && anySpecial(t.data() + n - 8);
    for (; i < n; ++i) {
      const char c = t[i];
      if (c == '\0' || c == '"' || c == '&' || c == '<' || c == '>') return true;
    }
    return false;
  }

  // Writes t as it is, in words: texts are short, and a call to copy each costs more than
  // the copy.
  void copy(std::string_view t) {
    const size_t n = t.size();
    const char* s = t.data();
    char* o = out.room(n);
    if (n >= 8) {
      for (size_t i = 0; i + 8 <= n; i += 8) std::memcpy(o + i, s + i, 8);
      std::memcpy(o + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(o, s, 4);
      std::memcpy(o + n - 4, s + n - 4, 4);
    } else {
      for (size_t i = 0; i < n; ++i) o[i] = s[i];
    }
    out.advance(o + n);
  }

  // Writes t with "\0", '"', '&', '<' and '>' replaced; eight bytes go over at a time while none
  // of them needs it.
  void escapeHTML(std::string_view t) {
    static constexpr std::array<bool, 256> kSpecial = [] {
      std::array<bool, 256> a{};
      for (unsigned char c : {'\0', '"', '&', '<', '>'}) a[c] = true;
      return a;
    }();
    const size_t n = t.size();
    const char* s = t.data();
    // No replacement is longer than six bytes.
    char* o = out.room(n * 6);
    size_t i = 0;
    for (;;) {
      while (i + 8 <= n && !anySpecial(s + i)) {
        std::memcpy(o, s + i, 8);
        o += 8;
        i += 8;
      }
      if (i == n) break;
      // The last few bytes are read as the eight that end the text, when it has as many:
      // those before them were found plain already.
      if (i + 8 > n && n >= 8 && !anySpecial(s + n - 8)) {
        std::memcpy(o - (i + 8 - n), s + n - 8, 8);
        o += n - i;
        break;
      }
      const size_t stop = std::min(n, i + 8);
      for (; i < stop; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (!kSpecial[c]) {
          *o++ = static_cast<char>(c);
          continue;
        }
        std::string_view rep;
        switch (c) {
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
          default:
            rep = "&gt;"sv;
            break;
        }
        std::memcpy(o, rep.data(), rep.size());
        o += rep.size();
      }
      if (i >= n) break;
    }
    out.advance(o);
  }

  void escapeHref(std::string_view t) {
    static const char kHex[] = "0123456789ABCDEF";
    // No byte takes more than six.
    char* o = out.room(t.size() * 6);
    for (const char ch : t) {
      const unsigned char c = static_cast<unsigned char>(ch);
      if (kSafeHrefByte[c]) {
        *o++ = ch;
      } else if (c == '&') {
        std::memcpy(o, "&amp;", 5);
        o += 5;
      } else if (c == '\'') {
        std::memcpy(o, "&#x27;", 6);
        o += 6;
      } else {
        o[0] = '%';
        o[1] = kHex[c >> 4];
        o[2] = kHex[c & 15];
        o += 3;
      }
    }
    out.advance(o);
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
          out.put("<p>"sv);
          inlines(i);
          out.put("</p>\n"sv);
        }
        break;
      case Heading: {
        const char level = static_cast<char>('0' + b.Level);
        cr();
        out.put("<h"sv);
        out.put(level);
        out.put('>');
        inlines(i);
        out.put("</h"sv);
        out.put(level);
        out.put(">\n"sv);
        break;
      }
      case ThematicBreak:
        cr();
        out.put("<hr />\n"sv);
        break;
      case CodeBlock: {
        cr();
        out.put("<pre><code"sv);
        std::string_view lang = b.Language();
        if (!lang.empty()) {
          out.put(" class=\"language-"sv);
          escapeHTML(lang);
          out.put('"');
        }
        out.put('>');
        escapeHTML(doc.Lines(i));
        out.put("</code></pre>\n"sv);
        break;
      }
      case HTMLBlock:
        cr();
        escapeHTML(doc.Lines(i));
        cr();
        break;
      case Quote:
        cr();
        out.put("<blockquote>\n"sv);
        blocks(i);
        cr();
        out.put("</blockquote>\n"sv);
        break;
      case List:
        cr();
        if (b.Ordered && b.Number == 1) {
          out.put("<ol>\n"sv);
        } else if (b.Ordered) {
          out.put("<ol start=\"" + std::to_string(b.Number) + "\">\n");
        } else {
          out.put("<ul>\n"sv);
        }
        blocks(i);
        out.put(b.Ordered ? "</ol>\n"sv : "</ul>\n"sv);
        break;
      case Item:
        cr();
        out.put("<li>"sv);
        if (b.Task == TaskUnchecked) out.put("<input type=\"checkbox\" disabled=\"\" /> "sv);
        if (b.Task == TaskChecked) out.put("<input type=\"checkbox\" checked=\"\" disabled=\"\" /> "sv);
        blocks(i);
        out.put("</li>\n"sv);
        break;
      case Table:
        table(i);
        break;
      case MathBlock: {
        cr();
        out.put("<div class=\"math display\">"sv);
        std::string lines = doc.Lines(i);
        if (!lines.empty()) lines.pop_back();
        escapeHTML(lines);
        out.put("</div>\n"sv);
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
    out.put("<table>\n"sv);
    bool body = false;
    for (int r = i + 1; r < t.Next && r < doc.Len(); r = doc.Block(r).Next) {
      const bool header = doc.Block(r).Header;
      if (header) {
        out.put("<thead>\n"sv);
      } else if (!body) {
        out.put("<tbody>\n"sv);
        body = true;
      }
      out.put("<tr>\n"sv);
      size_t col = 0;
      const int rowEnd = doc.Block(r).Next;
      for (int c = r + 1; c < rowEnd && c < doc.Len(); c = doc.Block(c).Next) {
        out.put(header ? "<th"sv : "<td"sv);
        if (col < align.size()) {
          switch (align[col]) {
            case AlignLeft:
              out.put(" align=\"left\""sv);
              break;
            case AlignCenter:
              out.put(" align=\"center\""sv);
              break;
            case AlignRight:
              out.put(" align=\"right\""sv);
              break;
            default:
              break;
          }
        }
        out.put('>');
        inlines(c);
        out.put(header ? "</th>\n"sv : "</td>\n"sv);
        ++col;
      }
      out.put("</tr>\n"sv);
      if (header) out.put("</thead>\n"sv);
    }
    if (body) out.put("</tbody>\n"sv);
    out.put("</table>\n"sv);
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
    // Texts that are ranges of the parsed string are copied as they are when the string holds
    // no byte to escape, which one pass over it tells: most blocks hold none.
    const bool plainSource = !anySpecialIn(p.s);
    const std::vector<inode>& nodes = p.nodes;
    const size_t base = open.size();  // the stack is shared with the writer's other calls
    int32_t x = nodes[0].first;
    while (x >= 0) {
      const inode& n = nodes[static_cast<size_t>(x)];
      closer close = closeNone;
      bool container = false;
      switch (n.kind) {
        case InlineText:
          if (plainSource && !n.owned) {
            copy(p.textOf(n));
          } else {
            escapeHTML(p.textOf(n));
          }
          break;
        case InlineSoftBreak:
          out.put('\n');
          break;
        case InlineLineBreak:
          out.put("<br />\n"sv);
          break;
        case InlineCode:
          out.put("<code>"sv);
          escapeHTML(p.textOf(n));
          out.put("</code>"sv);
          break;
        case InlineEmphasis:
          out.put("<em>"sv);
          close = closeEm;
          container = true;
          break;
        case InlineStrong:
          out.put("<strong>"sv);
          close = closeStrong;
          container = true;
          break;
        case InlineStrikethrough:
          out.put("<del>"sv);
          close = closeDel;
          container = true;
          break;
        case InlineLink: {
          const linkData& l = linkOf(p, n);
          if (safeDestination(l.dest)) {
            out.put("<a href=\""sv);
            escapeHref(l.dest);
            out.put('"');
            title(l.title);
            out.put('>');
            close = closeLink;
          }
          container = true;
          break;
        }
        case InlineImage: {
          const linkData& l = linkOf(p, n);
          std::string alt;
          plainText(p, x, alt);
          if (safeDestination(l.dest)) {
            out.put("<img src=\""sv);
            escapeHref(l.dest);
            out.put("\" alt=\""sv);
            escapeHTML(alt);
            out.put('"');
            title(l.title);
            out.put(" />"sv);
          } else {
            escapeHTML(alt);
          }
          break;
        }
        case InlineHTML:
          escapeHTML(p.textOf(n));
          break;
        case InlineMath:
          out.put(n.display ? "<span class=\"math display\">"sv : "<span class=\"math inline\">"sv);
          escapeHTML(p.textOf(n));
          out.put("</span>"sv);
          break;
        case InlineFootnoteRef: {
          const std::string num = std::to_string(note(p.textOf(n)));
          out.put("<sup class=\"footnote-ref\"><a href=\"#fn-" + num + "\" id=\"fnref-" + num + "\" data-footnote-ref>" + num +
                  "</a></sup>");
          break;
        }
      }
      if (container && n.first >= 0) {
        open.push_back(close);
        x = n.first;
        continue;
      }
      closeTag(close);
      // On to the next sibling, closing the containers that end here.
      while (x >= 0 && nodes[static_cast<size_t>(x)].next < 0) {
        x = nodes[static_cast<size_t>(x)].parent;
        if (x <= 0) {
          x = -1;
          break;
        }
        closeTag(open.back());
        open.pop_back();
      }
      if (x >= 0) x = nodes[static_cast<size_t>(x)].next;
    }
    while (open.size() > base) {
      closeTag(open.back());
      open.pop_back();
    }
  }

  void closeTag(closer c) {
    switch (c) {
      case closeEm:
        out.put("</em>"sv);
        break;
      case closeStrong:
        out.put("</strong>"sv);
        break;
      case closeDel:
        out.put("</del>"sv);
        break;
      case closeLink:
        out.put("</a>"sv);
        break;
      default:
        break;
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
    out.put(" title=\""sv);
    escapeHTML(t);
    out.put('"');
  }

  void footnotes() {
    if (noteList.empty()) return;
    cr();
    out.put("<section class=\"footnotes\" data-footnotes>\n<ol>\n"sv);
    for (size_t k = 0; k < noteList.size(); ++k) {
      const std::string n = std::to_string(k + 1);
      out.put("<li id=\"fn-" + n + "\">\n");
      int def = -1;
      if (doc.Footnote(noteList[k], &def)) blocks(def);
      cr();
      out.put("<a href=\"#fnref-" + n + "\" class=\"footnote-backref\">\xE2\x86\xA9</a>\n</li>\n");
    }
    out.put("</ol>\n</section>\n"sv);
  }

  Document& doc;
  htmlOut out;
  std::vector<closer> open;  // closing tags of the containers being written
  std::vector<std::string> noteList;
  std::unordered_map<std::string, int> numbers;
};

std::string Document::HTML() {
  htmlWriter w(*this);
  return w.write();
}

}  // namespace kivo::parser
