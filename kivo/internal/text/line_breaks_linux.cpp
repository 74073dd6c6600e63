#include "kivo/internal/text/line_breaks.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/rbbi.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

namespace kivo::text {
namespace {

// The line breaking classes of the ASCII characters.
enum lbClass : uint8_t {
  AL,  // letters, digits' neighbours such as # & * < = > @ ^ _ ` ~
  NU,  // digits
  SP,  // space
  HY,  // -
  IS,  // , . : ;
  SY,  // /
  PR,  // $ + backslash
  PO,  // %
  OP,  // ( [ {
  CP,  // ) ]
  CL,  // }
  QU,  // " '
  EX,  // ! ?
  BA,  // tab |
  LF,
  CR,
  BK,  // vertical tab, form feed
  CM,  // the other control characters
  XX,  // no ASCII character: the machine stops
  NONE,
};

constexpr std::array<lbClass, 128> kClasses = [] {
  std::array<lbClass, 128> t{};
  for (int c = 0; c < 128; ++c) t[c] = AL;
  for (int c = 0; c < 0x20; ++c) t[c] = CM;
  t[0x7F] = CM;
  t['\t'] = BA;
  t['\n'] = LF;
  t['\v'] = BK;
  t['\f'] = BK;
  t['\r'] = CR;
  t[' '] = SP;
  t['!'] = EX;
  t['"'] = QU;
  t['$'] = PR;
  t['%'] = PO;
  t['\''] = QU;
  t['('] = OP;
  t[')'] = CP;
  t['+'] = PR;
  t[','] = IS;
  t['-'] = HY;
  t['.'] = IS;
  t['/'] = SY;
  for (int c = '0'; c <= '9'; ++c) t[c] = NU;
  t[':'] = IS;
  t[';'] = IS;
  t['?'] = EX;
  t['['] = OP;
  t['\\'] = PR;
  t[']'] = CP;
  t['{'] = OP;
  t['|'] = BA;
  t['}'] = CL;
  return t;
}();

lbClass classAt(std::span<const char16_t> units, size_t i) { return units[i] < 0x80 ? kClasses[units[i]] : XX; }

// The class of the first unit from i on that is no control character of class CM, NONE at
// the end of the text.
lbClass nextBase(std::span<const char16_t> units, size_t i) {
  for (; i < units.size(); ++i) {
    const lbClass c = classAt(units, i);
    if (c != CM) return c;
  }
  return NONE;
}

// What the rules say of the place between two characters.
enum verdict : uint8_t {
  kBreak,
  kKeep,     // no break
  kHard,     // a mandatory break
  kAttach,   // no break, and the control character after it takes the class before it
  kAsk,      // it rests on more than the two classes: see decide
  kHandOff,  // the rules must look at a unit that is not ASCII
};

// The reading since the last break.
struct reading {
  lbClass a;  // the class before the place (a control character after another takes its class)
  bool first;  // a is the first class since the last break
  lbClass beforeSpaces;  // with a == SP: the class before the run of spaces since the break
  // 1: the text since the last sign or space is a number (a digit, then digits and
  // separators); 2: it is a number closed by a bracket.
  int num;
};

// The rules in their order in Unicode's line breaking algorithm, as ICU's root rules have
// them, for the place before units[p] of class b.
verdict decide(const reading& r, lbClass b, std::span<const char16_t> units, size_t p) {
  const lbClass a = r.a;
  if (a == BK || a == LF || (a == CR && b != LF)) return kHard;
  if (b == BK || b == CR || b == LF || b == SP) return kKeep;
  if (b == CM && a != SP) return kAttach;
  if (b == CM) b = AL;  // a control character after a space stands for a letter
  const lbClass before = a == SP ? r.beforeSpaces : a;
  if (a == SP && b == IS && before != OP) {
    // A separator that starts a number after a space begins a new word.
    const lbClass c = nextBase(units, p + 1);
    if (c == XX) return kHandOff;
    if (c == NU) return kBreak;
  }
  if (b == CL || b == CP || b == EX || b == IS || b == SY) return kKeep;
  if (before == OP) return kKeep;
  if (before == QU && b == OP) return kKeep;
  if (a == SP) return kBreak;
  if (a == QU || b == QU) return kKeep;
  if (a == HY && r.first && b == AL) return kKeep;  // a hyphen that starts a word
  if (b == BA || b == HY) return kKeep;
  if ((a == AL && (b == NU || b == PR || b == PO || b == AL || b == OP)) ||
      (b == AL && (a == NU || a == PR || a == PO || a == IS || a == CP))) {
    return kKeep;
  }
  if (b == NU && (a == NU || a == PR || a == PO || a == HY || a == IS || a == CP || r.num == 1)) return kKeep;
  if ((b == PR || b == PO) && r.num != 0) return kKeep;
  if (a == NU && b == OP) return kKeep;
  if ((a == PR || a == PO) && (b == OP || b == HY)) {
    // Only before a number: the sign, a bracket or hyphen, a separator at most, a digit.
    lbClass c = nextBase(units, p + 1);
    if (c == IS) {
      size_t q = p + 1;
      while (classAt(units, q) == CM) ++q;
      c = nextBase(units, q + 1);
    }
    if (c == XX) return kHandOff;
    return c == NU ? kKeep : kBreak;
  }
  return kBreak;
}

// The verdict of each pair of classes that rests on the two alone; kAsk for the others:
// after a space, before a control character, a hyphen before a letter, and the pairs whose
// verdict rests on the number being read or on what follows.
constexpr size_t kClassCount = XX;
const std::array<std::array<verdict, kClassCount>, kClassCount>& pairVerdicts() {
  static const auto table = [] {
    std::array<std::array<verdict, kClassCount>, kClassCount> t{};
    const reading plain{AL, false, NONE, 0};
    for (size_t a = 0; a < kClassCount; ++a) {
      for (size_t b = 0; b < kClassCount; ++b) {
        const auto ca = static_cast<lbClass>(a), cb = static_cast<lbClass>(b);
        const bool rests = ca == SP || cb == CM || (ca == HY && cb == AL) || (ca == SY && cb == NU) ||
                           ((cb == PR || cb == PO) && (ca == NU || ca == SY || ca == IS || ca == CL || ca == CP)) ||
                           ((ca == PR || ca == PO) && (cb == OP || cb == HY));
        if (rests) {
          t[a][b] = kAsk;
          continue;
        }
        reading r = plain;
        r.a = ca;
        t[a][b] = decide(r, cb, {}, 0);
      }
    }
    return t;
  }();
  return table;
}

}  // namespace

// The machine reads the text a pair of classes at a time, most pairs decided by a table, and
// starts each reading anew at a break, as ICU does.
size_t AsciiLineBreaks(std::span<const char16_t> units, size_t start, std::vector<LineBreak>& out) {
  const size_t n = units.size();
  if (start >= n) return n;
  const auto& pairs = pairVerdicts();
  size_t s = start;  // the last break
  reading r{classAt(units, s), true, NONE, 0};
  if (r.a == XX) return s;
  if (r.a == CM) r.a = AL;  // a control character at the start stands for a letter
  r.num = r.a == NU ? 1 : 0;
  for (size_t p = s + 1;; ++p) {
    if (p == n) {
      out.push_back({n, r.a == BK || r.a == CR || r.a == LF});
      return n;
    }
    const char16_t u = units[p];
    if (u >= 0x80) return s;
    lbClass b = kClasses[u];
    verdict v = pairs[r.a][b];
    if (v == kAsk) {
      // A word after spaces, the most common of the places the table leaves open, is held
      // to an opening bracket before the spaces only.
      v = r.a == SP && (b == AL || b == NU) ? (r.beforeSpaces == OP ? kKeep : kBreak) : decide(r, b, units, p);
    }
    switch (v) {
      case kBreak:
      case kHard:
        out.push_back({p, v == kHard});
        s = p;
        r.a = b == CM ? AL : b;
        r.first = true;
        r.beforeSpaces = NONE;
        r.num = r.a == NU ? 1 : 0;
        continue;
      case kAttach:
        continue;
      case kHandOff:
        return s;
      default:
        break;
    }
    if (b == r.a && (b == AL || b == NU)) {
      // The rest of a word or of a run of digits, which changes nothing in the reading.
      r.first = false;
      for (;;) {
        const size_t from = p;
        while (p + 1 < n && units[p + 1] < 0x80 && kClasses[units[p + 1]] == b) ++p;
        if (p > from) r.first = false;
        // A word, one space and a word, the commonest place of all: the space keeps to the
        // word before it, and a break comes before the next, which starts the reading anew
        // (as the steps below would read it).
        if (b != AL || p + 2 >= n || units[p + 1] != u' ' || units[p + 2] >= 0x80 || kClasses[units[p + 2]] != AL) break;
        p += 2;
        out.push_back({p, false});
        s = p;
        r.first = true;
        r.beforeSpaces = NONE;
        r.num = 0;
      }
      continue;
    }
    if (b == CM) b = AL;
    if (b == SP && r.a != SP) r.beforeSpaces = r.a;
    if (b == NU) {
      r.num = 1;
    } else if (r.num == 1 && (b == SY || b == IS)) {
      r.num = 1;
    } else if (r.num == 1 && (b == CL || b == CP)) {
      r.num = 2;
    } else {
      r.num = 0;
    }
    r.a = b;
    r.first = false;
  }
}

struct LineBreaker::impl {
  std::unique_ptr<icu::BreakIterator> bi;
  bool rootRules = false;  // the language breaks lines by the root rules
  UText text = UTEXT_INITIALIZER;
};

namespace {

// The root rules as ICU compiled them, to tell a language that breaks by them.
const std::vector<uint8_t>& rootRules() {
  static const std::vector<uint8_t> rules = [] {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createLineInstance(icu::Locale::getRoot(), err));
    auto* rb = dynamic_cast<icu::RuleBasedBreakIterator*>(bi.get());
    if (U_FAILURE(err) || rb == nullptr) return std::vector<uint8_t>();
    uint32_t length = 0;
    const uint8_t* data = rb->getBinaryRules(length);
    return data ? std::vector<uint8_t>(data, data + length) : std::vector<uint8_t>();
  }();
  return rules;
}

// Whether ICU's break after `at` begins a stretch the machine may read: ASCII before it and
// for a good while after it, so that the machine is not handed back at once.
bool asciiAround(std::span<const char16_t> units, size_t at) {
  if (at == 0 || units[at - 1] >= 0x80) return false;
  const size_t end = std::min(units.size(), at + 32);
  for (size_t i = at; i < end; ++i) {
    if (units[i] >= 0x80) return false;
  }
  return true;
}

}  // namespace

