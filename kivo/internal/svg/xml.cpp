/*
 * Turns the text of an SVG document into a tree of elements with their declarations resolved. A
 * pull tokenizer moves one position through one buffer and hands out tokens; parseXML asks for
 * them in a loop, tracks the open elements on a stack and gives the root to finishDOM, which
 * checks its name and runs the cascade. Token names and text are views into the caller's input or,
 * after an encoding switch, the tokenizer's own copy, so whatever enters the tree is copied first.
 * The first error ends the parse and no tree is returned.
 */
#include "kivo/internal/svg/xml.h"

#include <cstdint>

#include "base/strings.h"
#include "base/utf8.h"

namespace kivo::svg {

// Linear search, first match wins. The pointer leads into attrs, so adding an attribute may
// invalidate it.
const std::string* elem::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Overwriting in place keeps one entry per key at its first position, so an attribute written
// twice in a tag ends up with its last value.
void elem::set(std::string_view key, std::string value) {
  for (auto& [k, v] : attrs) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  attrs.emplace_back(std::string(key), std::move(value));
}

std::string charsetReader(std::string_view label, std::string_view input) {
  const std::string l = base::strings::ToLowerASCII(label);
  if (l != "cp1252" && l != "latin1" && l != "latin-1" && l != "iso-8859-1" && l != "windows-1252") {
    return std::string(input);
  }
  std::string out;
  out.reserve(input.size());
  // Each byte becomes the code point of the same number, for windows-1252 too: 0x80 gives U+0080,
  // not a table lookup. The cast to unsigned matters where char is signed, as 0xE9 would otherwise
  // be negative.
  for (char c : input) base::utf8::AppendRune(out, static_cast<unsigned char>(c));
  return out;
}

namespace {

// ---- the tokenizer ----

bool xmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool nameStart(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // Bytes from 0x80 up are accepted so that UTF-8 names pass without being decoded; the colon
  // keeps a prefix in the name until local splits it.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
}

bool nameByte(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  return nameStart(ch) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The five predefined entities and character references are resolved; anything else that
// starts with "&" stays as written.
void appendDecoded(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    i = amp + 1;
    const size_t semi = s.find(';', i);
    // A body of more than 12 bytes is not taken for a reference. Only the "&" is written and the
    // scan resumes right after it.
    if (semi == std::string_view::npos || semi - i > 12) {
      out.push_back('&');
      continue;
    }
    const std::string_view ent = s.substr(i, semi - i);
    char32_t r = 0;
    bool ok = true;
    if (ent == "lt") r = '<';
    else if (ent == "gt") r = '>';
    else if (ent == "amp") r = '&';
    else if (ent == "apos") r = '\'';
    else if (ent == "quot") r = '"';
    else if (ent.size() >= 2 && ent[0] == '#') {
      const bool hex = ent[1] == 'x';
      std::string_view digits = ent.substr(hex ? 2 : 1);
      ok = !digits.empty();
      for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else { ok = false; break; }
        r = r * (hex ? 16 : 10) + static_cast<char32_t>(d);
        // Checked after each digit, so r stays far below the 32-bit limit however many digits
        // follow. For "&#x41;" r goes 4, then 4 * 16 + 1 = 65, an "A".
        if (r > 0x10FFFF) { ok = false; break; }
      }
      ok = ok && base::utf8::ValidRune(r) && r != 0;
    } else {
      ok = false;
    }
    // Here i still points just past the "&", so the rejected body is scanned again and may hold a
    // valid reference: "&a&lt;" becomes "&a<".
    if (!ok) {
      out.push_back('&');
      continue;
    }
    base::utf8::AppendRune(out, r);
    i = semi + 1;
  }
}

// parseXML reuses one token for the whole run, so a field means something only for the kinds that
// set it: attrs and selfClosing for Start, text for Text and CData. Text is still encoded, and the
// consumer decides whether to decode it.
struct token {
  enum Kind { Start, End, Text, CData, Eof } kind = Eof;
  std::string_view name;  // qualified name of a start or end tag
  struct attr {
    std::string_view name;  // qualified
    std::string value;      // decoded
  };
  std::vector<attr> attrs;
  std::string_view text;  // raw text or CDATA content
  bool selfClosing = false;
};

// A pull tokenizer in the lenient mode SVG files in the wild need: unknown entities stay
// literal, attribute values may lack quotes or be missing, end-tag names are not checked
// against the open element. Input that ends inside an element or markup is an error.
class tokenizer {
 public:
  explicit tokenizer(std::string_view data) : buf_(data) {}

