// Streaming heal: the growing last block of a streamed reply usually ends inside some markup. To
// keep the display stable, its content is completed before the inline parse (dangling markers
// dropped, an unfinished link destination, code span, strikethrough, emphasis or display math
// closed, an unfinished bracket hidden), the completed text is parsed, and the flattening clamps
// every offset to the real content.
#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "kivo/ui/markdown/parser/inline.h"

namespace kivo::parser {
namespace {

struct backtickRun {
  size_t start = 0;
  size_t len = 0;
};

// The maximal backtick runs of t, scanned without regard to escapes.
std::vector<backtickRun> runsOf(std::string_view t) {
  std::vector<backtickRun> runs;
  for (size_t i = 0; i < t.size();) {
    if (t[i] != '`') {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < t.size() && t[j] == '`') ++j;
    runs.push_back({i, j - i});
    i = j;
  }
  return runs;
}

// The code spans the walk of openCodeSpan opens, in order: each with the start of the run that
// closes it, or none (npos) for the first run that stays open.
struct codeStep {
  size_t start = 0;
  size_t len = 0;
  size_t closer = std::string_view::npos;
};

std::vector<codeStep> codeWalk(std::string_view t) {
  std::vector<codeStep> steps;
  if (t.find('`') == std::string_view::npos) return steps;
  std::vector<backtickRun> runs = runsOf(t);
  // Next run of the same length, found from the end.
  std::vector<size_t> nextSame(runs.size(), std::string_view::npos);
  {
    size_t longest = 0;
    for (const backtickRun& r : runs) longest = std::max(longest, r.len);
    std::vector<size_t> seen(longest + 1, std::string_view::npos);
    for (size_t i = runs.size(); i-- > 0;) {
      nextSame[i] = seen[runs[i].len];
      seen[runs[i].len] = i;
    }
  }
  size_t r = 0;  // index into runs
  size_t i = 0;  // text position
  while (i < t.size()) {
    char c = t[i];
    if (c == '\\') {
      i += 2;
      continue;
    }
    if (c != '`') {
      ++i;
      continue;
    }
    // The run starting at i may be the tail of a maximal run whose first byte was escaped.
    size_t j = i;
    while (j < t.size() && t[j] == '`') ++j;
    size_t k = j - i;
    while (r < runs.size() && runs[r].start + runs[r].len <= i) ++r;
    size_t closer = std::string_view::npos;
    if (r < runs.size() && runs[r].start == i) {
      size_t nx = nextSame[r];
      if (nx != std::string_view::npos) closer = runs[nx].start;
    } else {
      // The run's first backtick was escaped: look for a later run of exactly k. The walk jumps
      // past whatever this search passes, so the total stays linear.
      for (size_t q = r + 1; q < runs.size(); ++q) {
        if (runs[q].len == k) {
          closer = runs[q].start;
          break;
        }
      }
    }
    steps.push_back({i, k, closer});
    if (closer == std::string_view::npos) break;
    i = closer + k;
  }
  return steps;
}

// The last step of codeWalk, found without keeping the others: each span's closer is the next
// maximal run of its length, and the walk goes on after it, so one pass suffices. closed is
// false when there is no step or the last one stays open (then its start and length).
struct lastStep {
  bool any = false, closed = false;
  size_t start = 0, len = 0;
};

lastStep lastCodeStep(std::string_view t) {
  lastStep last;
  const size_t n = t.size();
  if (n == 0 || std::memchr(t.data(), '`', n) == nullptr) return last;  // most text has no code at all
  size_t i = 0;
  while (i < n) {
    // The walk steps over a backslash and the byte after it, so a backtick is escaped when an
    // odd run of backslashes stands before it. Such a run begins at or after i: the byte before
    // i, if any, is a backtick.
    const void* tick = std::memchr(t.data() + i, '`', n - i);
    if (!tick) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(tick) - t.data());
    size_t r = at;
    while (r > i && t[r - 1] == '\\') --r;
    if ((at - r) % 2 == 1) {
      i = at + 1;
      continue;
    }
    i = at;
    const size_t j = static_cast<size_t>(runEnd(t.data() + i, t.data() + n, '`') - t.data());
    last = {true, false, i, j - i};
    size_t p = j;
    while (p < n) {
      const void* f = std::memchr(t.data() + p, '`', n - p);
      if (!f) {
        p = n;
        break;
      }
      const size_t b = static_cast<size_t>(static_cast<const char*>(f) - t.data());
      const size_t e = static_cast<size_t>(runEnd(t.data() + b, t.data() + n, '`') - t.data());
      if (e - b == last.len) {
        last.closed = true;
        p = e;
        break;
      }
      p = e;
    }
    if (!last.closed) return last;
    i = p;
  }
  return last;
}

// The length of the first backtick run of t that no later run of the same length closes, 0
// when there is none or when that run reaches the end of t; and where it starts.
int64_t openCodeSpan(std::string_view t, size_t* start) {
  const lastStep s = lastCodeStep(t);
  if (!s.any || s.closed || s.start + s.len >= t.size()) return 0;
  *start = s.start;
  return static_cast<int64_t>(s.len);
}

// openCodeSpan of prefixes of one text, answered from one walk of the whole text. A prefix that
// ends just before a backtick run has no run reaching its end, and its walk follows the whole
// text's walk until the first span whose closer lies beyond the prefix.
class prefixCodeSpans {
 public:
  explicit prefixCodeSpans(std::string_view t) : steps_(codeWalk(t)) {}
  int64_t open(size_t r) const {
    auto it = std::lower_bound(steps_.begin(), steps_.end(), r,
                               [](const codeStep& s, size_t v) { return s.closer != std::string_view::npos && s.closer < v; });
    if (it == steps_.end() || it->start >= r) return 0;
    return static_cast<int64_t>(it->len);
  }