LineBreaker::LineBreaker(const std::string& lang) : p_(std::make_unique<impl>()) {
  UErrorCode err = U_ZERO_ERROR;
  icu::Locale loc = lang.empty() ? icu::Locale::getRoot() : icu::Locale::forLanguageTag(lang, err);
  err = U_ZERO_ERROR;
  p_->bi.reset(icu::BreakIterator::createLineInstance(loc, err));
  if (U_FAILURE(err)) {
    p_->bi.reset();
    return;
  }
  if (auto* rb = dynamic_cast<icu::RuleBasedBreakIterator*>(p_->bi.get())) {
    uint32_t length = 0;
    const uint8_t* data = rb->getBinaryRules(length);
    const std::vector<uint8_t>& root = rootRules();
    p_->rootRules = data != nullptr && !root.empty() && length == root.size() && std::equal(root.begin(), root.end(), data);
  }
}

LineBreaker::~LineBreaker() { utext_close(&p_->text); }

bool LineBreaker::Ok() const { return p_->bi != nullptr; }

void LineBreaker::Breaks(std::span<const char16_t> units, size_t start, std::vector<LineBreak>& out, bool ascii) {
  icu::BreakIterator* bi = p_->bi.get();
  if (bi == nullptr) return;
  const bool machine = ascii && p_->rootRules;
  const size_t n = units.size();
  bool set = false;
  for (size_t at = start; at < n;) {
    if (machine) {
      at = AsciiLineBreaks(units, at, out);
      if (at >= n) break;
    }
    // ICU from here on, as if the text began here, up to a break the machine may go on from.
    UErrorCode err = U_ZERO_ERROR;
    utext_openUChars(&p_->text, reinterpret_cast<const UChar*>(units.data() + at), static_cast<int64_t>(n - at), &err);
    bi->setText(&p_->text, err);
    set = true;
    size_t next = n;
    for (int32_t b = bi->next(); b != icu::BreakIterator::DONE; b = bi->next()) {
      const int32_t status = bi->getRuleStatus();
      const size_t pos = at + static_cast<size_t>(b);
      out.push_back({pos, status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT});
      if (machine && pos < n && asciiAround(units, pos)) {
        next = pos;
        break;
      }
    }
    at = next;
  }
  if (set) bi->setText(icu::UnicodeString());
}

}  // namespace kivo::text