  // The next token, or an error.
  base::Status next(token& t) {
    // Second half of a self-closing tag: startTag returned the Start and raised depth_, and this
    // call supplies the matching End. Consumers therefore see <g/> exactly as <g></g>.
    if (pendingEnd_) {
      pendingEnd_ = false;
      t.kind = token::End;
      depth_--;
      return {};
    }
    for (;;) {
      if (pos_ >= buf_.size()) {
        // depth_ also counts elements that parseXML drops, so an unclosed one is noticed at any
        // depth. Empty input ends normally here and fails later for want of a root.
        if (depth_ > 0) return fail("unexpected EOF");
        t.kind = token::Eof;
        return {};
      }
      if (buf_[pos_] != '<') {
        size_t lt = buf_.find('<', pos_);
        if (lt == std::string_view::npos) lt = buf_.size();
        t.kind = token::Text;
        t.text = buf_.substr(pos_, lt - pos_);
        pos_ = lt;
        return {};
      }
      const std::string_view rest = buf_.substr(pos_);
      if (rest.starts_with("<?")) {
        BASE_TRY(procInst());
        continue;
      }
      if (rest.starts_with("<!--")) {
        // Starting past the four opening bytes keeps "<!-->" from closing itself with its own
        // dashes.
        const size_t end = buf_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return fail("unexpected EOF");
        pos_ = end + 3;
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        const size_t end = buf_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) return fail("unexpected EOF in CDATA section");
        t.kind = token::CData;
        t.text = buf_.substr(pos_ + 9, end - pos_ - 9);
        pos_ = end + 3;
        return {};
      }
      // Has to follow the comment and CDATA tests, which share this prefix. Read as a directive,
      // "<!-- > -->" would end at its first ">".
      if (rest.starts_with("<!")) {
        BASE_TRY(directive());
        continue;
      }
      if (rest.starts_with("</")) return endTag(t);
      return startTag(t);
    }
  }

 private:
  base::Error error(std::string_view msg) const {
    // The line is counted only when an error is built, so normal reading pays nothing for it.
    size_t line = lines_ + 1;
    for (size_t i = 0; i < pos_ && i < buf_.size(); i++) line += buf_[i] == '\n';
    return base::Error("XML syntax error on line " + std::to_string(line) + ": " + std::string(msg));
  }
  base::Status fail(std::string_view msg) const { return error(msg); }

  void skipSpace() {
    while (pos_ < buf_.size() && xmlSpace(buf_[pos_])) pos_++;
  }

  // Returns an empty view and stays in place when no name starts here; the tag readers turn that
  // into an error.
  std::string_view name() {
    const size_t from = pos_;
    if (pos_ < buf_.size() && nameStart(buf_[pos_])) {
      pos_++;
      while (pos_ < buf_.size() && nameByte(buf_[pos_])) pos_++;
    }
    return buf_.substr(from, pos_ - from);
  }

