// Markdown documents: the parsed form of a Markdown source that can be updated in place while
// a reply streams in or while the user edits it.
//
// A Document owns its source, a flat arena of Block records in document order (index 0 is the
// root), the content segments of the leaf blocks and the link reference and footnote
// definitions found. Callers work with block indices and byte offsets into the source; nothing
// may keep a reference into the arena across an update. Inline content is parsed lazily per
// block and cached in the block (Inlines).
//
// Parsing never fails: markup that is not recognised, or not finished, stays text.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kivo::parser {

// The kind of a block.
enum Kind : uint8_t {
  Root = 0,
  Paragraph = 1,
  Heading = 2,
  ThematicBreak = 3,
  CodeBlock = 4,
  HTMLBlock = 5,
  Quote = 6,
  List = 7,
  Item = 8,
  Table = 9,
  TableRow = 10,
  TableCell = 11,
  FootnoteDefinition = 12,
  MathBlock = 13,
};
std::string_view String(Kind k);

// Extension bits, fixed when the document is made.
using Extensions = uint32_t;
inline constexpr Extensions ExtTables = 0x01;
inline constexpr Extensions ExtTaskItems = 0x02;
inline constexpr Extensions ExtStrikethrough = 0x04;
inline constexpr Extensions ExtAutolinks = 0x08;
inline constexpr Extensions ExtFootnotes = 0x10;
inline constexpr Extensions ExtMath = 0x20;
// Single-dollar inline math; has effect only together with ExtMath.
inline constexpr Extensions ExtSingleDollar = 0x40;

// Alignment of a table column.
enum Align : uint8_t { AlignNone = 0, AlignLeft = 1, AlignCenter = 2, AlignRight = 3 };

// Task marker of a list item.
enum Task : uint8_t { TaskNone = 0, TaskUnchecked = 1, TaskChecked = 2 };

// The kind of an inline entry.
enum InlineKind : uint8_t {
  InlineText = 0,
  InlineSoftBreak = 1,
  InlineLineBreak = 2,
  InlineCode = 3,
  InlineEmphasis = 4,
  InlineStrong = 5,
  InlineStrikethrough = 6,
  InlineLink = 7,
  InlineImage = 8,
  InlineHTML = 9,
  InlineMath = 10,
  InlineFootnoteRef = 11,
};
std::string_view String(InlineKind k);

// One entry of a block's inline list. The list is the pre-order walk of a tree: the children of
// entry i are the entries i+1 up to Next-1.
struct Inline {
  // The parser makes these by the hundred thousand: a constructor of its own keeps
  // value-initialisation from clearing the whole record before the member initialisers run.
  // The one-byte fields sit together at the end, so that an entry is two cache lines.
  Inline() {}  // NOLINT(modernize-use-equals-default)
  // A text made in place, cheaper than assigning to an empty one.
  explicit Inline(std::string_view text) : Text(text) {}
  Inline(const Inline&) = default;
  Inline& operator=(const Inline&) = default;
  Inline& operator=(Inline&&) noexcept = default;
  ~Inline() = default;
  // Moved entry by entry when a growing list (a streamed block's) outgrows its buffer. Most
  // entries have no destination or title, and moving an empty string still copies its
  // terminator, so those are moved only when they hold something. (Every field is taken over.)
  Inline(Inline&& o) noexcept
      : Text(std::move(o.Text)),
        Start(o.Start),
        End(o.End),
        Next(o.Next),
        Kind(o.Kind),
        Auto(o.Auto),
        Display(o.Display),
        Pending(o.Pending) {
    if (!o.Dest.empty()) Dest = std::move(o.Dest);
    if (!o.Title.empty()) Title = std::move(o.Title);
  }
  // Text: decoded text; Code: the normalised span content; Math: raw content between the
  // delimiters; HTML: the raw tag; FootnoteRef: the raw label after the caret.
  std::string Text;
  std::string Dest;   // links and images
  std::string Title;  // links and images
  int64_t Start = 0;  // source offset where the entry's markup begins
  int64_t End = 0;    // source offset just after the entry's markup
  int64_t Next = 0;   // index after this entry's subtree
  parser::InlineKind Kind = InlineText;
  bool Auto = false;     // link made by an autolink
  bool Display = false;  // display math
  // Link or image closed only by the streaming heal, or taking its destination from a
  // definition whose line has not ended yet: its destination may still change.
  bool Pending = false;
};
static_assert(sizeof(Inline) <= 128);

