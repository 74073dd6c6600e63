// The Markdown view's per-element state and the operations of its frame: the block walk,
// paragraphs and their inline pieces, code blocks, tables, images, links, lists, footnotes
// and selection copy. Internal to the package (tests read it).
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivo/internal/text/types.h"
#include "kivo/transfer/transfer.h"
#include "kivo/ui/api.h"
#include "kivo/ui/editor/syntax.h"
#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/reveal.h"
#include "kivo/ui/markdown/spans.h"
#include "kivo/ui/markdown/theme.h"
#include "kivo/ui/markdown/view.h"
#include "kivo/ui/node.h"
#include "kivo/ui/textselection.h"

namespace kivo::markdown {

// The built spans of one paragraph, heading or table cell, by block index, with the key they
// were built for.
struct paraCache {
  int32_t start = 0, end = 0;
  parser::Kind kind = parser::Root;
  uint32_t rev = 0;
  spanStyle base;
  bool ok = false;
  para p;
};

// A text element made in this frame: its block and, for elements that show raw lines (code,
// HTML and math), the first line it shows; −1 for paragraph-like blocks.
struct elemInfo {
  uint64_t id = 0;
  int block = 0;
  int line = 0;
};

// The element records of a frame, in tree order. The storage keeps the records of the last frame
// past the end of this one's: a kept element whose records land where they lay in the last frame
// takes them as they are (see adopt), and a frame of a long streaming table or list copies none
// of the records of its finished rows or items.
class recordList {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const elemInfo* begin() const { return buf_.data(); }
  const elemInfo* end() const { return buf_.data() + n_; }
  const elemInfo& operator[](size_t k) const { return buf_[k]; }
  const elemInfo& back() const { return buf_[n_ - 1]; }
  void push_back(const elemInfo& e) {
    if (n_ < buf_.size())
      buf_[n_] = e;
    else
      buf_.push_back(e);
    n_++;
  }
  // Starts a frame: the records written so far are the last frame's.
  void clear() {
    last_ = n_;
    n_ = 0;
  }
  // Appends the records a kept element holds. `at` and `frame` say where and in which frame they
  // were last put in; while they were put in the last frame at the end this frame has reached,
  // the storage there holds them still (a frame writes only at its end), and they are taken
  // without a copy.
  void adopt(const std::vector<elemInfo>& recs, size_t& at, uint64_t& frame, uint64_t now) {
    if (!(frame + 1 == now && at == n_ && n_ + recs.size() <= last_)) {
      if (buf_.size() < n_ + recs.size()) buf_.resize(n_ + recs.size());
      std::copy(recs.begin(), recs.end(), buf_.begin() + static_cast<std::ptrdiff_t>(n_));
    }
    at = n_;
    frame = now;
    n_ += recs.size();
  }