  // A processing instruction; the XML declaration may switch the rest of the input to
  // another encoding.
  base::Status procInst() {
    pos_ += 2;
    const std::string_view target = name();
    const size_t end = buf_.find("?>", pos_);
    if (end == std::string_view::npos) return fail("unexpected EOF");
    const std::string_view body = buf_.substr(pos_, end - pos_);
    pos_ = end + 2;
    // Only one switch can happen: after it the buffer is already UTF-8 and decoding again would
    // garble it. A malformed or absent encoding below is no error, and the bytes are then read as
    // they are.
    if (target != "xml" || switched_) return {};
    const size_t at = body.find("encoding");
    if (at == std::string_view::npos) return {};
    size_t i = at + 8;
    while (i < body.size() && xmlSpace(body[i])) i++;
    if (i >= body.size() || body[i] != '=') return {};
    i++;
    while (i < body.size() && xmlSpace(body[i])) i++;
    if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) return {};
    const size_t close = body.find(body[i], i + 1);
    if (close == std::string_view::npos) return {};
    const std::string_view enc = body.substr(i + 1, close - i - 1);
    if (enc.empty() || base::strings::ToLowerASCII(enc) == "utf-8") return {};
    // Must run before buf_ is replaced, since error() can count only the newlines of the current
    // buffer.
    for (size_t k = 0; k < pos_; k++) lines_ += buf_[k] == '\n';
    decoded_ = charsetReader(enc, buf_.substr(pos_));
    buf_ = decoded_;
    pos_ = 0;
    switched_ = true;
    return {};
  }

  // <!DOCTYPE ...> and the like, with an internal subset: skipped whole.
  base::Status directive() {
    pos_ += 2;
    // Starts at 1 for the "<" already consumed. With an internal subset such as [ <!ENTITY e "v">
    // ] it goes to 2, back to 1, and reaches 0 at the outer ">". Angle brackets inside quotes are
    // not counted.
    int nest = 1;
    char quote = 0;
    while (pos_ < buf_.size()) {
      const char c = buf_[pos_++];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '<') {
        nest++;
      } else if (c == '>' && --nest == 0) {
        return {};
      }
    }
    return fail("unexpected EOF");
  }

  base::Status endTag(token& t) {
    pos_ += 2;
    t.kind = token::End;
    t.name = name();
    if (t.name.empty()) return fail("expected element name after </");
    skipSpace();
    if (pos_ >= buf_.size()) return fail("unexpected EOF");
    if (buf_[pos_] != '>') return fail("invalid characters between </" + std::string(t.name) + " and >");
    pos_++;
    // Stops the unsigned depth_ from wrapping below zero and rejects an end tag that comes before
    // the root.
    if (depth_ == 0) return fail("unexpected end element </" + std::string(t.name) + ">");
    depth_--;
    return {};
  }

  base::Status startTag(token& t) {
    pos_++;
    t.kind = token::Start;
    t.attrs.clear();
    t.selfClosing = false;
    t.name = name();
    if (t.name.empty()) return fail("expected element name after <");
    // Each round either closes the tag or reads one attribute. White space between attributes is
    // optional, so a='1'b='2' gives two.
    for (;;) {
      skipSpace();
      if (pos_ >= buf_.size()) return fail("unexpected EOF");
      const char c = buf_[pos_];
      if (c == '/') {
        pos_++;
        if (pos_ >= buf_.size()) return fail("unexpected EOF");
        if (buf_[pos_] != '>') return fail("expected /> in element");
        pos_++;
        t.selfClosing = true;
        break;
      }
      if (c == '>') {
        pos_++;
        break;
      }
      token::attr a;
      a.name = name();
      if (a.name.empty()) return fail("expected attribute name in element");
      skipSpace();
      if (pos_ < buf_.size() && buf_[pos_] == '=') {
        pos_++;
        skipSpace();
        if (pos_ >= buf_.size()) return fail("unexpected EOF");
        const char q = buf_[pos_];
        if (q == '"' || q == '\'') {
          const size_t close = buf_.find(q, pos_ + 1);
          if (close == std::string_view::npos) return fail("unexpected EOF");
          appendDecoded(a.value, buf_.substr(pos_ + 1, close - pos_ - 1));
          pos_ = close + 1;
        } else {
          // Unquoted: up to white space, ">" or "/>".
          const size_t from = pos_;
          // A slash ends the value only when ">" follows: href=a/b> keeps it, while width=5/>
          // yields "5" and a self-closing tag.
          while (pos_ < buf_.size() && !xmlSpace(buf_[pos_]) && buf_[pos_] != '>' &&
                 !(buf_[pos_] == '/' && pos_ + 1 < buf_.size() && buf_[pos_ + 1] == '>')) {
            pos_++;
          }
          appendDecoded(a.value, buf_.substr(from, pos_ - from));
        }
      } else {
        // An attribute without "=" takes its own name as value, so a bare hidden reads as
        // hidden="hidden".
        a.value = std::string(a.name);
      }
      t.attrs.push_back(std::move(a));
    }
    // Raised for self-closing tags as well, because the pending End lowers it again.
    depth_++;
    if (t.selfClosing) pendingEnd_ = true;
    return {};
  }

  std::string_view buf_;
  // After a switch buf_ is a view of this string, so it has to stay unchanged until the last token
  // is used.
  std::string decoded_;
  size_t pos_ = 0;
  size_t lines_ = 0;  // lines before the current buffer (after an encoding switch)
  size_t depth_ = 0;  // open elements, kept or not
  bool pendingEnd_ = false;
  bool switched_ = false;
};