// Label normalisation for link references and footnotes: runs of white space become one
// space, ends are trimmed, and case is folded (lower, "ß" to "ss", upper).
std::string NormalizeLabel(std::string_view label);

// The text of an inline list, without markup.
std::string PlainText(const std::vector<Inline>& inlines);

// Decodes the character reference at the start of text (which begins with "&"). Returns the
// length of the reference, 0 when there is none, and its decoded text.
struct EntityResult {
  int length = 0;
  std::string text;
};
EntityResult Entity(std::string_view text);

// One content segment of a leaf block; offsets are bytes into the document source.
struct seg {
  int32_t start = 0;
  int32_t end = 0;
  int8_t pad = 0;     // spaces standing in front of the text (rest of a partly used tab)
  bool cell = false;  // a table cell's content, where "\|" stands for "|"
  // Fills what would be padding, so that runs of segments compare as bytes (memcmp).
  int16_t spare = 0;
  bool operator==(const seg&) const = default;
};
static_assert(std::has_unique_object_representations_v<seg>);

// The value of a link reference definition.
struct linkRef {
  std::string dest;
  std::string title;
  int64_t at = 0;  // source offset of the definition
  // While streaming: the definition runs to the end of the text read, on a line that has not
  // ended, so that more bytes may lengthen its destination or title.
  bool open = false;
};

struct definition {
  std::string key;  // normalised label
  linkRef ref;
};

// Block parser bookkeeping kept in each block.
struct blockState {
  int32_t firstLine = 0;  // start of the source line on which the block begins
  int32_t joined = 0;     // earlier block a re-parse must start from with this one; 0 none
  int32_t lastChild = -1;
  int32_t prev = -1;
  int32_t startLine = 0;
  int32_t markerOffset = 0;
  int32_t padding = 0;
  int32_t fenceLength = 0;
  int32_t fenceOffset = 0;
  int32_t columns = 0;
  int32_t nest = 0;  // quotes, items and footnote definitions enclosing the block, itself included
  // A list's items before this one are followed by another item, so their looseness is final
  // and was checked (tight); looseFinal: one of them was loose, the one just before this.
  int32_t tightFrom = 0;
  bool open = false;
  bool lastLineBlank = false;
  bool lineChecked = false;
  bool quiet = false;
  uint8_t fenceChar = 0;
  int8_t htmlType = 0;
  bool tableTried = false;
  bool mathBracket = false;
  bool mathDone = false;
  bool looseFinal = false;
};

// The fixed-size fields of an arena entry: all of Block but its strings and lists, so that the
// parser can save and restore them by plain copies.
struct blockRecord {
  blockRecord() {}  // NOLINT(modernize-use-equals-default): see Inline
  // Fields are grouped by size, so that no padding lies between them.
  parser::Kind Kind = Root;
  bool Open = false;
  bool Ordered = false;
  uint8_t Marker = 0;
  bool Tight = false;
  parser::Task Task = TaskNone;
  bool Fenced = false;
  bool Header = false;
  int32_t Parent = 0;
  int32_t Next = 0;
  int32_t Start = 0;
  int32_t End = 0;
  int32_t Level = 0;
  int32_t Number = 0;
  blockState parse;
  int32_t segA = 0, segB = 0, segMark = 0;
  int32_t textS = -1;
  // Segments from segA up to this index were found to be one slice of the source.
  int32_t sliceTo = 0;
  uint32_t rev = 0;
  bool inlOK = false;
  bool healed = false;
};

// One arena entry. The capitalised fields are the public record; the others are the parser's
// and the cache's bookkeeping, read by the package only.
struct Block : blockRecord {
  // Made once per block and line start; see Inline for why the constructor is its own.
  Block() {}  // NOLINT(modernize-use-equals-default)
  std::vector<parser::Align> Align;
  std::string info;
  std::string text;
  std::vector<parser::Inline> inl;
  std::vector<std::string> labels;

  // The code block's info string, empty for other kinds.
  std::string_view Info() const { return Kind == CodeBlock ? std::string_view(info) : std::string_view(); }
  // The info string up to its first space or tab.
  std::string_view Language() const;
  // The footnote definition's raw label, empty for other kinds.
  std::string_view Label() const {
    return Kind == FootnoteDefinition ? std::string_view(info) : std::string_view();
  }
  // Moves when the block's inlines are parsed anew; a list, item or quote's also when those of
  // a block inside it change with a definition.
  uint32_t Revision() const { return rev; }
  bool Healed() const { return healed; }
};

