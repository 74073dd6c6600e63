// The inline parser: turns the content of one paragraph, heading or table cell into its inline
// list. One parser lives in each document and is reused for every block. Internal.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/parser/scan.h"

namespace kivo::parser {

// A node of the working tree. Its text is either a range of the parsed string (the common case,
// no copy) or an owned string kept beside the arena; destinations and titles live beside it too,
// so that nodes stay small.
struct inode {
  inode() {}  // NOLINT(modernize-use-equals-default): see Inline
  // A node of the kind over [start, end), its text range empty at start: made with its
  // values, not set over the defaults.
  inode(InlineKind k, int64_t start_, int64_t end_) : ts(start_), te(start_), start(start_), end(end_), kind(k) {}
  int64_t ts = 0, te = 0;  // text range in the parsed string; when owned, ts indexes the strings
  int64_t start = 0, end = 0;
  int32_t parent = -1, first = -1, last = -1, prev = -1, next = -1;
  int32_t link = -1;  // index of the destination and title, -1 none
  InlineKind kind = InlineText;
  bool owned = false;
  bool autoLink = false, display = false;
  bool plain = false;  // text is exactly the parsed string over [start, end)
};

struct linkData {
  std::string dest, title;
  bool open = false;  // from a definition still open (linkRef::open)
};

// A delimiter run on the delimiter list.
struct delim {
  unsigned char c = 0;
  int64_t n = 0;
  int64_t orig = 0;
  int32_t node = -1;
  int32_t prev = -1, next = -1;
  bool canOpen = false, canClose = false;
  int64_t at = 0;
};

// An open "[" or "![".
struct bracket {
  int32_t node = -1;
  int32_t prev = -1;
  int64_t index = 0;
  bool image = false;
  bool active = true;
  bool bracketAfter = false;
};

// One closer the streaming heal appends: n bytes c for what opened at `at`, the order-th found.
struct opener {
  int64_t at = 0;
  int64_t n = 0;
  size_t order = 0;
  char c = 0;
};

// Maps offsets in a block's content text to source offsets in O(log n).
class offsetMap {
 public:
  // Offsets below `from` need not map.
  void prepare(const Document& doc, int block, int64_t from = 0);
  // Content that is one slice of the source, the common case, maps without a call.
  int64_t map(int64_t k) const { return kind_ == 0 ? base_ + k : mapOther(k); }

 private:
  int64_t mapOther(int64_t k) const;
  int kind_ = 0;  // 0: slice, 1: cell, 2: lines, 3: no segments
  int64_t base_ = 0;
  int64_t cellStart_ = 0, cellLen_ = 0;
  std::vector<int64_t> pairs_;  // content indices of "|" written as "\|"
  std::vector<seg> segs_;
  std::vector<int64_t> ends_;    // content index where each segment's width ends
  std::vector<int64_t> starts_;  // content index where each segment begins
};

class inlineParser {
 public:
  friend class htmlWriter;  // reads the working tree
  // Parses block i of the document. With heal set, the content is healed first.
  std::vector<Inline> parse(Document& doc, int i, bool heal, std::vector<std::string>* labelsOut);
  // Parses block i as parse does into the working tree only, which the HTML writer reads in
  // place until the next parse.
  void parseTree(Document& doc, int i, bool heal) {
    int64_t lead = 0;
    runBlock(doc, i, heal, &lead);
  }