// Splits a qualified name: (has a prefix, local name).
std::pair<bool, std::string_view> local(std::string_view q) {
  const size_t c = q.find(':');
  // A colon at either end does not make a prefix: ":a" and "a:" come back whole, while
  // "xlink:href" gives "href".
  if (c == std::string_view::npos || c == 0 || c + 1 >= q.size()) return {false, q};
  return {true, q.substr(c + 1)};
}

}  // namespace

base::Result<std::unique_ptr<elem>> parseXML(std::string_view data) {
  tokenizer tz(data);
  std::unique_ptr<elem> root;
  std::vector<elem*> stack;
  stack.reserve(kMaxDepth);
  size_t count = 0, skip = 0;
  token t;
  for (;;) {
    if (auto st = tz.next(t); !st.Ok()) return base::Wrap("svg", st.Err());
    if (t.kind == token::Eof) break;
    if (t.kind == token::Start) {
      // skip is the number of open dropped elements. It rises and falls with their tags and is
      // back at 0 when the first dropped one closes, so later siblings are kept again. Testing
      // this before the count keeps dropped elements out of the element limit.
      if (skip > 0 || stack.size() >= kMaxDepth) {
        skip++;
        continue;
      }
      if (++count > kMaxElements) return base::Error("svg: too many elements");
      auto e = std::make_unique<elem>();
      e->name = std::string(local(t.name).second);
      e->attrs.reserve(t.attrs.size());
      for (token::attr& a : t.attrs) {
        // Of the prefixed attributes only href survives, whatever its prefix, and only while no
        // href is stored. A plain href goes through set and so wins in either order.
        auto [ns, key] = local(a.name);
        if (!ns) {
          e->set(key, std::move(a.value));
        } else if (key == "href" && !e->attr("href")) {
          e->attrs.emplace_back("href", std::move(a.value));
        }
      }
      // Taken before the move. Ownership passes to the parent's kids or to root, and the pointer
      // stays valid because growing kids moves the unique_ptr, not the element.
      elem* raw = e.get();
      if (!stack.empty()) {
        raw->parent = stack.back();
        stack.back()->kids.push_back(std::move(e));
      } else {
        root = std::move(e);
      }
      stack.push_back(raw);
    } else if (t.kind == token::End) {
      if (skip > 0) {
        skip--;
        continue;
      }
      if (stack.empty()) continue;
      stack.pop_back();
      if (stack.empty()) break;  // nothing after the root is looked at
    } else if (skip == 0 && !stack.empty() && stack.back()->name == "style") {
      // CDATA is literal and is appended as it stands, while ordinary text is decoded. Text inside
      // a child of style is left out because that child is then on top of the stack.
      if (t.kind == token::CData) stack.back()->text.append(t.text);
      else appendDecoded(stack.back()->text, t.text);
    }
  }
  return finishDOM(std::move(root));
}

base::Result<std::unique_ptr<elem>> finishDOM(std::unique_ptr<elem> root) {
  // root is null when the document had no element. The name has lost its prefix by now, so
  // <svg:svg> is accepted too.
  if (!root || root->name != "svg") return base::Error("svg: no svg element");
  if (base::Status st = cascade(*root); !st.Ok()) return st.Err();
  return root;
}

}  // namespace kivo::svg