 private:
  std::vector<codeStep> steps_;
};

std::string_view trimTrailingMarkers(std::string_view t) {
  std::unique_ptr<prefixCodeSpans> spans;
  for (;;) {
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    if (t.empty()) return t;
    const char x = t.back();
    size_t r = t.size() - 1;
    while (r > 0 && t[r - 1] == x) --r;
    const bool detached = r == 0 || t[r - 1] == ' ' || t[r - 1] == '\t' || t[r - 1] == '\n';
    if (t.ends_with("![")) {
      t.remove_suffix(2);
      continue;
    }
    if (x == '[') {
      t = t.substr(0, r);
      continue;
    }
    if ((x == '*' || x == '_' || x == '~' || x == '$') && detached) {
      t = t.substr(0, r);
      continue;
    }
    if (x == '`') {
      if (!spans) spans = std::make_unique<prefixCodeSpans>(t);
      if (spans->open(r) == static_cast<int64_t>(t.size() - r)) return t;
      t = t.substr(0, r);
      continue;
    }
    if (x == '\\' && (t.size() - r) % 2 == 1) {
      t.remove_suffix(1);
      continue;
    }
    return t;
  }
}

// What closes a destination read to the end of the text without ending: none when it ended.
std::string closeDestination(const healFront::destination& d) {
  if (d.ended) return "";
  if (d.angle) return ">)";
  return std::string(static_cast<size_t>(d.depth) + 1, ')');
}

// The last byte c of [p, p + n), or null: glibc's memrchr reads a vector at a time; the C
// library of the Windows build has none.
const char* lastByte(const char* p, size_t n, char c) {
#if defined(__GLIBC__)
  return static_cast<const char*>(memrchr(p, c, n));
#else
  while (n > 0) {
    if (p[--n] == c) return p + n;
  }
  return nullptr;
#endif
}

// Where the last word of t begins: after its last white space, found with a search for each
// byte a vector at a time (a text with no space is as long as the rest after the seam, which
// an opener kept open holds back).
size_t lastWordAt(std::string_view t) {
  size_t w = 0;
  for (const char space : {' ', '\t', '\n'}) {
    const char* f = lastByte(t.data(), t.size(), space);
    if (f != nullptr) w = std::max(w, static_cast<size_t>(f - t.data()) + 1);
  }
  return w;
}

// Whether t holds the start of an extended autolink's address: "://" after a URL's scheme, or
// "www.".
bool holdsAddress(std::string_view t) {
  return t.find("://") != std::string_view::npos || t.find("www.") != std::string_view::npos;
}

bool wordInside(std::string_view t, int64_t p, int64_t len) {
  if (p <= 0) return false;
  if (!isAlnumASCII(static_cast<unsigned char>(t[static_cast<size_t>(p - 1)]))) return false;
  const int64_t after = p + len;
  return after < static_cast<int64_t>(t.size()) && isAlnumASCII(static_cast<unsigned char>(t[static_cast<size_t>(after)]));
}

}  // namespace