 private:
  std::vector<elemInfo> buf_;
  size_t n_ = 0, last_ = 0;
};

// A text a build of a block would show: its record, when the view records its element.
struct shownText {
  bool recorded = false;
  elemInfo rec;
  std::string text;
};

// Up to 32 lines of highlighted code, and what its element was last drawn with: a revision
// that moves with every change of its lines, and the element's record. The spans are made
// when the element is: they are those of revision spansRev, of which the first spansFor lines
// still hold at the current one. at[k] is the span the chunk's line k starts with (its line
// feed before it, for lines after the first); blank marks the one space an empty chunk holds in
// place of its lines.
struct codeChunk {
  // Shared with the chunk's text element, which shows them without a copy (see ui::SpanList).
  std::shared_ptr<ui::SpanList> spans = std::make_shared<ui::SpanList>();
  std::vector<size_t> at;
  bool blank = false;
  uint64_t spansRev = 0;
  int spansFor = 0;
  int n = 0;
  bool ok = false;
  uint64_t rev = 0;
  elemInfo drawn;
  // plainAt[k]: line k shows printable ASCII and tabs alone, in the regular face. A chunk of
  // only such lines (plain) is as tall and as wide as the code font's metrics say, without
  // being laid out (see CodeBlockView::Body).
  std::vector<char> plainAt;
  bool plain = false;
  // The widest line's width, for the revision and the measuring style it was worked out for.
  float wide = 0;
  uint64_t wideRev = 0, wideGen = 0;
  // In a block built near the view alone: whether the last layout found the chunk built and
  // near the view, or in it; and the frame that last built it.
  bool near = false, shown = false;
  uint64_t builtFrame = 0;
  // The height the last layout that built the chunk measured, for the revision and measuring
  // style it was measured at.
  float seenH = -1;
  uint64_t seenRev = 0, seenGen = 0;
};

inline constexpr int kChunkLines = 32;
// The chunks of a code block go in groups of this many (see CodeBlockView::Body).
inline constexpr size_t kChunkGroup = 8;

// One code block's highlighting cache, kept by the block's start offset.
struct codeState {
  std::string lang;
  std::shared_ptr<const editor::Tokenizer> tok;  // none: plain text
  std::vector<std::string> lines;                // content lines as the document gives them
  std::vector<uint64_t> ends;                    // lexer state after each line
  std::vector<std::vector<editor::Token>> toks;  // tokens of each line
  std::vector<codeChunk> chunks;
  // The frame and document the lines were last compared in (see highlight).
  uint64_t frame = 0, doc = 0;
  ui::Time copiedAt{};
  // Work done so far, for tests and benchmarks: lines tokenized, chunks rebuilt.
  int tokenized = 0, rebuilt = 0;
  // A long block without wrapping builds its chunks only near the view: the frame that last
  // drew it so, and the empty texts before and after its chunks, which a selection of
  // everything in the block reaches from and to (see fillChunks).
  uint64_t lazyFrame = 0;
  uint64_t startID = 0, endID = 0;
  // Where each chunk starts in such a block, in the measuring style of generation ysGen: ys[j]
  // is the sum of the heights the chunks before j stand for, added one after another as the
  // column adds them. A rebuilt chunk, one measured anew and another style cut it back, and it
  // grows to the chunk asked for (see chunkY): a frame of a block that streams adds the last
  // chunk alone.
  std::vector<float> ys{0.0f};
  uint64_t ysGen = 0;
  // The widest line of the chunks from..to − 1 of the head and of the tail part, in the
  // measuring style of generation gen (see widestOf).
  struct wideRange {
    size_t from = 0, to = 0;
    float wide = 0;
    uint64_t gen = 0;
  };
  wideRange headWide, tailWide;
};

// What the code font measures at the style of a code block: the height of a text of k lines
// (heights[k]) and the width of a line of n characters, each as laid out once. A line of
// printable ASCII in a monospace font is as wide as any other of as many characters, and as
// tall as any other line.
struct codeProbe {
  text::Params p;
  bool set = false;
  uint64_t gen = 0;  // moves with the style
  // The node and frame the style was last taken from.
  const ui::node* node = nullptr;
  uint64_t frame = 0;
  std::vector<float> heights;
  std::unordered_map<size_t, float> widths;
  // Whether the style's font gives every printable ASCII character one advance and one line
  // height, as a monospace font does: only then does a line stand for its count of characters.
  bool mono = false;
};

struct tableState {
  std::vector<float> widths;
  // What the widths were last worked out for: the frame, the table's block index, its style,
  // the theme and the document. While a streaming table's widths were worked out in the last
  // frame for the same, they hold the cells of every row the document changed none of since.
  uint64_t frame = 0, theme = 0, doc = 0;
  int index = 0;
  spanStyle base;
};

// What a top-level block's memoised element was last built from: the element records its
// build left, which a frame that reuses the element adds again, and whether it waited for an
// image then (a loaded image changes it without any revision moving).
struct blockMemo {
  std::vector<elemInfo> elems;
  // Where the records were last put in the frame's records, and in which frame (see adopt).
  size_t elemsAt = 0;
  uint64_t elemsFrame = 0;
  bool waiting = false;
  // A run of list items: the revision it was last given while fixed (0: none), what it was
  // worked out from around the items, and the kind, extent, revision and healing of every
  // block of the items then. While all of them read the same, so does the revision.
  uint64_t rev = 0, around = 0;
  spanStyle base;
  std::vector<int64_t> blocks;
  // The frame in which the record was last found to hold, and the block index the run ends
  // before then: while the document changed no block below it since that frame (the one
  // before), the record holds without reading the blocks again.
  uint64_t seen = 0;
  int to = 0;
};

// The same for a list item other than the last, which is kept the same way inside a list
// that streams, with the text style it was drawn in.
struct itemMemo {
  std::vector<elemInfo> elems;
  size_t elemsAt = 0;
  uint64_t elemsFrame = 0;
  bool waiting = false;
  spanStyle base;
};


// The rows of a table or the items of a list, by block index, as the frame that last read them
// found them: the frame after reads only those from the last the document changed none of.
struct childList {
  std::vector<int> keys;
  uint64_t frame = 0, doc = 0;
  int index = 0;
};

// A top-level block as the walk draws it: its index, the index after it and the gap above it.
struct topBlock {
  int c = 0, next = 0;
  float gap = 0;
};

// A part of a long reply that is built only near the view: a top-level block (level 0), a run
// of kBlockRun of them (level 1) or a run of kRunFan runs of the level below. Whether the last
// layout found it built and near the view, or in it, and for a block the height it was last
// measured or estimated at, at a width, for the block as it read then (key).
struct partRec {
  bool near = false, shown = false;
  bool measured = false;
  float w = -1, h = 0;
  uint64_t key = 0;
  // What a screen reader reads of a block not built, for the block as it read then (saidKey).
  std::string said;
  uint64_t saidKey = 0;
  // Whether a build of the block holds an element the keyboard can focus, for the block as it
  // read then (focusKey).
  bool focusable = false;
  uint64_t focusKey = 0;
};

// Finished top-level blocks or table rows kept together in one memoised run.
constexpr size_t kBlockRun = 16;
// Finished list items kept together in one memoised run. Runs this short leave few of the items
// before the last to be visited in each frame of a long list that streams (the kept runs before
// them are visited instead, a few on each level of runs).
constexpr size_t kItemRun = 8;
constexpr size_t kRunFan = 4;     // runs kept together in one run of the next size

struct viewState {
  Options* o = nullptr;
  std::unique_ptr<parser::Document> doc;
  parser::Extensions ext = 0;
  ui::Theme uiTh;
  std::unique_ptr<Theme> def;  // DefaultTheme of uiTh
  Theme th;                    // the resolved theme of this frame
  std::vector<paraCache> paras;
  recordList elems;
  revealState reveal;
  std::unordered_map<int32_t, codeState> codes;
  std::unordered_map<int32_t, tableState> tables;
  // The rows and items of tables and lists, by their start offset (see childrenOf).
  std::unordered_map<int32_t, childList> kids;
  int scrollTo = -1;
  std::unordered_map<std::string, int> notes;
  // The source up to here holds no "[^", which starts every footnote definition: while all of
  // it is so, there are no notes to number (npos: one was found).
  size_t noteFree = 0;
  spanBuilder sb;
  fadeFn fade;
  // Top-level blocks by index, each drawn inside a memoised element so that the blocks before
  // the one that streams keep their elements and layout.
  std::unordered_map<int, blockMemo> memos;
  // List items by block index, each in a memoised element of its own: a reply that is one long
  // list streams into its last item, and the items before keep their elements.
  std::unordered_map<int, itemMemo> itemMemos;
  // Runs of finished list items (kItemRun), table rows or top-level blocks (kBlockRun) by the
  // block index of their first, each in one more memoised element around theirs: a frame of a
  // long list or reply then reuses a few runs instead of every item or block.
  std::unordered_map<int, blockMemo> runMemos;
  // Runs of kRunFan runs (of kRunFan of those, and so on) by their size and the block index of
  // their first item or block: the number of kept elements a frame visits grows with the
  // logarithm of the finished part of the reply.
  std::unordered_map<uint64_t, blockMemo> groupMemos;
  bool handed = false;       // the document was handed to the caller's Block since it was last set
  uint64_t themeSerial = 0;  // moves with the resolved theme
  uint64_t docSerial = 0;    // moves when the document starts over
  uint64_t volatileSerial = 0;
  uint64_t frame = 0;        // moves with every frame
  int unchanged = 0;         // the document changed no block below this since the last frame
  int waiting = 0;           // images asked for and not loaded yet, this frame
  int drawn = 0;             // top-level blocks drawn (not kept) in the last frame
  int drawnItems = 0;        // list items and table rows drawn (not kept) in the last frame
  ui::Time now{};
  bool unsteady = false;     // this frame: no block's drawing is fixed by its revision
  // A reply of more than kBlockRun top-level blocks builds them only near the view (see
  // lazyRuns): its top-level blocks of this frame, the parts by level and first block index,
  // and the blocks that must be built wherever they are.
  std::vector<topBlock> tops;
  std::unordered_map<uint64_t, partRec> parts;
  // Of the top-level blocks before k: forced[k] those built at once, musts[k] those the layout
  // builds wherever they are.
  std::vector<int> forced, musts;
  // What a selection that runs over blocks not built is completed from: the empty texts that
  // open and close the blocks (select-all reaches from one to the other), the parts that hold
  // blocks built in the last frame by element, the engine whose states tie an element to its
  // part, and the window's language.
  uint64_t startID = 0, endID = 0;
  std::unordered_map<uint64_t, size_t> builtTops;
  std::vector<char> builtTop;
  ui::engine* rt = nullptr;
  std::string locale;

