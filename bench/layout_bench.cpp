// Layout per frame: a product-like tree of about 2,000 nodes (a sidebar with a chat list, a
// message list of wrapped paragraphs, a composer) laid out as the frame loop does it, and a
// virtualised list of 100,000 rows of varying height scrolled by a few pixels every frame (rows
// built and laid out). Nodes come from a pool reused from frame to frame the way the engine's
// arena is, so the allocation counts are those of layout itself (and of row text strings).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "alloc_count.h"
#include "kivo/ui/layout.h"
#include "kivo/ui/list.h"
#include "kivo/ui/runtime.h"

namespace {

using namespace kivo::ui;

const char* const kWords[] = {"model", "context", "layout", "reply", "stream", "token", "window", "server",
                              "memory", "quantised", "weights", "prompt", "answer", "local", "chat"};

// The text depends on the arguments alone, so a rebuilt frame gets the same strings. The modulus
// must match the 15 entries of kWords. Seed 1 with three words picks indices 7, 5 and 3: "server
// token reply". Seeds 15 apart give the same text.
std::string sentence(uint32_t seed, int words) {
  std::string s;
  for (int i = 0; i < words; i++) {
    if (i > 0) s += ' ';
    s += kWords[(seed * 7 + static_cast<uint32_t>(i) * 13) % 15];
  }
  return s;
}

// A pool of nodes handed out in order each frame, cleared the way the arena clears them.
struct pool {
  // Must stay the first member: the benchmarks initialise the pool as pool p{&e}.
  engine* e;
  // A deque leaves existing elements in place when it grows at the end. The parent, sibling and
  // child pointers between nodes rely on that; a vector would leave them dangling.
  std::deque<node> nodes;
  size_t used = 0;
  // Counts from 1 because take reads an id of 0 as a request for the next number.
  uint64_t ids = 1;