  // A streaming tail parsed in pieces. The piece of block i's content starting at `from` (a
  // seam: just after a space, before a byte that is no white space) is parsed as if the text
  // before it were there, which holds when that text left nothing open (see settled).
  //
  // Both append their entries to out; content is the block's content (Document::contentOf).
  // piece parses content [from, to) plainly. With settled set it answers whether the piece is
  // settled: no delimiter that may still open, no bracket, and no scan that failed for want of
  // text after it (a code span, math or link destination still unclosed, an angle bracket that
  // may start a tag), so that no later text can change how it parses.
  bool piece(Document& doc, int i, std::string_view content, int64_t from, int64_t to, bool settled, std::vector<Inline>* out,
             std::vector<std::string>* labelsOut);
  // rest heals and parses content from `from` to the end of the block's trimmed content T
  // (which begins at lead); f tells what the text before `from` holds. False when the heal
  // trims the piece away, so that it would reach into the text before the seam. clean tells
  // whether the heal left the text as written and the parse ends in a top-level text with
  // nothing open before it (see inlineSeam::clean).
  bool rest(Document& doc, int i, std::string_view content, int64_t lead, int64_t from, const healFront& f,
            std::vector<Inline>* out, std::vector<std::string>* labelsOut, bool* clean);
  // Reads a link reference definition at the start of text; the bytes used, 0 for none.
  // lastLineOpen: the text's last line has not ended yet while streaming.
  int64_t parseReference(Document& doc, std::string_view text, int64_t srcOffset, bool lastLineOpen);

  // Internal steps, public for the heal and autolink files.
  void run(std::string_view S);
  // run in two halves: the first reads S and matches its emphasis, which leaves the openers
  // still open in leftover; the second merges the texts and finds mail addresses.
  void runOpen(std::string_view S);
  void runClose();
  // Reads s on from pos to its end and matches its emphasis (the second part of runOpen).
  void readOn();
  // runOpen, which goes on from the state kept by keepRun when S begins with the text read
  // then, instead of reading that text again. With take set, the state is taken from kept
  // instead of copied, and kept is gone (keepRun is to follow, which keeps the longer run's).
  void runOpenKept(std::string_view S, bool take = false);
  // Takes the state runOpen left into kept, for runOpenKept, when it is the state any longer
  // text that begins with s leaves there: s ends where nothing reads across (after a space, or
  // a place no scan reads over, as the streaming tail's seam stands), no scan failed for want
  // of text, no bracket is open, no autolink may read on, and no label was looked up (a
  // definition may still arrive). Only emphasis openers may stay open: they go back on the
  // delimiter list and later closers match them as one run of the longer text would. Taken
  // only when one stays open (otherwise the streaming tail's seam moves past s), and then the
  // tree is gone: true when it was taken.
  bool keepRun();
  // Puts openers taken off the delimiter list back on its end, in their old places, after last.
  void restoreOpeners(const std::vector<delim>& openers, const std::vector<int32_t>& at) {
    for (size_t k = openers.size(); k-- > 0;) {
      const int32_t x = at[k];
      delim& d = dl[static_cast<size_t>(x)];
      d = openers[k];
      d.prev = last;
      d.next = -1;
      if (last >= 0) dl[static_cast<size_t>(last)].next = x;
      last = x;
    }
  }
  // Forgets what the scans learnt of the text read: only the run lengths the last run met are
  // reset, as a streamed tail runs many short texts.
  void forgetScans() {
    std::fill(backticks.begin(), backticks.begin() + static_cast<std::ptrdiff_t>(backticksMax) + 1, 0);
    backticksMax = 0;
    scannedBackticks = false;
    html.reset();
    noMath = noDollar = noParen = noBracket = openMath = -1;
  }
  // Heals the trimmed content T of the streaming tail (see heal.cpp). Returns the length N of T
  // after the trailing-marker trim; when done is false the healed text is left in healBuf for
  // the caller to run, otherwise the tree already holds the result.
  // With from above 0, only T from there on is healed and parsed (a settled front before it):
  // the result is relative to it, and -1 when the trim leaves nothing of it.
  int64_t heal(std::string_view T, bool* done, size_t from = 0, const healFront& f = healFront());
  // The heal parses the closed text anew instead of going on with its first run, and the
  // document parses its streaming tail whole, without the seam or the other ways around a
  // parse (the tests' reference for them).
  bool healAnew = false;
  // The text parsed is a piece of a block whose content before it holds an "@": the pass that
  // splits mail addresses out of the texts runs as the whole content's would, although the
  // piece holds none (an entity may stand for one).
  bool addressPass = false;
  // The list a piece or a rest is put after ends in a text of the block itself, which their
  // first text continues (otherwise in the text of a link that ends where they begin).
  bool frontJoins = true;
  // Bytes the search for mail addresses read, summed over the parses: the tests hold it to a
  // few times the text, whatever the text.
  uint64_t autolinkReads = 0;
  // After rest, and after heal: the run of backticks (its offset in the content, or in T, and
  // its length) that opens a code span no later run closes, which the heal closed at the end,
  // when that span ends the parsed text at the top level after entries no later text changes
  // (nothing left open, no scan waiting for text); at -1 otherwise.
  // bare: no delimiter run was left open before the span either, not even one the heal leaves
  // as it is (a "*" inside a word, a single "~"), which a closer after the span may still match.
  struct openRun {
    int64_t at = -1;
    int64_t len = 0;
    bool bare = false;
  } openCode;