  // ---- The frame (view.cpp) ----
  void theme(const ui::Context& ctx);
  void blocks(const ui::Context& ctx, int parent, bool tight, const spanStyle& base);
  // The revision of a top-level block's drawing: fixed while nothing it reads can change,
  // new in every frame otherwise.
  uint64_t blockRevision(int index, bool last, float gap);
  // What the revision of a run of top-level blocks reads besides its blocks.
  uint64_t runsAround() const;
  // The same for list item `item` of a list, drawn with that number and marker width.
  uint64_t itemRevision(int item, bool last, int64_t number, float width, bool tight, const spanStyle& base);
  // The revision of the run of finished items k up to g (not included) of a list, whose
  // first item has number `first`: that of all its items, taken from the run's record while
  // their blocks read as when it was worked out.
  uint64_t runRevision(blockMemo& m, const std::vector<int>& items, size_t k, size_t g, int64_t first, float width,
                       bool tight, const spanStyle& base);
  // The revision of a run kept in m that ends before block `to`: the one recorded while the
  // record was made with the same `around` and each of its `fields`-wide entries reads the same
  // now (peek(j, out) for j < entries), or, in the frame after one in which it held, while the
  // document changed no block below `to`; otherwise that of its parts mixed from `seed`
  // (revise(j) for j < parts; one with the top bit set changes in every frame, and so then does
  // the run), recorded when it is fixed and recordable.
  uint64_t recordedRevision(blockMemo& m, int to, uint64_t around, bool recordable, size_t entries, size_t fields,
                            const std::function<void(size_t, int64_t*)>& peek, uint64_t seed, size_t parts,
                            const std::function<uint64_t(size_t)>& revise);
  // Runs build (which draws a top-level block, or a run of finished blocks or items) inside a
  // memoised element of the revision; the element records the build leaves are kept in m for
  // the frames that reuse the element, which add them again.
  ui::Element keptRun(const ui::Context& ctx, blockMemo& m, uint64_t revision, const std::function<void()>& build);
  // Draws children 0 … keys.size() − 1 of a list or of the document (keys: their block
  // indices) with one(k); more than `run` of them go in runs of `run`, kept while
  // full, finished and fixed (revision(k, g): that of children k up to g), and the runs in
  // larger runs, each child staying in the same runs as the children after it come. A larger
  // run whose revision was recorded in the last frame keeps it without its runs' revisions
  // being worked out while the document changed no block below its end since, and `around`
  // (what the runs' revisions read besides their blocks) and `base` read the same.
  void keptRuns(const ui::Context& ctx, const std::vector<int>& keys,
                const std::function<uint64_t(size_t, size_t)>& revision, const std::function<void(size_t)>& one,
                uint64_t around, const spanStyle& base, size_t run);
  // The top-level blocks of a long reply in runs as keptRuns has them, each block and run a
  // part that is built only near the view (all of them when `all` is set); the block of tops[k]
  // in its part, and run j of `size` runs.
  void lazyRuns(const ui::Context& ctx, bool tight, const spanStyle& base, bool all);
  void lazyRun(const ui::Context& ctx, size_t j, size_t size, bool tight, const spanStyle& base);
  void lazyBlock(const ui::Context& ctx, size_t k, bool tight, const spanStyle& base);
  // The height the part of tops[k], and of run j of `size` runs, stands for at width w while
  // it is not built: as measured, or estimated, and summed as a column lays its parts out.
  float blockHeight(size_t k, float w);
  float runHeight(size_t j, size_t size, float w);
  // What a block's measured height holds for: what it shows and how.
  uint64_t heightKey(size_t k) const;
  // The texts of the blocks of tops[from … to), as a screen reader reads them while they are not
  // built.
  std::string said(size_t from, size_t to);
  // Whether a build of block `index` (top-level: tops[k]) holds an element the keyboard can
  // focus: a link, a footnote reference, a code block's copy button, or anything the caller
  // draws.
  bool focusable(int index);
  bool focusableTop(size_t k);
  // A guess at a block's height at width w, from its kind and source.
  float estimate(int index, float w) const;
  ui::Element block(const ui::Context& ctx, int index, bool tight, const spanStyle& base);
  // The child blocks of a table or list: its rows or items.
  const std::vector<int>& childrenOf(int index);
  ui::Element defaultBlock(const ui::Context& ctx, int index, bool tight, const spanStyle& base);
  // The built para of a paragraph, heading or cell.
  para& paraOf(int index, const spanStyle& base);
  ui::Element paragraph(const ui::Context& ctx, int index, const spanStyle& base);
  ui::Element drawPiece(const ui::Context& ctx, int index, const piece& pc);
  void note(const ui::Element& e, int block, int line);
  void fadeIn(const ui::Element& e, int block);
  void forget();
  // The raw lines of a block without trailing newlines.
  std::string rawText(int index) const;