  // Hands out the next node, reset to defaults and linked as the parent's last child; a null
  // parent makes a root. An explicit id does not advance the counter.
  node* take(node* parent, uint64_t id = 0) {
    if (used == nodes.size()) nodes.emplace_back();
    node* n = &nodes[used++];
    // Carries the string's buffer across the reset below: clear keeps the capacity, whereas
    // assigning a new node would drop it and cost an allocation when the text is next filled.
    std::string keep = std::move(n->text);
    keep.clear();
    *n = node{};
    n->text = std::move(keep);
    n->c = &e->c;
    n->id = id != 0 ? id : ids++;
    // State is found by id rather than by node, which is how values such as the scroll offset
    // outlive the frame's nodes.
    n->st = e->lookState(n->id);
    if (parent != nullptr) {
      n->parent = parent;
      n->depth = parent->depth + 1;
      if (parent->last != nullptr)
        parent->last->next = n;
      else
        parent->first = n;
      parent->last = n;
      parent->nchild++;
      n->st->parent = parent->id;
    }
    return n;
  }
  // Nodes stay in the deque for reuse, so pointers from the last frame remain readable until take
  // hands their slots out again. Restarting the ids gives an identically built tree the same ids
  // as before.
  void reset() {
    used = 0;
    ids = 1;
  }
};

// A size of 0 leaves both the style's size and its 0x2 bit at their defaults.
node* text(pool& p, node* parent, const std::string& s, float size = 0) {
  node* t = p.take(parent);
  t->kind = kindText;
  t->text = s;
  if (size > 0) {
    t->ts.size = size;
    t->ts.set |= 0x2;
  }
  return t;
}

// Builds 1,999 nodes: 364 for the root and sidebar (60 chats of 6 nodes), 4 for the main column
// down to the message list, 1,615 for 323 messages of 5 nodes, and 16 for the composer.
node* productTree(pool& p) {
  node* root = p.take(nullptr);
  root->row = true;
  node* sidebar = p.take(root);
  sidebar->width = length{260, lengthPx};
  sidebar->pad = {8, 8, 8, 8};
  sidebar->gapY = 4;
  node* search = p.take(sidebar);
  search->kind = kindInput;
  search->height = length{32, lengthPx};
  node* chats = p.take(sidebar);
  chats->flags |= flagScrollY;
  chats->grow = 1;
  // A zero basis with grow 1 sizes the list from the space left over instead of from its content.
  chats->basis = length{0, lengthPercent};
  for (uint32_t i = 0; i < 60; i++) {
    node* item = p.take(chats);
    item->row = true;
    item->align = AlignCenter;
    item->pad = {6, 8, 6, 8};
    item->gapX = 8;
    node* icon = p.take(item);
    icon->kind = kindIcon;
    node* col = p.take(item);
    col->grow = 1;
    col->basis = length{0, lengthPercent};
    text(p, col, sentence(i, 3))->single = true;
    text(p, col, sentence(i + 5, 6), 12)->single = true;
    text(p, item, "12:4" + std::to_string(i % 10), 11);
  }
  node* main = p.take(root);
  main->grow = 1;
  main->basis = length{0, lengthPercent};
  node* header = p.take(main);
  header->row = true;
  header->height = length{44, lengthPx};
  header->pad = {0, 12, 0, 12};
  header->align = AlignCenter;
  text(p, header, "Gemma 4 E4B", 15);
  node* messages = p.take(main);
  messages->flags |= flagScrollY;
  messages->grow = 1;
  messages->basis = length{0, lengthPercent};
  messages->pad = {16, 24, 16, 24};
  messages->gapY = 16;
  for (uint32_t i = 0; i < 323; i++) {
    node* m = p.take(messages);
    m->gapY = 4;
    // The cap takes effect here: the 260 px sidebar leaves 920 of the 1,180 px, more than 720 even
    // after the list's padding.
    m->maxW = length{720, lengthPx};
    node* head = p.take(m);
    head->row = true;
    head->gapX = 8;
    head->align = AlignCenter;
    node* avatar = p.take(head);
    avatar->width = length{20, lengthPx};
    avatar->height = length{20, lengthPx};
    text(p, head, i % 2 == 0 ? "You" : "Assistant", 13);
    // Lengths cycle through 20, 35, 50, 65 and 80 words, so paragraphs wrap to different heights.
    text(p, m, sentence(i, 20 + static_cast<int>(i % 5) * 15));
  }
  node* composer = p.take(main);
  composer->pad = {8, 16, 12, 16};
  composer->gapY = 6;
  node* input = p.take(composer);
  input->kind = kindInput;
  input->height = length{64, lengthPx};
  node* bar = p.take(composer);
  bar->row = true;
  bar->gapX = 6;
  for (int i = 0; i < 6; i++) {
    node* b = p.take(bar);
    b->pad = {4, 10, 4, 10};
    text(p, b, i == 5 ? "Send" : "Tool");
    // Added after the fifth button, the spacer takes the free width and pushes Send to the far end
    // of the bar.
    if (i == 4) {
      node* spacer = p.take(bar);
      spacer->grow = 1;
    }
  }
  return root;
}

void BM_ProductTreeLayout(benchmark::State& state) {
  engine e;
  e.text = &kivo::text::System::Shared();
  e.c.w = 1180;
  e.c.h = 820;
  e.frame = 1;
  pool p{&e};
  // One layout before the loop fills the pool and creates the node states, so their first-time
  // allocations stay out of the counts.
  node* root = productTree(p);
  layoutTree(e, root, 1180, 820);
  uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    e.frame++;
    e.text->BeginFrame();
    p.reset();
    root = productTree(p);  // the pass's nodes, as the build leaves them
    // Sampled after the tree is built, so the count covers layoutTree alone. The measured time is
    // wider: it also includes the build and the text system's frame calls.
    uint64_t built = allocations.load();
    layoutTree(e, root, 1180, 820);
    allocs += allocations.load() - built;
    e.text->EndFrame();
    frames++;
  }
  state.counters["nodes"] = static_cast<double>(p.used);
  state.counters["allocs/frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}
BENCHMARK(BM_ProductTreeLayout)->Unit(benchmark::kMicrosecond);

void BM_VirtualListScroll(benchmark::State& state) {
  engine e;
  e.text = &kivo::text::System::Shared();
  e.c.w = 800;
  e.c.h = 820;
  pool p{&e};
  // Rows come from the pool as well. The row is linked into the list before body runs, which the
  // row callback below depends on when it reads list->last.
  e.lay.makeRow = [&](node* list, const anyKey& key, const std::function<void(node*)>& body) {
    // The id follows from the row's key, so a row finds the same state again wherever it falls
    // among the rows built: key 5 gives 0x100000005.
    node* r = p.take(list, 0x100000000ull + static_cast<uint64_t>(std::get<int64_t>(key.v)));
    body(r);
    return r;
  };
  ListState s;
  const int64_t n = 100000;
  // The newest frame's list node, kept so that the loop can scroll it through its state.
  node* current = nullptr;
  auto frame = [&] {
    e.frame++;
    e.text->BeginFrame();
    p.reset();
    node* root = p.take(nullptr, 1);
    node* list = p.take(root, 2);
    list->flags |= flagScrollY;
    list->grow = 1;
    list->gapY = 2;
    current = list;
    buildList(&e.c, list, list, &s, n, [&](int64_t i) {
      node* parent = list->last;  // the row being built is the list's newest child
      node* t = p.take(parent);
      t->kind = kindText;
      // Rows cycle through 4, 10, 16 and 22 words, which makes their heights differ.
      t->text = sentence(static_cast<uint32_t>(i), 4 + static_cast<int>(i % 4) * 6);
    });
    layoutTree(e, root, 800, 820);
    // Layout has to run first, as it produces these sizes. Stored in the state, they are there for
    // the next frame, whose list has the same id.
    list->st->h = list->h;
    list->st->contentH = list->contentH;
    e.text->EndFrame();
  };
  // The first frame starts with no stored sizes; the second runs with those of the first, so
  // timing begins on a list that has been measured.
  frame();
  frame();
  uint64_t allocs = 0, frames = 0;
  for (auto _ : state) {
    // Scrolls before the frame, so that the rows are built for the new offset. The node is still
    // last frame's, intact because the pool is reset inside frame.
    current->st->scrollY += 7;
    // Unlike the tree benchmark, this count spans the whole frame: building the rows and their
    // strings as well as layout.
    uint64_t before = allocations.load();
    frame();
    allocs += allocations.load() - before;
    frames++;
  }
  state.counters["rows built"] = static_cast<double>(s.frame.rows.size());
  state.counters["allocs/frame"] = static_cast<double>(allocs) / static_cast<double>(frames);
}
BENCHMARK(BM_VirtualListScroll)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