void healFront::destination::read(std::string_view bytes) {
  // Bytes that change the state of a destination begun without "<" and not after a backslash;
  // runs of other bytes are skipped at once.
  static constexpr std::array<bool, 256> kStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view(" \t\n()\\")) t[c] = true;
    return t;
  }();
  const size_t n = bytes.size();
  for (size_t i = 0; i < n && !ended; ++i) {
    if (begun && !angle && !escape) {
      while (i < n && !kStop[static_cast<unsigned char>(bytes[i])]) ++i;
      if (i == n) break;
    }
    const char c = bytes[i];
    if (!begun) {
      begun = true;
      if (c == '<') {
        angle = true;
        continue;
      }
    }
    if (angle) {
      ended = c == '>' || c == '\n';
    } else if (escape) {
      escape = false;
    } else if (c == ' ' || c == '\t' || c == '\n') {
      ended = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      ended = depth == 0;
      --depth;
    } else if (c == '\\') {
      escape = true;
    }
  }
}

void healFront::add(std::string_view piece, int64_t at) {
  // One pass over the piece: the seam moves on every few appends.
  static constexpr std::array<bool, 256> kStop = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("[]`~")) t[c] = true;
    return t;
  }();
  bool br = bracket, od = odd, td = tildes;
  size_t last = std::string_view::npos;
  const size_t n = piece.size();
  const unsigned char* u = reinterpret_cast<const unsigned char*>(piece.data());
  for (size_t k = 0; k < n; ++k) {
    // Most bytes are none of these: they are passed four at a time.
    while (k + 4 <= n && !(kStop[u[k]] | kStop[u[k + 1]] | kStop[u[k + 2]] | kStop[u[k + 3]])) k += 4;
    if (k == n) break;
    const char c = piece[k];
    if (!kStop[static_cast<unsigned char>(c)]) continue;
    if (c == '[') {
      br = true;
    } else if (c == '`') {
      // A run of backticks at once: only its length's parity counts.
      const size_t e = static_cast<size_t>(runEnd(piece.data() + k + 1, piece.data() + n, '`') - piece.data());
      od = od != ((e - k) % 2 == 1);
      k = e - 1;
    } else if (c == ']') {
      if (k + 1 < n && piece[k + 1] == '(') {
        link = at + static_cast<int64_t>(k);
        linkBracket = br;
        linkOdd = od;
        last = k;
      }
    } else if (k + 1 < n && piece[k + 1] == '~') {
      td = true;
    }
  }
  if (last != std::string_view::npos) {
    dest = destination{};
    dest.read(piece.substr(last + 2));
  } else if (link >= 0) {
    dest.read(piece);
  }
  bracket = br;
  odd = od;
  tildes = td;
}

// The pieces simplePiece takes hold "[" only as the opener of a link "[text](dest)", whose
// destination of URL bytes ends at its ")"; "~" only in runs of two that open or close
// strikethrough; and backticks only in code spans, closed by a run as long as the one that
// opened them with none in between, so that each adds an even number of them. What add
// gathers from such a piece is therefore known from its last "](" and whether it holds "~~":
// a "[" before that "](" (its own), the parity of backticks unchanged there and after, and the
// destination read from after it, as add reads it.
void healFront::addClosed(std::string_view piece, int64_t at, const closed& c) {
  if (c.link >= 0) {
    bracket = true;
    link = at + c.link;
    linkBracket = true;
    linkOdd = odd;
    dest = destination{};
    dest.read(piece.substr(static_cast<size_t>(c.link) + 2));
  } else if (link >= 0) {
    dest.read(piece);
  }
  tildes = tildes || c.tildes;
}

std::string healFront::pending() const {
  if (link < 0 || !linkBracket || linkOdd) return "";
  return closeDestination(dest);
}