 private:
  std::string_view textOf(const inode& n) const {
    return n.owned ? std::string_view(strs[static_cast<size_t>(n.ts)])
                   : s.substr(static_cast<size_t>(n.ts), static_cast<size_t>(n.te - n.ts));
  }
  // Gives node x the owned text t.
  void setOwned(int32_t x, std::string t) {
    strs.push_back(std::move(t));
    inode& n = nodes[static_cast<size_t>(x)];
    n.owned = true;
    n.ts = static_cast<int64_t>(strs.size() - 1);
  }
  std::string& ownedText(int32_t x) { return strs[static_cast<size_t>(nodes[static_cast<size_t>(x)].ts)]; }
  // The entries of links are kept from run to run, so that their strings keep their room.
  linkData& linkSlot(int32_t x) {
    if (linkCount == links.size()) links.emplace_back();
    nodes[static_cast<size_t>(x)].link = static_cast<int32_t>(linkCount);
    return links[linkCount++];
  }
  void setLink(int32_t x, std::string dest, std::string title = std::string(), bool open = false) {
    linkData& l = linkSlot(x);
    l.dest = std::move(dest);
    l.title = std::move(title);
    l.open = open;
  }
  void setLinkCopy(int32_t x, const std::string& dest, const std::string& title, bool open) {
    linkData& l = linkSlot(x);
    l.dest.assign(dest);
    l.title.assign(title);
    l.open = open;
  }
  bool textIsRange(const inode& n) const;
  int32_t newNode(InlineKind kind, int64_t start, int64_t end);
  void appendChild(int32_t parent, int32_t child);
  void unlink(int32_t n);
  void insertAfter(int32_t a, int32_t b);
  void addText(int64_t a, int64_t b);
  int32_t addLiteralRange(int64_t ts, int64_t te, int64_t a, int64_t b);
  int32_t addLiteralOwned(std::string text, int64_t a, int64_t b);

  void dispatch();
  void plainRun();
  void lineBreak();
  void backslash();
  void codeSpan();
  bool dollarMath();
  void angle();
  int64_t scanCloseBackticks(int64_t from, int64_t n);
  int64_t scanAutolink(int64_t p, bool* email);

  // Emphasis and links.
  void handleDelim(unsigned char c);
  void processEmphasis(int64_t bottom, bool collect);
  int32_t insertEmph(int32_t o, int32_t c);
  int32_t insertStrike(int32_t o, int32_t c);
  void removeDelim(int32_t d);
  void addBracket(bool image);
  void popBracket() { lastB = br[static_cast<size_t>(lastB)].prev; }
  bool bracketActive(int32_t b) const;
  void parseCloseBracket();
  void spnl();
  int64_t parseLinkLabel();
  bool parseLinkDestination(std::string* out);
  bool parseLinkTitle(std::string* out);
  void recordLabel(const std::string& key);
  // NormalizeLabel(raw), remembered; valid until the next call.
  const std::string& labelKey(std::string_view raw);

  // Autolinks.
  bool wwwLink();
  bool urlLink();
  void emailLinks(int32_t root);
  void splitEmails(int32_t n);
  void addAutolink(int64_t start, int64_t end, std::string dest);