// The inline cache of a block removed by a re-parse, kept so that an identical block made again
// can take it over.
struct oldInline {
  int64_t at = 0;
  uint32_t rev = 0;
  std::string text;
  std::vector<seg> segs;
  std::vector<parser::Inline> inl;
  std::vector<std::string> labels;
  bool healed = false;
  // The source bytes under segs did not change since the block was parsed (the source only
  // grew), so equal segments mean equal content and text is not kept.
  bool sameSource = false;
};

// The block parser's state at the start of the last line it read, kept so that an append can
// resume there instead of re-reading the whole open top-level block: the arena below `blocks`
// stays as it is except for the open blocks (whose fields are saved) and the last closed children of open
// blocks (whose blank-line flags later lines may set).
//
// With after set, the state is that after reading the unfinished line at `at` up to lineEnd, a
// line of text of the open paragraph, or a row of the open table, that more bytes cannot turn
// into anything else: the parse goes on from its end, and the line is not read again (a row's
// cells are read on from where they were read to).
struct resumePoint {
  bool valid = false;
  bool after = false;
  int64_t at = 0;  // source offset of the line
  int64_t lineEnd = 0;
  int blocks = 0;
  size_t segs = 0;
  size_t defs = 0;
  int lineNumber = 0;
  int tip = 0;
  int64_t restart = 0;  // the top-level restart point at that line
  int restartAt = 1;
  // An open block as it was there. Its strings and lists are kept (in extras) only when one of
  // them is not empty, which is rare for an open block: the others are cleared on the way back.
  struct openBlock {
    // The fields are copied in at once, not set to their defaults first.
    openBlock(int i, const blockRecord& f) : index(i), fields(f) {}
    int index = 0;
    int extra = -1;  // index into extras, -1 none
    blockRecord fields;
  };
  struct openExtra {
    std::vector<parser::Align> align;
    std::string info;
    std::vector<parser::Inline> inl;
    std::vector<std::string> labels;
  };
  std::vector<openBlock> open;
  std::vector<openExtra> extras;
  struct flags {
    int index = 0;
    bool lastLineBlank = false;
    bool lineChecked = false;
  };
  std::vector<flags> closed;
  int leafSeg = -1;  // first segment of the open leaf, which resolving definitions rewrites
  seg leafFirst;
  // Segments that existed here and were rewritten since (definitions taken off the front of a
  // paragraph shorten the segment they end in), as they were before, to put back.
  std::vector<std::pair<int, seg>> rewritten;
  std::vector<int> checked;  // blocks whose blank-line check was cached by the closing at the run's end
};

// What the heal of the streaming tail needs to know of the text before the seam, gathered as
// the seam moves on (offsets into the block's trimmed content).
struct healFront {
  int64_t link = -1;         // the last "](" before the seam, -1 none
  bool linkBracket = false;  // a "[" before it
  bool linkOdd = false;      // an odd number of backticks before it
  bool bracket = false;      // the text holds a "["
  bool odd = false;          // and an odd number of backticks
  bool tildes = false;       // and "~~"
  // The link destination after `link` as read up to the seam, so that the heal reads only the
  // text after the seam to know whether it still waits for its end.
  struct destination {
    int depth = 0;        // parentheses open in it
    bool begun = false;   // its first byte was read
    bool angle = false;   // it begins with "<"
    bool escape = false;  // the last byte read was a backslash that escapes the next
    bool ended = false;   // a byte that ends it (or makes it no destination) was read
    void read(std::string_view bytes);
    bool operator==(const destination&) const = default;
  } dest;
  // Takes in the next piece, which starts at offset at.
  void add(std::string_view piece, int64_t at);
  // What a piece whose constructs all close within it holds of what add looks for, found
  // while its entries were made (see Document::simplePiece).
  struct closed {
    int64_t link = -1;    // offset in the piece of its last "](", -1 none
    bool tildes = false;  // it holds "~~"
  };
  // Takes in such a piece as add does, without reading it again.
  void addClosed(std::string_view piece, int64_t at, const closed& c);
  // What the heal appends to close the link destination still being read at the end of the
  // text taken in: empty when there is none.
  std::string pending() const;
  bool operator==(const healFront&) const = default;
};

