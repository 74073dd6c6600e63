// Extended autolinks: bare "www." addresses and http, https and ftp URLs found while scanning,
// and e-mail addresses split out of the finished tree's text.
#include <cstring>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"
#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {
namespace {

// Looks only at the first rune of s. Text that is not valid UTF-8, whitespace and punctuation are
// refused, so an empty view or a stray byte ends a host.
bool isHostChar(std::string_view s) {
  if (s.empty()) return false;
  base::utf8::Decoded d = base::utf8::DecodeRune(s);
  if (d.rune == base::utf8::kRuneError && d.size <= 1) return false;
  if (isUnicodeSpace(d.rune)) return false;
  if (d.rune < 0x80) return !isEscapable(static_cast<unsigned char>(d.rune));
  return !base::unicode::IsPunct(d.rune);
}

// The length of the domain at the start of D, 0 when it is not acceptable.
int64_t checkDomain(std::string_view D, bool allowShort) {
  const int64_t n = static_cast<int64_t>(D.size());
  int dots = 0, uscoreCur = 0, uscorePrev = 0;
  int64_t k = 1;
  for (; k < n - 1; ++k) {
    // A backslash is passed over and the byte after it is judged in its place; the bound keeps
    // that byte within the scanned range.
    if (D[static_cast<size_t>(k)] == '\\' && k < n - 2) ++k;
    const char c = D[static_cast<size_t>(k)];
    if (c == '_') {
      ++uscoreCur;
    } else if (c == '.') {
      uscorePrev = uscoreCur;
      uscoreCur = 0;
      ++dots;
    } else if (c != '-' && !isHostChar(D.substr(static_cast<size_t>(k)))) {
      break;
    }
  }
  if ((uscorePrev > 0 || uscoreCur > 0) && dots <= 10) return 0;
  if (!allowShort && dots == 0) return 0;
  return k;
}

// Trims trailing punctuation that is not part of the link; the new length, 0 for nothing left.
int64_t autolinkDelim(std::string_view D, int64_t E) {
  // Parentheses are counted up to E or the first "<", which also cuts the link. A closing one at
  // the end is dropped only while it has no partner: "a(b))." loses the dot and one parenthesis
  // and gives 4, for "a(b)".
  int64_t opening = 0, closing = 0;
  for (int64_t i = 0; i < E; ++i) {
    const char c = D[static_cast<size_t>(i)];
    if (c == '<') {
      E = i;
      break;
    }
    if (c == '(') ++opening;
    if (c == ')') ++closing;
  }
  while (E > 0) {
    const char c = D[static_cast<size_t>(E - 1)];
    if (c == ')') {
      if (closing <= opening) break;
      --E;
      --closing;
    } else if (std::strchr("?!.,:*_~'\"", c) != nullptr && c != 0) {
      // strchr also finds the zero that ends its list, hence the extra test: a NUL byte is not
      // trimmed.
      --E;
    } else if (c == ';') {
      // A trailing "&letters;" goes as a whole, so "x&amp;" is cut to 1. With no letters between,
      // or with digits as in "&#39;", only the semicolon goes.
      int64_t j = E - 2;
      while (j >= 0 && isLetter(static_cast<unsigned char>(D[static_cast<size_t>(j)]))) --j;
      if (j < E - 2 && j >= 0 && D[static_cast<size_t>(j)] == '&') {
        E = j;
      } else {
        --E;
      }
    } else {
      break;
    }
  }
  return E;
}

bool isWhitespaceByte(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

// A half-open range in the view that was searched. mailto is false when the address already
// carries its own "mailto:" or "xmpp:", so the caller must not add a scheme.
struct emailHit {
  size_t start = 0, end = 0;
  bool mailto = true;
};

bool emailRewindByte(unsigned char c) { return isAlnumASCII(c) || c == '.' || c == '+' || c == '-' || c == '_'; }

// Finds the first e-mail address in x; adds the bytes it reads to *reads.
bool findEmail(std::string_view x, emailHit* hit, uint64_t* reads) {
  // The rewind over a local part never goes back past a. It moves forward after each failed try,
  // which keeps text from being rewound again and again.
  size_t a = 0;
  for (;;) {
    size_t atSign = x.find('@', a);
    *reads += (atSign == std::string_view::npos ? x.size() : atSign) - a;
    if (atSign == std::string_view::npos) return false;
    bool mailto = true, xmpp = false;
    for (;;) {
      // Rewind over the local part, and through a "mailto:" or "xmpp:" prefix.
      size_t r = atSign;
      while (r > a) {
        const unsigned char c = static_cast<unsigned char>(x[r - 1]);
        if (emailRewindByte(c)) {
          --r;
          continue;
        }
        if (c == ':') {
          bool proto = false;
          for (std::string_view p : {std::string_view("mailto:"), std::string_view("xmpp:")}) {
            // The prefix counts only at the start of x or after a byte that is not alphanumeric,
            // so "xmailto:" is no prefix.
            if (r >= p.size() && x.substr(r - p.size(), p.size()) == p &&
                (r == p.size() || !isAlnumASCII(static_cast<unsigned char>(x[r - p.size() - 1])))) {
              mailto = false;
              if (p == "xmpp:") xmpp = true;
              proto = true;
              break;
            }
          }
          if (proto) {
            --r;
            continue;
          }
        }
        break;
      }
      *reads += atSign - r;
      if (r == atSign) {
        a = atSign + 1;
        break;
      }
      size_t j = atSign + 1;
      int dots = 0;
      bool restart = false;
      while (j < x.size()) {
        const unsigned char c = static_cast<unsigned char>(x[j]);
        if (isAlnumASCII(c) || c == '-' || c == '_') {
          ++j;
        } else if (c == '.' && j + 1 < x.size() && isAlnumASCII(static_cast<unsigned char>(x[j + 1]))) {
          // A dot joins the domain only when a letter or digit follows, which leaves the full stop
          // of a sentence outside.
          ++dots;
          ++j;
        } else if (c == '/' && xmpp) {
          ++j;
        } else if (c == '@') {
          a = atSign + 1;
          atSign = j;
          restart = true;
          break;
        } else {
          break;
        }
      }
      *reads += j - atSign;
      if (restart) continue;
      const int64_t J = static_cast<int64_t>(j - atSign);
      const unsigned char lastByte = static_cast<unsigned char>(x[j - 1]);
      if (J < 2 || dots == 0 || !(isLetter(lastByte) || lastByte == '.')) {
        a = j;
        break;
      }
      *reads += static_cast<uint64_t>(J);
      const int64_t J2 = autolinkDelim(x.substr(atSign), J);
      if (J2 == 0) {
        a = atSign + 1;
        break;
      }
      hit->start = r;
      hit->end = atSign + static_cast<size_t>(J2);
      hit->mailto = mailto;
      return true;
    }
  }
}

}  // namespace

void inlineParser::addAutolink(int64_t start, int64_t end, std::string dest) {
  const int32_t link = newNode(InlineLink, start, end);
  nodes[static_cast<size_t>(link)].autoLink = true;
  setLink(link, std::move(dest));
  const int32_t t = newNode(InlineText, start, end);
  nodes[static_cast<size_t>(t)].te = end;
  appendChild(link, t);
  appendChild(0, link);
}

bool inlineParser::wwwLink() {
  if (lastB >= 0) return false;
  const int64_t p = pos;
  if (s.compare(static_cast<size_t>(p), 4, "www.") != 0) return false;
  // An address may begin the text or follow whitespace or one of these delimiters; inside a word
  // such as "xwww." it is left as text.
  if (p > 0) {
    const unsigned char b = static_cast<unsigned char>(s[static_cast<size_t>(p - 1)]);
    if (!(b == '*' || b == '_' || b == '~' || b == '(' || isWhitespaceByte(b))) return false;
  }
  const std::string_view D = s.substr(static_cast<size_t>(p));
  int64_t E = checkDomain(D, false);
  if (E == 0) return false;
  const int64_t n = static_cast<int64_t>(D.size());
  while (E < n && !isWhitespaceByte(static_cast<unsigned char>(D[static_cast<size_t>(E)])) && D[static_cast<size_t>(E)] != '<') ++E;
  E = autolinkDelim(D, E);
  if (E == 0) return false;
  addAutolink(p, p + E, "http://" + std::string(D.substr(0, static_cast<size_t>(E))));
  pos = p + E;
  return true;
}

// Runs with pos on the colon, when the scheme has already been added as text. It therefore reads
// the scheme backwards from the last child of node 0 and takes it out of that text.
bool inlineParser::urlLink() {
  if (lastB >= 0) return false;
  const int64_t p = pos;
  const int64_t n = static_cast<int64_t>(s.size());
  if (s.compare(static_cast<size_t>(p), 3, "://") != 0) return false;
  const int32_t lc = nodes[0].last;
  if (lc <= 0) return false;
  inode& t = nodes[static_cast<size_t>(lc)];
  // The text must be an unowned piece of the source ending exactly at p; only then does removing i
  // source bytes remove the same i bytes of text.
  if (t.kind != InlineText || !t.plain || t.end != p || t.owned) return false;
  int64_t i = 0;
  while (p - i - 1 >= t.ts && isLetter(static_cast<unsigned char>(s[static_cast<size_t>(p - i - 1)]))) ++i;
  std::string scheme(s.substr(static_cast<size_t>(p - i), static_cast<size_t>(i)));
  for (char& c : scheme) c = static_cast<char>(c | 0x20);
  if (scheme != "http" && scheme != "https" && scheme != "ftp") return false;
  // checkDomain does not judge the first byte of the host, so it is tested here. A host without
  // dots, such as "localhost", is accepted.
  if (p + 3 >= n || !isHostChar(s.substr(static_cast<size_t>(p + 3)))) return false;
  const int64_t dlen = checkDomain(s.substr(static_cast<size_t>(p + 3)), true);
  if (dlen == 0) return false;
  int64_t E = dlen + 3;
  while (p + E < n && !isWhitespaceByte(static_cast<unsigned char>(s[static_cast<size_t>(p + E)])) &&
         s[static_cast<size_t>(p + E)] != '<') {
    ++E;
  }
  E = autolinkDelim(s.substr(static_cast<size_t>(p)), E);
  if (E == 0) return false;
  inode& tt = nodes[static_cast<size_t>(lc)];
  tt.end -= i;
  tt.te -= i;
  addAutolink(p - i, p + E, std::string(s.substr(static_cast<size_t>(p - i), static_cast<size_t>(E + i))));
  pos = p + E;
  return true;
}

void inlineParser::splitEmails(int32_t x) {
  // Every address of the text is found first, on views of it, and the text is cut at each of
  // them afterwards: cutting off the rest after each address as a text of its own copied it
  // (and compared it with its source), which cost a text of many addresses the square of its
  // length.
  const int32_t first = x;
  // A copy, because the node's own ranges are shortened at the end while the original ones are
  // still needed for the last rest.
  const inode whole = nodes[static_cast<size_t>(x)];
  const std::string_view text = textOf(whole);
  const std::string_view raw = s.substr(static_cast<size_t>(whole.start), static_cast<size_t>(whole.end - whole.start));
  // A rest of the text is its source bytes exactly when the two are as long and lie within the
  // end they have in common.
  size_t same = 0;
  while (same < raw.size() && same < text.size() && raw[raw.size() - 1 - same] == text[text.size() - 1 - same]) ++same;
  autolinkReads += same;
  struct found {
    size_t start = 0, end = 0;  // in the text
    int64_t srcStart = 0, srcEnd = 0;
    bool mailto = true;
  };
  std::vector<found> hits;
  emailHit hit;
  size_t off = 0;
  int64_t srcOff = whole.start;
  while (findEmail(text.substr(off), &hit, &autolinkReads)) {
    const std::string_view rest = text.substr(off);
    const std::string_view rawRest = s.substr(static_cast<size_t>(srcOff), static_cast<size_t>(whole.end - srcOff));
    const bool plain = rest.size() == rawRest.size() && rest.size() <= same;
    auto toSource = [&](size_t k) {
      const int64_t n = static_cast<int64_t>(k);
      if (plain) return srcOff + std::min<int64_t>(static_cast<int64_t>(rawRest.size()), n);
      autolinkReads += k;
      return srcOff + literalToSourceWalk(rawRest, rest, n);
    };
    found f;
    f.start = off + hit.start;
    f.end = off + hit.end;
    f.srcStart = toSource(hit.start);
    f.srcEnd = toSource(hit.end);
    f.mailto = hit.mailto;
    hits.push_back(f);
    // The next search sees only what follows this address, so its hits count from off, and both
    // offsets must move together.
    off = f.end;
    srcOff = f.srcEnd;
  }
  if (hits.empty()) return;
  // The texts between the addresses, while the text is still whole.
  std::vector<std::string> pieces;
  if (whole.owned) {
    for (size_t k = 0; k < hits.size(); ++k) {
      const size_t to = k + 1 < hits.size() ? hits[k + 1].start : text.size();
      pieces.emplace_back(text.substr(hits[k].end, to - hits[k].end));
      autolinkReads += pieces.back().size();
    }
  }
  for (size_t k = 0; k < hits.size(); ++k) {
    const found& f = hits[k];
    const std::string addr(text.substr(f.start, f.end - f.start));
    const int32_t link = newNode(InlineLink, f.srcStart, f.srcEnd);
    nodes[static_cast<size_t>(link)].autoLink = true;
    setLink(link, f.mailto ? "mailto:" + addr : addr);
    const int32_t child = newNode(InlineText, f.srcStart, f.srcEnd);
    setOwned(child, addr);
    appendChild(link, child);
    const int64_t remEnd = k + 1 < hits.size() ? hits[k + 1].srcStart : whole.end;
    // Each address is followed by a text up to the next one or to the end, even when it is empty.
    // That text is then the node after which the next link is inserted.
    const int32_t rem = newNode(InlineText, f.srcEnd, remEnd);
    if (whole.owned) {
      setOwned(rem, std::move(pieces[k]));
    } else {
      inode& r = nodes[static_cast<size_t>(rem)];
      r.ts = whole.ts + static_cast<int64_t>(f.end);
      r.te = k + 1 < hits.size() ? whole.ts + static_cast<int64_t>(hits[k + 1].start) : whole.te;
    }
    insertAfter(x, link);
    insertAfter(link, rem);
    x = rem;
  }
  // The text itself keeps what comes before the first address.
  inode& t = nodes[static_cast<size_t>(first)];
  t.end = hits[0].srcStart;
  if (whole.owned) {
    // Done last, since the loop above still reads from text. The new string is built before the
    // assignment because text may be a view of the very string being replaced.
    ownedText(first) = std::string(text.substr(0, hits[0].start));
  } else {
    t.te = whole.ts + static_cast<int64_t>(hits[0].start);
  }
}

// Walks below root with an explicit stack, so deep nesting uses no call stack. Links and images
// are not entered, which keeps one link from being put inside another.
void inlineParser::emailLinks(int32_t root) {
  std::vector<int32_t> found;
  stack.clear();
  stack.push_back(root);
  while (!stack.empty()) {
    int32_t parent = stack.back();
    stack.pop_back();
    for (int32_t x = nodes[static_cast<size_t>(parent)].first; x >= 0; x = nodes[static_cast<size_t>(x)].next) {
      const inode& n = nodes[static_cast<size_t>(x)];
      if (n.kind == InlineText) {
        const std::string_view t = textOf(n);
        autolinkReads += t.size();
        if (t.find('@') != std::string_view::npos) found.push_back(x);
      } else if (n.kind != InlineLink && n.kind != InlineImage && n.first >= 0) {
        stack.push_back(x);
      }
    }
  }
  // Splitting waits until the walk is over: it inserts siblings into the lists being walked, and
  // the rests it leaves would be searched again.
  for (int32_t x : found) splitEmails(x);
}

}  // namespace kivo::parser