  // ---- Code blocks (code.cpp) ----
  ui::Element codeBlock(const ui::Context& ctx, int index);
  codeState& codeStateOf(int index);
  // Whether a code block shows its "copied" confirmation at this time.
  bool copyShowing(ui::Time now) const;
  void highlight(codeState& cs, int index);
  // The chunks of a long code block, each built only near the view (under `inner`, the column
  // that holds them).
  void lazyChunks(const ui::Context& ctx, codeState& cs, int index, ui::node* inner);
  // Chunk j as a part of its own (built at once when `now` is set).
  void chunkPart(const ui::Context& ctx, codeState& cs, int index, size_t j, ui::node* inner, bool now);
  // Brings chunk j's spans to its revision.
  void chunkSpans(codeState& cs, size_t j);
  // One chunk's elements.
  void codeChunkText(const ui::Context& ctx, codeState& cs, int index, size_t j);
  // A plain chunk's height and width, in the code style of node n.
  float chunkHeight(const codeChunk& ch, ui::node* n);
  float chunkWidth(codeState& cs, size_t j, ui::node* n);
  // Where chunk j of a block built near the view starts (see codeState::ys), or −1 while a
  // chunk before it that is not plain was not measured at its revision and style.
  float chunkY(codeState& cs, size_t j, ui::node* n);
  // The widest line of chunks from … to − 1, kept in r for the chunks before the last.
  float widestOf(codeState& cs, codeState::wideRange& r, size_t from, size_t to, ui::node* n);
  // Sets the probe to the code style of node n.
  void probeStyle(ui::node* n);
  // Whether a code block in the style of node n may stand for its chunks not built.
  bool chunksStandIn(ui::node* n);
  // The text of chunk j as its element shows it.
  std::string chunkText(const codeState& cs, size_t j) const;
  // The selection with the chunks not built of code blocks it runs over put in.
  std::vector<ui::SelectedText> fillChunks(const std::vector<ui::SelectedText>& sel);
  codeProbe probe;
  // The code blocks drawn with chunks built only near the view this frame: block index, state.
  std::vector<std::pair<int, codeState*>> lazyCodes;