void inlineParser::runOpenKept(std::string_view S, bool take) {
  const size_t n = kept.text.size();
  keptRead = 0;
  if (healAnew || !kept.valid || S.size() < n || std::memcmp(S.data(), kept.text.data(), n) != 0) {
    runOpen(S);
    return;
  }
  keptRead = n;
  s = S;
  pos = static_cast<int64_t>(n);
  if (take) {
    nodes.swap(kept.nodes);
    strs.swap(kept.strs);
    dl.swap(kept.dl);
    br.swap(kept.br);
    kept.valid = false;
  } else {
    nodes = kept.nodes;
    strs = kept.strs;
    dl = kept.dl;
    br = kept.br;
  }
  linkCount = 0;
  for (const linkData& l : kept.links) {
    if (linkCount == links.size()) links.emplace_back();
    links[linkCount++] = l;
  }
  lastB = -1;
  linkBarrier = kept.linkBarrier;
  // The openers go back on the delimiter list as they stood when the emphasis before them was
  // matched (as the heal puts them back to read its closers after them).
  last = -1;
  restoreOpeners(kept.leftover, kept.leftoverAt);
  leftover.clear();
  leftoverAt.clear();
  unsettled = false;
  // The scans' memos looked no further than the text kept.
  forgetScans();
  readOn();
}

// The text before `from` is known through f, so only the text after it is read; and of that,
// only what follows the text kept, when t goes on with it there, as the rest after the seam
// does while an opener holds the seam back. The front's add reads the two parts as it reads
// them at once when the first ends in no byte whose meaning the next byte decides ("]" before
// "(", "~" before "~").
std::string inlineParser::pendingLink(std::string_view t, size_t from, const healFront& f) {
  const std::string_view after = t.substr(from);
  const size_t n = kept.text.size();
  if (healAnew || !kept.valid || n == 0 || after.size() < n || kept.text.back() == ']' || kept.text.back() == '~' ||
      std::memcmp(after.data(), kept.text.data(), n) != 0) {
    healFront g = f;
    g.add(after, static_cast<int64_t>(from));
    return g.pending();
  }
  if (kept.frontAt != static_cast<int64_t>(from) || !(kept.base == f)) {
    kept.base = f;
    kept.front = f;
    kept.front.add(kept.text, static_cast<int64_t>(from));
    kept.frontAt = static_cast<int64_t>(from);
  }
  healFront g = kept.front;
  g.add(after.substr(n), static_cast<int64_t>(from + n));
  return g.pending();
}

// A text that goes on with the text kept is read on from there (and the three bytes before,
// where an address's start may cross into it): the text kept holds no autolink (keepRun keeps
// none), and an address's start in it that made none then makes none with any text after it,
// since the bytes that decided so are in it.
bool inlineParser::addressInLastWord(std::string_view t) {
  const size_t n = kept.text.size();
  if (healAnew || !kept.valid || t.size() < n || std::memcmp(t.data(), kept.text.data(), n) != 0) {
    return holdsAddress(t.substr(lastWordAt(t)));
  }
  const size_t w = n + lastWordAt(t.substr(n));
  return holdsAddress(t.substr(w > n ? w : n >= 3 ? n - 3 : 0));
}

bool inlineParser::keepRun() {
  // The heal's front over the text kept goes on over what this run read after it.
  const bool front = kept.frontAt >= 0 && keptRead > 0 && keptRead == kept.text.size() && kept.text.back() != ']' &&
                     kept.text.back() != '~';
  kept.valid = false;
  if (healAnew || unsettled || lastB >= 0 || openMath >= 0 || !labels.empty() || leftover.empty()) return false;
  for (const inode& x : nodes) {
    if (x.autoLink) return false;
  }
  if (!codeSpansClosed(s)) return false;
  if (front) {
    kept.front.add(s.substr(keptRead), kept.frontAt + static_cast<int64_t>(keptRead));
  } else {
    kept.frontAt = -1;
  }
  if (keptRead > 0 && keptRead == kept.text.size()) {
    kept.text.append(s.substr(keptRead));
  } else {
    kept.text.assign(s);
  }
  kept.nodes.swap(nodes);
  kept.strs.swap(strs);
  kept.links.assign(links.begin(), links.begin() + static_cast<std::ptrdiff_t>(linkCount));
  kept.dl.swap(dl);
  kept.leftover.swap(leftover);
  kept.leftoverAt.swap(leftoverAt);
  kept.br.swap(br);
  kept.linkBarrier = linkBarrier;
  kept.valid = true;
  return true;
}

bool codeSpansClosed(std::string_view t) {
  const lastStep s = lastCodeStep(t);
  return !s.any || s.closed;
}