  void joinTexts(int32_t root);
  // Runs the parse of block i; returns the limit for flatten and sets *lead.
  int64_t runBlock(Document& doc, int i, bool heal, int64_t* lead);
  // Appends the tree's entries to out.
  void flatten(int64_t lead, int64_t limit, std::vector<Inline>& out);
  void takeLabels(std::vector<std::string>* out);
  // The set holds exactly the labels listed, and most texts use none: it is cleared only when
  // one went in.
  void clearLabels() {
    if (labels.empty()) return;
    labels.clear();
    labelSet.clear();
  }

  Document* d = nullptr;
  Extensions ext = 0;
  std::string_view s;
  int64_t pos = 0;
  std::vector<inode> nodes;
  std::deque<std::string> strs;  // owned node texts; a deque keeps them in place as it grows
  std::vector<linkData> links;  // the first linkCount belong to the last run
  size_t linkCount = 0;
  std::string linkDest, linkTitle;  // parseCloseBracket's
  std::vector<delim> dl;
  int32_t last = -1;
  std::vector<bracket> br;
  int32_t lastB = -1;
  size_t linkBarrier = 0;  // non-image brackets below this index are inactive
  std::array<int64_t, 1001> backticks{};
  size_t backticksMax = 0;  // the longest run length written to backticks
  bool scannedBackticks = false;
  htmlMemo html;
  int64_t noMath = -1, noDollar = -1, noParen = -1, noBracket = -1;
  int64_t openMath = -1;
  int64_t hide = -1;
  bool unsettled = false;  // a scan failed for want of text that may still arrive
  // flatten puts a first text on the text that ends the list, as one parse joins them, and
  // drops it when it is empty and there is none (a piece of a block's content after a seam).
  bool joinLead = false;
  std::vector<std::string> labels;
  std::unordered_set<std::string> labelSet;  // the labels listed, once there are many
  struct labelMemo {
    std::string raw, key;
    bool used = false;
  };
  static constexpr size_t kLabelMemoBytes = 64;  // longer labels are normalised every time
  static constexpr size_t kLabelMemos = 64;      // slots, a power of two
  std::vector<labelMemo> labelMemos;  // made on first use: most documents have no link label
  std::string labelLong;
  std::vector<delim> leftover;
  std::vector<int32_t> leftoverAt;  // where each of leftover stood in the delimiter list

  // What keepRun keeps: the text read and the state runOpen left after it. The streaming
  // tail's rest begins at its seam, which an emphasis opener that stays open holds back, and is
  // read again at every append: this reads only what came after the text kept.
  struct keptRun {
    bool valid = false;
    std::string text;
    std::vector<inode> nodes;
    std::deque<std::string> strs;
    std::vector<linkData> links;
    std::vector<delim> dl, leftover;
    std::vector<int32_t> leftoverAt;
    std::vector<bracket> br;
    size_t linkBarrier = 0;
    // What the heal's front gathers of the text kept, read from frontAt on after base
    // (frontAt -1: not read yet), so that the heal reads only the text after it.
    healFront front, base;
    int64_t frontAt = -1;
  } kept;
  // Whether the last word of t holds the start of an extended autolink's address, which may
  // read on into closers put after it.
  bool addressInLastWord(std::string_view t);
  size_t keptRead = 0;  // bytes of the text kept that the last runOpenKept did not read again
  // The suffix that closes a link destination still being written at the end of t, the text
  // before `from` being known through f (see heal.cpp).
  std::string pendingLink(std::string_view t, size_t from, const healFront& f);

  std::string healBuf;
  std::vector<opener> healOpeners;  // kept for its room: the heal runs at every append
  offsetMap omap;
  std::vector<int32_t> stack;
};

// Whether the code-span walk of the heal closes every backtick run of t within t.
bool codeSpansClosed(std::string_view t);

// Character classes over decoded code points.
bool isUnicodeSpace(char32_t r);
bool isPunct(char32_t r);
bool isAlnum(char32_t r);

}  // namespace kivo::parser
