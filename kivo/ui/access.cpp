// The accessibility tree: which elements become accessible nodes, with roles, names, values,
// ranges, states and actions; the focused node; and the actions that assistive technology
// asks for, turned into the same input the keyboard and pointer give.
#include <algorithm>

#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace kivo::ui {

namespace {

// Decides two things: accessElement descends only into exposed elements with these roles, and
// accessDetails names the others from their inner text. A new role left out here loses its
// descendants as separate nodes.
bool containerRole(Role r) {
  switch (r) {
    case RoleGroup:
    case RoleList:
    case RoleScrollArea:
    case RoleDialog:
    case RolePopup:
    case RoleTabList:
    case RoleStatus:
    case RoleTable:
    case RoleRow:
    case RoleCell:
    case RoleTree:
    case RoleListItem:
    case RoleToolbar:
    case RoleRadioGroup:
    case RoleAlertDialog:
    case RoleMenu:
    case RoleMenuBar:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Returns the role and whether the element becomes a node. An explicit role wins, and RoleNone
// hides the element itself but not its children. With no role set, the order of the tests matters:
// an editable element that can also be pressed is a text field, not a button. Text and images
// without content or label stay out of the tree.
std::pair<Role, bool> node::accessRole() const {
  if (role == RoleNone) return {0, false};
  if (role >= 2) return {role, true};
  if (takesText || (flags & flagEditable) != 0) return {RoleTextField, true};
  if (kind == kindText) return {RoleText, !text.empty()};
  if (kind == kindImage || kind == kindIcon) return {RoleImage, !label.empty()};
  if ((flags & flagPress) != 0 && (flags & flagFocusable) != 0) return {RoleButton, true};
  if ((flags & flagsScroll) != 0) return {RoleScrollArea, true};
  if (!label.empty() || (flags & flagFocusable) != 0) return {RoleGroup, true};
  return {0, false};
}

// Collects visible text in tree order, joined by single spaces: a button holding the texts "Save"
// and "now" gives "Save now".
std::string node::innerText() const {
  std::string out;
  std::function<void(const node*)> walk = [&](const node* n) {
    if ((n->flags & flagHidden) != 0) return;
    if (n->kind == kindText) {
      // A text's children are inline: their texts are already joined into its own.
      if (!n->text.empty()) {
        if (!out.empty()) out += ' ';
        out += n->text;
      }
      return;
    }
    for (const node* ch = n->first; ch != nullptr; ch = ch->next) walk(ch);
  };
  walk(this);
  return out;
}

// Fills in everything but identity, parent, role and bounds. The caller sets Label and perhaps a
// scroll action beforehand, so this code only adds to Actions and treats Label as the element's
// own name.
void engine::accessDetails(accessNode& a, node* n, Role r) {
  bool disabled = disabledUp(n) || (n->st != nullptr && (n->st->flags & flagDisabled) != 0);
  if (disabled) a.States |= accDisabled;
  if (n->segment) a.States |= accSegment;
  if (n->vertical) a.States |= accVertical;
  if (n->search) a.States |= accSearch;
  if (n->invalid) a.States |= accInvalid;
  if (n->sort == 1) a.States |= accSortAscending;
  if (n->sort == 2) a.States |= accSortDescending;
  a.Description = n->description;
  if (n->nameFrom != nullptr) {
    std::string name = n->nameFrom->label;
    if (name.empty() && n->nameFrom->kind == kindText) name = n->nameFrom->text;
    // The naming element supplies the name when there is none. With nameJoin it goes in front:
    // "Volume" naming an element labelled "Left" gives "Volume Left".
    if (a.Label.empty())
      a.Label = name;
    else if (n->nameJoin && !name.empty())
      a.Label = name + " " + a.Label;
  }
  if (n->setSize > 0) {
    a.PosInSet = n->setPos;
    a.SetSize = n->setSize;
  }
  if (n->choosesItems) a.States |= accSelectable;
  if (n->chooseMany) a.States |= accMultiSelectable;
  // Most containers stay unnamed here, since their children are read as nodes of their own. List
  // items, statuses and rows are the exceptions and take their text as a name. This must follow
  // the naming element, which has precedence.
  if (a.Label.empty() && (!containerRole(r) || r == RoleListItem || r == RoleStatus || r == RoleRow)) {
    a.Label = n->innerText();
  }
  // A description that only repeats the name (a tip that says what the button is called)
  // would be read twice.
  if (a.Description == a.Label) a.Description.clear();
  if (n->checked == 2) a.States |= accChecked;
  if (n->checked == 3) a.States |= accMixed;
  if (n->expanded) a.States |= accExpanded;
  if (n->expandable) a.States |= accExpandable;
  a.Level = n->level;
  const nodeRare& rare = n->rare();
  a.Value = rare.accValue;
  if (rare.hasRange) {
    a.Min = rare.accRange[0];
    a.Max = rare.accRange[1];
    a.Now = rare.accRange[2];
    a.Step = rare.accStep;
  }
  // Rows count from 0 but positions from 1, so row 0 of a list of 5 is 1 of 5. This replaces any
  // position set above.
  if (n->listRow && n->parent != nullptr && n->parent->list != nullptr) {
    a.PosInSet = n->rowIndex + 1;
    a.SetSize = n->parent->list->n;
  }
  if (listFrame* f = n->rowsOf; f != nullptr) {
    a.SetSize = f->n;
    if (f->s != nullptr && (f->s->Selected != nullptr || f->s->Selection != nullptr)) a.States |= accSelectable;
    if (f->s != nullptr && f->s->Selection != nullptr) a.States |= accMultiSelectable;
  }
  if ((n->flags & flagChoosableRow) != 0) a.States |= accSelectable;
  if (n->st != nullptr && (n->st->vw <= 0 || n->st->vh <= 0) && n->w > 0 && n->h > 0) a.States |= accOffscreen;
  // A disabled element offers none of these actions, though a scroll action set by the caller
  // remains.
  if (!disabled) {
    if ((n->flags & (flagFocusable | flagEditable | flagChoosableRow)) != 0 || n->takesText) {
      a.States |= accFocusable;
      a.Actions |= accCanFocus;
    }
    if ((n->flags & flagPress) != 0) a.Actions |= accCanPress;
    if (r == RoleSlider || r == RoleSpinButton) a.Actions |= accCanIncrement | accCanDecrement;
    if (n->expandable) a.Actions |= accCanExpand;
  }
  // Runs last, when the rest of the record is already filled in.
  if (n->rare().accFill) n->rare().accFill(a);
}

// Appends the element and its descendants to t.Nodes, parents first. parent is an index into that
// vector, or -1 at the top. An element that is not exposed adds no record and passes its parent's
// index on, so its children attach to the nearest exposed ancestor.
void engine::accessElement(accessTree& t, node* n, int64_t parent, bool scrolled) {
  if ((n->flags & (flagHidden | flagGhost)) != 0) return;
  auto [r, exposed] = n->accessRole();
  int64_t here = parent;
  if (exposed) {
    accessNode a;
    a.ID = n->id;
    a.Parent = parent;
    // Exposed roles start at RoleGroup, which is 2, so the subtraction cannot wrap: RoleButton, 4,
    // becomes 2.
    a.Role = static_cast<uint8_t>(r - 2);
    a.Label = n->label;
    a.Bounds = accessBounds(n);
    if (scrolled) a.Actions |= accCanScrollIntoView;
    accessDetails(a, n, r);
    // Taken before the push, the size is the index the new record will have. Indexes stay valid
    // when the vector grows, which pointers to records would not.
    here = static_cast<int64_t>(t.Nodes.size());
    t.Nodes.push_back(std::move(a));
    if (n->kind == kindText) {
      accessInline(t, n, here, scrolled);
      return;
    }
    // The content of a button or checkbox is already in its name, so separate nodes for it would
    // be read twice.
    if (!containerRole(r)) return;
  }
  if (n->webView && host != nullptr) {
    if (auto pv = host->platformWebView(n->webView)) {
      accessNode w;
      // Gives the web view an ID that differs from its element's and is the same each time the
      // tree is built.
      w.ID = n->id ^ 0x9E3779B97F4A7C15ULL;
      w.Parent = here;
      w.WebView = pv;
      Rect cb = n->contentBox();
      w.Bounds = {cb.X, cb.Y, cb.W, cb.H};
      t.Nodes.push_back(std::move(w));
    }
  }
  // Only descendants of a scrolling element can be scrolled into view by it, so the element itself
  // keeps the value it was given.
  bool inner = scrolled || n->scrolls();
  // Out-of-flow children are walked after all the others, so they follow the normal content in
  // reading order wherever they were declared.
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if ((ch->flags & flagOutOfFlow) == 0) accessElement(t, ch, here, inner);
  }
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    if ((ch->flags & flagOutOfFlow) != 0) accessElement(t, ch, here, inner);
  }
}

// The inline children of a text that a reader must be able to find and act on (a link in a
// sentence) are nodes of their own under the text; plain inline text stays part of the text's
// name, and what it holds is looked through.
void engine::accessInline(accessTree& t, node* n, int64_t parent, bool scrolled) {
  for (node* ch = n->first; ch != nullptr; ch = ch->next) {
    // A child without fragments is skipped along with everything inside it.
    if ((ch->flags & (flagHidden | flagGhost)) != 0 || ch->frags.empty()) continue;
    auto [r, exposed] = ch->accessRole();
    const bool acts = (ch->flags & (flagPress | flagFocusable)) != 0;
    if (exposed && (r != RoleText || acts)) {
      accessNode a;
      a.ID = ch->id;
      a.Parent = parent;
      a.Role = static_cast<uint8_t>(r - 2);
      a.Label = ch->label;
      a.Bounds = accessBounds(ch);
      if (scrolled) a.Actions |= accCanScrollIntoView;
      accessDetails(a, ch, r);
      t.Nodes.push_back(std::move(a));
      continue;
    }
    accessInline(t, ch, parent, scrolled);
  }
}

// Builds the whole tree afresh. Before the first frame it has no nodes, only the pending
// announcements.
accessTree engine::accessTreeNow() {
  accessTree t;
  node* root = c.root;
  if (root != nullptr && frame > 0) {
    node* overlay = nullptr;
    for (node* ch = root->first; ch != nullptr; ch = ch->next) {
      if (ch->id == kOverlayID) overlay = ch;
    }
    // While a modal layer is open, only that layer and the overlay children after it are walked.
    // Everything else is left out, so assistive technology cannot reach behind the dialog.
    if (modal != 0 && modalLayer != 0 && overlay != nullptr) {
      bool from = false;
      for (node* ch = overlay->first; ch != nullptr; ch = ch->next) {
        if (ch->id == modalLayer) from = true;
        if (from) accessElement(t, ch, -1, false);
      }
    } else {
      accessElement(t, root, -1, false);
    }
    focusRead = true;
    if (windowFocused && focused != 0) {
      auto in = [&](uint64_t id) {
        return std::any_of(t.Nodes.begin(), t.Nodes.end(), [&](const accessNode& a) { return a.ID == id; });
      };
      uint64_t cand = focused;
      for (int slot = 0; slot < c.used; slot++) {
        node* n = c.at(slot);
        if (n->id != focused) continue;
        if (listFrame* f = n->rowsOf; f != nullptr && f->s != nullptr) {
          // The selected row (or the lead of a multiple selection) stands for the list.
          int64_t want = f->s->Selection != nullptr ? f->s->lead : f->s->Selected != nullptr ? *f->s->Selected : -1;
          // Only rows that currently exist as elements can match. If row 3 is selected but has no
          // element, the candidate stays the list itself.
          for (node* r = f->e != nullptr ? f->e->first : nullptr; r != nullptr; r = r->next) {
            if (r->listRow && r->rowIndex == want) cand = r->id;
          }
        }
        // An explicit active descendant takes precedence over the selected row.
        if (n->activeDescendant != nullptr) cand = n->activeDescendant->id;
      }
      // Focus must name a node in the tree. A candidate that was not exposed falls back to the
      // focused element, and then to 0.
      t.Focus = in(cand) ? cand : in(focused) ? focused : 0;
    }
  }
  t.Announcements = announcements;
  return t;
}

void engine::sendAccessTree() {
  accessTree t = accessTreeNow();
  if (host != nullptr) host->updateAccessibility(t);
}

void engine::accessibilityOn() {
  access = true;
  if (frame == 0 && !inFrame) requestFrame();
  // Subtrees carried over while they moved hold earlier places until a walk commits them.
  if (!inFrame) settleKept();
  sendAccessTree();
}

// Changes the element's state or queues input, then requests a frame in which the effect is taken
// up. Unknown and disabled elements are ignored.
void engine::accessAction(const surfaceEvent& e) {
  state* st = stateOf(e.ID);
  if (st == nullptr || (st->flags & flagDisabled) != 0) return;
  switch (e.Action) {
    case accDefault:
      if ((st->flags & flagOpensMenu) != 0) {
        openMenuButton(st);
      } else if ((st->flags & flagPress) != 0) {
        st->clicks++;
        st->clickMods = 0;
        holdInput(st);
      } else {
        focusOn(st);
      }
      break;
    case accFocus:
      // Focusing a choosable row counts as a click on it, so the row is chosen instead of
      // receiving the focus itself.
      if ((st->flags & flagChoosableRow) != 0) {
        st->clicks++;
        st->clickMods = 0;
        holdInput(st);
      } else {
        focusOn(st);
      }
      break;
    case accIncrement:
    case accDecrement: {
      // Focus has to move first: routeKeys offers queued keys to the focused element and its
      // ancestors.
      focusOn(st);
      bool up = e.Action == accIncrement;
      // Right and Left may swap meaning in right-to-left layouts, so those use Up and Down, as
      // spin buttons do. Incrementing a left-to-right slider queues KeyRight.
      bool vertical = st->role == RoleSpinButton || st->rtl;
      keys.push_back(keyEvent{0, vertical ? (up ? KeyUp : KeyDown) : (up ? KeyRight : KeyLeft)});
      break;
    }
    case accScrollIntoView:
      revealID(st->id);
      break;
    case accExpand:
      st->expand = 1;
      break;
    case accCollapse:
      st->expand = -1;
      break;
    case accSetSelection:
      if (st->input) {
        InputEvent ev;
        ev.Kind = InputSelectRange;
        ev.Start = e.From;
        ev.End = e.To;
        // The copy keeps the handler alive if the call replaces the one stored in the state.
        auto handler = st->input;
        handler(ev);
      }
      break;
    default:
      break;
  }
  requestFrame();
}

}  // namespace kivo::ui