// A settled front before `from` ends in a space, closes every code span the walk opens and
// leaves no bracket open, so the trim and the code-span walk see the same from `from` on as
// over the whole text. The link destination look-back is the one step that reads the whole
// text.
int64_t inlineParser::heal(std::string_view T, bool* done, size_t from, const healFront& f) {
  openCode = {};
  const std::string_view t1 = trimTrailingMarkers(T.substr(from));
  if (from > 0 && t1.empty()) return -1;
  const int64_t N = static_cast<int64_t>(t1.size());
  // The healed text is built in healBuf, whose buffer serves every heal of the document.
  std::string& t = healBuf;
  t.assign(t1);
  t += pendingLink(T.substr(0, from + t1.size()), from, f);
  size_t codeAt = 0;
  const int64_t k = openCodeSpan(t, &codeAt);
  if (k > 0) {
    int64_t tb = 0;
    while (tb < static_cast<int64_t>(t.size()) && t[t.size() - 1 - static_cast<size_t>(tb)] == '`') ++tb;
    t.append(static_cast<size_t>(tb > 0 && tb < k ? k - tb : k), '`');
    if (tb == 0) openCode = {static_cast<int64_t>(codeAt), k};
  }
  if ((ext & ExtStrikethrough) && !t.empty() && t.back() == '~' && !(t.size() >= 2 && t[t.size() - 2] == '~') &&
      (f.tildes || t.find("~~") != std::string::npos)) {
    t += '~';
  }
  runOpenKept(healBuf);

  std::vector<opener>& openers = healOpeners;
  openers.clear();
  for (const delim& dm : leftover) {
    if (dm.c == '*' && wordInside(healBuf, dm.at, dm.orig)) continue;
    if (dm.c == '~' && dm.orig == 1) continue;
    openers.push_back({dm.at, dm.n, openers.size(), static_cast<char>(dm.c)});
  }
  if ((ext & ExtMath) && openMath >= 0) openers.push_back({openMath, 2, openers.size(), '$'});
  if (lastB >= 0) hide = nodes[static_cast<size_t>(br[static_cast<size_t>(lastB)].node)].start;
  if (openers.empty() && hide == -1) {
    runClose();
    // The span the heal closed ends the text: what comes before it is settled when no scan
    // waits for text, and it is the last entry at the top level (an autolink before it may
    // have taken its run).
    const int32_t lastTop = nodes[0].last;
    if (unsettled || lastTop <= 0 || nodes[static_cast<size_t>(lastTop)].kind != InlineCode ||
        nodes[static_cast<size_t>(lastTop)].start != openCode.at) {
      openCode = {};
    }
    openCode.bare = openCode.at >= 0 && leftover.empty();
    *done = true;
    return N;
  }
  openCode = {};
  // Innermost first; openers at one offset keep the order they were found in.
  std::sort(openers.begin(), openers.end(),
            [](const opener& a, const opener& b) { return a.at != b.at ? a.at > b.at : a.order < b.order; });
  // Closers of emphasis and strikethrough alone, after text whose last byte no closer can
  // join or be escaped by, and with no scan that failed for want of text (whose memo the
  // closers could prove wrong): a second run would read the text before them as the first
  // did, so the first goes on instead. Its openers go back on the delimiter list, as they
  // stood when the first run's emphasis was matched, and the closers are read after them.
  // The bracket to hide is an opener's literal, which the second run would make empty.
  const char end = healBuf.empty() ? ' ' : healBuf.back();
  bool goOn = !healAnew && (openers.empty() || (!unsettled && end != '*' && end != '_' && end != '~' && end != '\\'));
  for (const opener& o : openers) goOn = goOn && o.c != '$';
  if (goOn && !openers.empty() && (ext & ExtAutolinks)) {
    // An address in the last word may read on into the closers.
    goOn = !addressInLastWord(healBuf);
  }
  // The tree of the first run is dropped with the next, so the closers go on in place.
  for (const opener& o : openers) healBuf.append(static_cast<size_t>(o.n), o.c);
  if (!goOn) {
    *done = false;
    return N;
  }
  if (hide >= 0) {
    inode& h = nodes[static_cast<size_t>(br[static_cast<size_t>(lastB)].node)];
    h.te = h.ts;
  }
  if (openers.empty()) {
    runClose();
    *done = true;
    return N;
  }
  restoreOpeners(leftover, leftoverAt);
  leftover.clear();
  leftoverAt.clear();
  s = healBuf;
  readOn();
  runClose();
  *done = true;
  return N;
}

}  // namespace kivo::parser