// Where the streaming tail's seam stood, with what the front before it was, so that the seam
// can go back there (see inlineSeam::code).
struct seamMark {
  int64_t seam = 0;
  size_t count = 0, labels = 0, text = 0;
  int64_t textEnd = 0;
  bool joins = true;
  healFront heal;
  int64_t slice = -1;
  size_t segs = 0;  // seam.segs then, the last of them as it was
  seg last;
};

// The settled front of the streaming tail's inline list: the entries of the block's content
// before the seam, which no later text can change, so that each append parses only the text
// after it. It belongs to the list with revision rev; the seam moves forward as text arrives.
struct inlineSeam {
  int64_t at = -1;       // first segment start of the block
  uint32_t rev = 0;      // the list whose front it describes
  int64_t lead = 0;      // content offset where the trimmed content begins
  int64_t seam = 0;      // content offset of the seam
  int64_t slice = -1;     // where the content began when it was one slice of the source
  std::vector<seg> segs;  // otherwise the block's segments up to the one holding the seam
  int32_t segA = -1;      // where those began in the document's segments
  size_t count = 0;      // entries before the seam
  size_t labels = 0;     // labels those entries used, at the front of the list's labels
  size_t text = 0;       // the last of them is a text, which the rest's first text continues:
  int64_t textEnd = 0;   // its own length and end
  // Whether that text is a child of the block itself; otherwise it ends a link whose "]" the
  // seam follows, and the rest's first text begins an entry of its own.
  bool joins = true;
  healFront heal;
  int64_t retry = 0;     // content length from which the seam is moved again
  // Where the trimmed content ended when the rest last parsed exactly as written (nothing
  // trimmed, closed or hidden, nothing left open) and ended in a text of the block itself;
  // -1 otherwise. Plain bytes appended after it only lengthen that text (Document::plainAppend).
  int64_t clean = -1;
  int32_t cleanSegs = 0;  // the block's segments then
  // Content [inert, clean) was found inert (see inertLines), inert being where the last word
  // began then (after a blank, or the seam at inertSeam), while the list had revision inertRev:
  // plainAppend then reads only the bytes appended since, not the whole last word again (a
  // paragraph with no space is one word).
  int64_t inert = -1;
  int64_t inertSeam = -1;
  uint32_t inertRev = 0;
  // The list itself while its block's line grows without a parse (Document::extendLine).
  bool kept = false;
  std::vector<Inline> keptList;
  std::vector<std::string> keptLabels;
  // A run of backticks that no later run as long closes, after a settled front, makes the rest
  // one code span that the heal closes at the end, whatever follows but such a run. The seam
  // then stands inside it: the front's last entry is that span, its text the content up to the
  // seam, and each append adds only the text after the seam (Document::openCodeRest). back is
  // the seam before the run, which the seam goes back to when a run as long arrives.
  struct openCode {
    int64_t at = -1;      // content offset of the run, -1 none
    int64_t len = 0;      // its length
    int64_t scanned = 0;  // content offset up to which no run of len bytes follows it
    int64_t tail = -1;    // where the run of backticks that ends there begins, -1 none
    bool stripped = false;  // the span's text lost the spaces at its ends
    bool bare = false;      // no delimiter run before the run is left open (inlineParser::openRun)
    seamMark back;
  } code;
  // The first "@" of the content, -1 while none was found up to where it was looked for (never
  // past the seam, before which the content stays): see Document::atBefore.
  int64_t atSign = -1;
  int64_t atLooked = 0;

  // Puts every field back to its start value as a new record has it, keeping the buffers'
  // room: a streamed reply starts a new block every few lines.
  void restart() {
    at = -1;
    rev = 0;
    lead = seam = 0;
    slice = -1;
    segs.clear();
    segA = -1;
    count = labels = text = 0;
    textEnd = 0;
    joins = true;
    heal = healFront{};
    retry = 0;
    clean = -1;
    cleanSegs = 0;
    inert = inertSeam = -1;
    inertRev = 0;
    kept = false;
    keptList.clear();
    keptLabels.clear();
    code.at = -1;
    atSign = -1;
    atLooked = 0;
  }
};

class blockParser;
class inlineParser;
class htmlWriter;
class offsetMap;
struct resyncState;

class Document {
 public:
  explicit Document(parser::Extensions ext = 0);
  ~Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Updating. Each re-parses only what the change can affect.
  void Set(std::string_view text);
  void Append(std::string_view text);
  // Replaces source bytes [start, end); 0 <= start <= end <= source length is the caller's duty.
  void Edit(int64_t start, int64_t end, std::string_view text);
  void SetStreaming(bool on);