  // ---- Tables (table.cpp) ----
  ui::Element table(const ui::Context& ctx, int index, const spanStyle& style);
  // The text of cell c in row style rs, aligned so; fixed: its row's drawing is fixed by its
  // revision, and so, while its block reads the same, is the text's.
  void cellText(const ui::Context& ctx, int c, const spanStyle& rs, uint8_t align, bool fixed);
  // The revision of row k of a table's rows (last: the row that streams), drawn in row style
  // rs over columns of the widths and alignments `around` stands for.
  uint64_t rowRevision(const std::vector<int>& rows, size_t k, int end, bool last, uint64_t around,
                       const spanStyle& rs);

  // ---- Images (image.cpp) ----
  std::shared_ptr<ui::ImageSource> image(const ui::Context& ctx, const std::string& url);
  ui::Element images(const ui::Context& ctx, int index);

  // ---- Links, lists and footnotes (links.cpp) ----
  // One link around its label pieces.
  ui::Element link(const ui::Context& ctx, const parser::Inline& x, const std::function<void()>& label);
  int headingNamed(std::string_view name);
  ui::Element list(const ui::Context& ctx, int index, const spanStyle& base);
  ui::Element marker(const ui::Context& ctx, int list, int item, int number, int depth, float width);
  void numberNotes();
  int noteNumber(std::string_view label) const;
  void footnotes(const ui::Context& ctx);

