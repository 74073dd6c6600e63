// Virtualised lists: a count of rows that a row function builds on demand, of which only the
// rows near the visible part are built. The position is kept as an anchor row and its offset,
// so rows above that change height or are inserted or removed (recognised by key) do not move
// what the user looks at; a list can follow its end as rows are added and grow.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivo/ui/anykey.h"
#include "kivo/ui/element.h"
#include "kivo/ui/list_heights.h"
#include "kivo/ui/motion.h"
#include "kivo/ui/node.h"
#include "kivo/ui/style/theme.h"
#include "kivo/ui/table.h"

namespace kivo::ui {

struct ListState;
struct context;

// A multiple selection keyed by row key; each method reports whether anything changed where
// it returns bool.
class Selector {
 public:
  virtual ~Selector() = default;
  virtual bool clear() = 0;
  virtual bool has(const anyKey& key) const = 0;
  virtual bool set(const anyKey& key, bool on) = 0;
  virtual int64_t size() const = 0;
};

struct SortOrder {
  std::string Column;
  bool Descending = false;
};

// A pending scroll request of a list.
struct listRequest {
  bool set = false, end = false, near = false, offset = false, hint = false;
  int64_t row = 0;
  Align align = 0;
  double y = 0;
};

struct listHeader {
  int64_t row = -1, from = 0, stop = 0;
  bool ok = false;
};

struct listRow {
  int64_t i = 0;
  anyKey key;
  node* e = nullptr;
  double y = 0;
};

struct listRowID {
  int64_t row = 0;
  anyKey key;
};

struct listFrame;

// The row being built.
struct rowBuild {
  listFrame* f = nullptr;
  int64_t i = 0;
  anyKey key;
  bool clicked = false, chosen = false, dbl = false;
};

// One pass's build of a list.
struct listFrame {
  context* c = nullptr;
  node* e = nullptr;
  node* owner = nullptr;
  ListState* s = nullptr;
  int64_t n = 0;
  std::function<void(int64_t)> row;
  uint64_t frame = 0;
  int64_t pass = -1;
  bool flat = false, tree = false, grid = false;
  Theme theme;
  std::vector<listRow> rows;
  std::unordered_map<int64_t, size_t> at;
  rowBuild rb;

  // Builds row i under the list element.
  node* build(int64_t i);
  // Builds row i during layout and marks the engine's late flag.
  node* buildLate(int64_t i);
  // Selection steps (with their row lookups).
  void choose(int64_t i);
  void toggle(int64_t i);
  void extend(int64_t i, bool additive);
  void lead(int64_t i, bool setPivot);
  // The keyboard step: pressed(modifiers, key) tells the keys delivered to the owner in this
  // pass; typedText is what was typed for type-ahead.
  void navigate(const std::function<bool(uint8_t, uint16_t)>& pressed, const std::string& typedText);
  // A drop of carried rows at y (list coordinates): reports the new place through Reorder.
  void drop(const std::vector<int64_t>& carried, double y);
  // Makes the rows drag sources of the rows they carry and the list their drop target; a
  // drop reorders through Reorder.
  void reorder();
  // Marks row r of a list with a cursor as a selectable row.
  void selectableRow(node* r, int64_t i);
  // Marks the owner changed (or submitted) and asks for another pass.
  void notify(bool submit = false);
  int64_t step(int64_t from, int64_t d) const;
  int64_t page(int64_t d) const;
  int64_t typed(const std::string& s) const;
  std::vector<int64_t> dragged(int64_t i) const;
  int64_t dropAt(double y) const;
  void click(int64_t i, uint8_t mods);
  bool header(int64_t i) const;
  anyKey keyOf(int64_t i) const;
};

struct ListState {
  std::function<anyKey(int64_t)> Key;
  bool FollowEnd = false;
  const Animation* FollowAnimation = nullptr;
  int64_t* Selected = nullptr;
  Selector* Selection = nullptr;
  std::function<std::string(int64_t)> Label;
  std::function<bool(int64_t)> Header;
  std::function<void(const std::vector<int64_t>&, int64_t)> Reorder;
  SortOrder* Sort = nullptr;
  std::vector<SortOrder>* SortBy = nullptr;
  TableLayout Columns;
  bool RoundRows = false;

  int64_t anchor = 0;
  double inset = 0;
  anyKey anchorKey;
  bool following = false, followPaused = false, started = false;
  channel followLag;
  double followDrawn = 0;  // the lag the rows were drawn with last frame
  int64_t followRow = 0;
  anyKey followKey;
  double followBelow = 0;
  float followWidth = 0;
  bool followSeen = false;
  bool laidOut = false;
  double wroteY = 0;
  listRequest req;
  listHeights heights;
  float width = 0;
  double gap = 0, padTop = 0, border = 0;
  int64_t first = 0, last = -1;
  bool atEnd = false, read = false;
  int64_t selRow = -1;
  anyKey selKey;
  int64_t lead = -1, pivot = -1, span = 0;
  anyKey pivotKey;
  listHeader header;
  std::unordered_map<uint64_t, listRowID> rows;
  listFrame frame;
  bool editables = false, editablesNow = false;
  anyKey editKey;
  bool editAsked = false;

  void ScrollToEnd();
  void ScrollIntoView(int64_t row);
  void PauseFollowing();
  bool AtEnd();

  // The cursor: Selected when set, else the lead of a multiple selection; -1 without one.
  int64_t cursor() const;
  bool hasCursor() const { return Selected != nullptr || Selection != nullptr; }
  void setCursor(int64_t i);
  // The nearest header at or above row; -1 for none.
  int64_t headerAbove(int64_t row, int64_t n);
  // The row of key near `near`, within 1000 rows each way.
  std::pair<int64_t, bool> find(const anyKey& key, int64_t near, int64_t n) const;
  // (row, top in the box) of the row at content offset y.
  std::pair<int64_t, double> anchorAt(double y);
  // (anchor, from, to) of the rows to build, the view v high.
  std::tuple<int64_t, int64_t, int64_t> plan(double v, int64_t n);
};

// A vertically scrolling list of n rows under the current parent: row(i) builds row i's content
// (under the row's own box) only for the rows being laid out. The padding, gap and size
// modifiers of the returned element apply to the list's content. A null state is kept on the
// element.
Element List(const Context& c, ListState* s, int64_t n, std::function<void(int64_t)> row);

// Builds a list's frame for this pass: syncs the state, plans and builds the rows. `e` hosts
// the rows (and is their owner for a plain list).
void buildList(context* c, node* e, node* owner, ListState* s, int64_t n, std::function<void(int64_t)> row);
// Before planning: takes over scrolls made by others and rows inserted above the anchor.
void syncList(node* e, ListState* s, int64_t n);
// Lays the list out at its border box w x h.
void layoutList(node* e, float w, float h);
// The list's natural content height: all rows with their gaps.
float listNaturalHeight(node* e);
// Lays the list out again to show content offset y (a reveal); child is the row or box being
// revealed.
void relayoutList(node* e, node* child, double y);
// Pins the header of the section at the top (top = the list's top border): returns the pinned
// header row's element, or none.
node* pinHeader(node* e, int64_t anchor, int64_t last, double top);
// The row that holds the keyboard focus, if built.
std::pair<int64_t, bool> focusedRow(node* e, int64_t n);

}  // namespace kivo::ui