  // Reading. Indices must be below Len().
  int Len() const { return static_cast<int>(blocks.size()); }
  const parser::Block& Block(int i) const { return blocks[static_cast<size_t>(i)]; }
  std::vector<int> Children(int i) const;
  std::string_view Source() const { return src; }
  std::string_view String() const { return src; }
  parser::Extensions Extensions() const { return ext; }
  bool Streaming() const { return streaming; }
  // The block index of the footnote definition with the label.
  bool Footnote(std::string_view label, int* index) const;
  int LineCount(int i) const;
  // Every segment of the block, each followed by a line feed.
  std::string Lines(int i) const;
  // The n-th segment (pad spaces and bytes, no line feed) and its source offset.
  std::pair<std::string, int64_t> Line(int i, int n) const;
  // The block's inline list, parsed on first use and cached. The reference is valid until the
  // next update.
  const std::vector<parser::Inline>& Inlines(int i);
  // The document as HTML.
  std::string HTML();

  // Where the parsed text ends; the text after it is held back while streaming.
  int64_t Cut() const { return cut; }

  // The lowest index of a block that was made, removed, or given another kind, extent, level,
  // next sibling, revision or healing since the last Look (an inline parse counts), other than
  // the root and the blocks that end an update as the last block or around it (those change as
  // the text grows); a block that stops being around the last one counts as changed.
  // INT32_MAX when there is none; 0 before the first Look.
  int Changed() const { return changed; }
  void Look() { changed = INT32_MAX; }

 private:
  friend class blockParser;
  friend class inlineParser;
  friend class htmlWriter;
  friend struct resyncState;
  friend class offsetMap;
  friend class DocumentInspector;  // tests

  // The fields Changed watches of a block that an update may change in place, taken before it.
  struct watched {
    int index = 0;
    parser::Kind kind = Root;
    bool healed = false;
    int32_t start = 0, end = 0, level = 0, next = 0;
    uint32_t rev = 0;
    bool operator==(const watched&) const = default;
  };
  watched watch(int i) const;
  // An update changes in place only the blocks around the last one and those open at the
  // resume point. The first are noted as each update leaves them (watchingLast, by watchEnd;
  // only updates change the blocks) and taken as changed when they are no longer around the
  // last block after the next; the others are taken before the parse that may change them
  // (watching, by watchOpen) and compared after. Both lists keep their room from one update
  // to the next.
  void watchBegin();
  void watchOpen();
  void watchEnd();
  std::vector<int> watchingLast;
  std::vector<watched> watching;
  void touch(int i) { changed = std::min(changed, i); }
  void touch(const parser::Block& b) { touch(static_cast<int>(&b - blocks.data())); }

  void reset();
  void reserve(std::string_view text);
  void appendSeg(int b, seg s);
  std::pair<std::string_view, int32_t> contentOf(int b);
  int64_t srcOffset(int b, int64_t k) const;
  void define(const std::string& key, const linkRef& ref);

