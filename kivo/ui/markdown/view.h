// The Markdown view: Markdown source drawn as interface elements, rebuilt every frame inside the
// build pass. View draws finished text; Stream draws a reply that is still arriving, with its
// unfinished tail healed by the parser and new text revealed at a steady pace and faded in.
//
// The view keeps its parsed document in the per-element state of its root element and
// re-parses only what changed; paragraphs keep their styled spans until their source changes.
// A caller keeps one Options value per view across frames (it holds the image cache) and hands
// the same value every frame.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.h"
#include "kivo/ui/api.h"
#include "kivo/ui/bitmap.h"
#include "kivo/ui/markdown/parser/document.h"
#include "kivo/ui/markdown/reveal.h"
#include "kivo/ui/markdown/theme.h"

namespace kivo::markdown {

struct viewState;
struct CodeBlockView;

// Draws a code block; it builds its elements under the current parent.
using CodeRenderer = std::function<void(const ui::Context&, const CodeBlockView&)>;
// Loads the image at an address; runs on a background task. An error or no image leaves the
// placeholder in place.
using ImageLoader = std::function<base::Result<std::shared_ptr<ui::ImageSource>>(const std::string&)>;

// One image address of the cache: loading until done, then loaded (src) or failed (err).
struct imageEntry {
  std::mutex mu;
  std::shared_ptr<ui::ImageSource> src;
  base::Status err;
  bool done = false;
};

// The images of every view drawn with one Options value, by address. Safe for concurrent use;
// entries are never removed. A copied Options value starts with a cache of its own. The cache
// loads through one loader of its own that runs at most kImageLoads loads at once, on tracked
// background tasks; the rest wait their turn in order.
class imageCache {
 public:
  static constexpr int kImageLoads = 4;

  imageCache() = default;
  imageCache(const imageCache&) {}
  imageCache& operator=(const imageCache&) { return *this; }
  // Loads not yet started are dropped; running ones finish into their entries.
  ~imageCache();

  // The entry of the address, and whether this call stored it.
  std::pair<std::shared_ptr<imageEntry>, bool> loadOrStore(const std::string& url);
  // The entry of the address, or none, without asking for it.
  std::shared_ptr<imageEntry> find(const std::string& url) const;
  size_t size() const;
  // Queues the load of an entry's address; `done` runs after the entry is filled.
  void load(std::shared_ptr<imageEntry> entry, std::string url, ImageLoader loader,
            std::function<void()> done);

 private:
  struct loadQueue;
  static std::shared_ptr<loadQueue> newQueue();

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<imageEntry>> entries_;
  std::shared_ptr<loadQueue> queue_ = newQueue();
};

struct Options {
  // A partial theme over the defaults of the window's interface theme; none for the defaults.
  std::shared_ptr<const markdown::Theme> Theme;
  // Syntax extensions; 0 means all but ExtSingleDollar.
  parser::Extensions Extensions = 0;
  // Called with the destination of a clicked link instead of the view's own handling.
  std::function<void(const std::string&)> OnLink;
  // Without a loader images show as placeholders.
  ImageLoader LoadImage;
  // Draws every code block without an entry in Code; none: DefaultCodeBlock.
  CodeRenderer CodeBlock;
  // Renderers by the block's language word, exactly as written.
  std::unordered_map<std::string, CodeRenderer> Code;
  // Code lines wrap instead of scrolling sideways.
  bool WrapCode = false;
  // Draws math blocks; none: the source in the code font.
  std::function<void(const ui::Context&, const std::string&)> Math;
  // Draws HTML blocks; none: the source as muted code text.
  std::function<void(const ui::Context&, const std::string&)> HTML;
  // May draw any block itself; returning false adds the default drawing after its elements.
  std::function<bool(const ui::Context&, parser::Document&, int)> Block;
  // Reveal of streamed text; none: words, 250 ms catch-up, 300 ms fade.
  std::shared_ptr<const markdown::Reveal> Reveal;
  // The view joins the selection of an enclosing selectable element instead of being its own
  // selection root (no copy handler, context menu or copy shortcut of its own).
  bool ShareSelection = false;

  // The view's own: the image cache of every view drawn with this value.
  imageCache images;
  // For tests: every block of a long reply is built, near the view or not.
  bool whole = false;
};

// Finished Markdown text. opts may be null.
ui::Element View(const ui::Context& ctx, std::string_view source, Options* opts = nullptr);
// Text that is still arriving: the whole text received so far, every frame. When the stream
// ends the caller switches to View with the final text; a running reveal finishes at its pace.
ui::Element Stream(const ui::Context& ctx, std::string_view source, Options* opts = nullptr);

// What a code block renderer receives; made fresh for each build of the block.
struct CodeBlockView {
  std::string Language;  // the fence info up to its first space or tab
  std::string Info;      // the whole info string
  bool Open = false;     // still streaming: the closing fence has not arrived
  int Index = 0;         // the block's index in the document

  // The copy button with its "Copied" feedback.
  ui::Element CopyButton(const ui::Context& ctx) const;
  // The highlighted code.
  ui::Element Body(const ui::Context& ctx) const;
  // The raw content, every line followed by a line feed.
  std::string Code() const;

  viewState* st = nullptr;  // the owning view
};

// The built-in frame: a header with the language and the copy button, then the body.
ui::Element DefaultCodeBlock(const ui::Context& ctx, const CodeBlockView& view);

// The anchor name of a heading text: trimmed, lower-cased, spaces to hyphens, letters, digits,
// "-" and "_" kept, everything else dropped.
std::string Slug(std::string_view text);

}  // namespace kivo::markdown