  // ---- Selection copy (copy.cpp) ----
  // The clipboard forms of a selection: plain text, HTML and the Markdown source.
  transfer::Data copyData(const std::vector<ui::SelectedText>& sel);
  // The selection as it reads on screen.
  std::string copyText(const std::vector<ui::SelectedText>& sel);
  // The source of the selection, completed with the syntax of the constructs it cuts through;
  // the whole source when nothing is selected.
  std::string copyMarkdown(const std::vector<ui::SelectedText>& sel);
  // The same of a selection whose blocks are all put in (filled).
  std::string joinText(const std::vector<ui::SelectedText>& sel) const;
  std::string sourceOf(const std::vector<ui::SelectedText>& sel);
  // What separates two consecutive pieces in the plain text.
  std::string_view separator(const elemInfo& prev, const elemInfo& cur) const;
  // The source offset of code point `offset` of an element's text; atEnd: it closes a range.
  int64_t srcAt(const elemInfo& r, int64_t offset, bool atEnd);
  // The opening syntax of the inlines of a block that enclose pos, outer first.
  std::string openAt(int index, int64_t pos);
  // Their closing syntax, inner first.
  std::string closeAt(int index, int64_t pos);
  std::string closeSyntax(const std::vector<parser::Inline>& in, size_t i) const;
  // The record of an element of this frame, or none.
  const elemInfo* record(uint64_t id) const;
  // The selection with the blocks not built that it runs over put in: what a view built whole
  // would give for them, every text a piece, selected whole, with a record of its own when the
  // view records the element that would show it.
  std::vector<ui::SelectedText> filled(const std::vector<ui::SelectedText>& sel);
  // The texts a build of block `index` would show that a selection takes, in order.
  void shownTexts(int index, std::vector<shownText>& out);
  // The built spans of a paragraph, heading or cell, or, when it is not built, those made into
  // `made`; and its text.
  const para& paraFor(int index, para& made);
  std::string paraText(int index);
  // The top-level block (its index in tops) holding an element of the last frame; −1 for the
  // empty text before the blocks, tops.size() for the one after and for what follows them.
  int64_t topOf(uint64_t id) const;
  std::vector<elemInfo> filledRecords;  // the records of the texts filled in
};

// A payload of one item holding the text as "text/plain" and as "text/markdown".
transfer::Data markdownData(std::string_view text);
// Code points start … end − 1 of the text, clamped to it.
std::string_view runeSlice(std::string_view text, int64_t start, int64_t end);
// A letter or a decimal digit of any script.
bool isAlnum(char32_t r);

viewState newState();

// The body of View and Stream.
ui::Element build(const ui::Context& ctx, std::string_view source, Options* opts, bool streaming);

// Whether the view may hand a link widget this destination.
bool linkAllowed(std::string_view dest, bool routed);

// The state of the view whose root is e, or none (tests).
viewState* stateOf(const ui::Element& root);

}  // namespace kivo::markdown