  bool parse(int64_t start, int64_t cutAt, resyncState* resync, bool resumed = false);
  void parseTail();
  void parseTailNow(int64_t shown);
  bool extendLine(int64_t shown);
  bool extendRead(int64_t n);
  int64_t continuation(int64_t s, int64_t e) const;
  bool nextItem(int64_t shown);
  bool blankAfterItemLine(int64_t shown);
  bool itemLineGoesOn(int64_t shown);
  bool nextParagraph(int64_t shown);
  bool paragraphEnded(int64_t lineEnd);
  bool paragraphAtTop(int64_t n);
  bool codeLines(int64_t shown);
  bool tableLines(int64_t shown);
  bool heldLines(int64_t shown);
  bool tailMoved(blockParser& bp, int para, int newPara, int64_t n, int64_t oldAt);
  bool tailClosed(int para, int newTail, int64_t n, int64_t oldAt);
  bool topItemsOpen() const;
  bool tailInTopItems() const;
  void closeLeaf(int64_t lineEnd);
  // Whether block i's inline list is the one the seam describes; then it is set aside beside
  // the seam, whose next inline parse of the block takes the front from it.
  bool keepBesideSeam(int i);
  int64_t tailLineEnd() const;
  // known: the last line was found to be paragraph text for good when it was shorter.
  bool paragraphLine(const parser::Block& b, int64_t end, bool known = false) const;
  // The top-level block d, and its first line's offset ro, where a parse must restart for a
  // change at offset a.
  void restartBefore(int64_t a, int* d, int64_t* ro) const;
  void edit(int64_t a, int64_t b, std::string_view t);
  void editNow(int64_t a, int64_t b, std::string_view t);
  // Definitions removed by a truncation: link references under their normalised labels,
  // footnotes under removedNote of theirs. A link label may begin with "^" too (one that is no
  // footnote label, as "^a b"), so the footnotes' keys begin with a space, which no
  // normalised label does; the blocks' label lists name either as "^" and the label.
  using removedMap = std::unordered_map<std::string, linkRef>;
  static std::string removedNote(const std::string& label) { return " ^" + label; }
  // shown: displayCut() when known, -1 to find it. When held table lines make it parse the
  // open top-level block again, what that removes joins removed, and s and o (the first block
  // and offset from which blocks and definitions count as new) go back to its start.
  bool parseShown(resyncState* resync, bool resumed = false, int64_t shown = -1, removedMap* removed = nullptr,
                  int* s = nullptr, int64_t* o = nullptr);
  removedMap truncate(int s, int64_t o, bool sourceKept = true);
  removedMap truncateToResume(int64_t* o);
  void saveInline(int b, bool sourceKept);
  void refsChanged(const removedMap& removed, int s, int64_t o);
  int64_t displayCut() const;
  int64_t heldTableRow(int64_t cutAt) const;
  void unheal();
  void dropCache(parser::Block& b);
  bool adopt(int i);
  bool seamInlines(int i, bool heal);
  bool cellInlines(int i);
  bool plainAppend(int i, std::string_view content, int64_t end, bool heal);
  // Notes that the content from word (a word's start, or the seam) up to seam.clean is inert.
  void noteInert(int64_t word);
  // labels: the list's labels, to which it adds those its entries looked up.
  bool healedWord(int i, std::string_view content, int64_t from, int64_t end, const healFront& f, std::vector<Inline>& list,
                  std::vector<std::string>& labels, bool* clean);
  void plainLines(int i, std::string_view content, int64_t from, int64_t to, std::vector<Inline>& list);
  bool simplePiece(int i, std::string_view content, int64_t from, int64_t to, std::vector<Inline>& list,
                   healFront::closed* marks = nullptr);
  void keepSeamInlines(int i, std::vector<Inline>&& list, std::vector<std::string>&& labels, bool healed);
  void settleSeam(int i, std::string_view content, int64_t q, size_t count, size_t labels, size_t text, int64_t textEnd,
                  bool joins = true);
  seamMark markSeam() const;
  int64_t settledLabel(std::string_view content, int64_t from, const int64_t* at, size_t n) const;
  bool atBefore(std::string_view content, int64_t x);
  bool atLater(std::string_view content, int64_t x, const std::vector<Inline>& list);
  void backToMark(const seamMark& m, std::vector<Inline>& list, std::vector<std::string>& labels);
  bool openCodeRest(int i, std::string_view content, int64_t end, std::vector<Inline>& list);
  bool closeCode(int i, std::string_view content, int64_t end, std::vector<Inline>& list);
  void enterOpenCode(int i, std::string_view content, int64_t end, int64_t at, int64_t len, std::vector<Inline>& list,
                     size_t labels);

  std::string src;
  parser::Extensions ext = 0;
  std::vector<parser::Block> blocks;
  std::vector<seg> segs;
  // Segments from this index on may have been rewritten or dropped since the streaming tail's
  // seam last compared its own with them (see inlineSeam::segs); those before are as they were.
  int32_t segsSame = 0;
  void segsChanged(size_t from) { segsSame = std::min(segsSame, static_cast<int32_t>(from)); }
  std::unordered_map<std::string, linkRef> refs;
  std::vector<definition> defs;
  std::unordered_map<std::string, int> notes;
  int64_t restart = 0;
  int restartAt = 1;
  bool streaming = false;
  int tail = -1;
  int64_t cut = 0;
  std::vector<oldInline> oldInl;
  resumePoint resume;
  int healedAt = -1;
  inlineSeam seam;
  // Entries of the streaming tail's list when last set: a new tail's list starts with room for
  // as many, so that growing it does not move the entries of each block several times over.
  size_t tailEntries = 0;
  uint32_t revs = 0;
  int32_t changed = 0;
  std::unique_ptr<inlineParser> inp;
  std::vector<std::pair<int32_t, int32_t>> rowCells;  // the block parser's (blockParser::cells)
};

// A new document with the extension set.
Document New(Extensions ext);

}  // namespace kivo::parser
