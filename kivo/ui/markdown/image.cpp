// Images: a paragraph of nothing but images becomes a wrapping row of them. The caller's loader
// runs once per complete address per Options value, through the Options value's bounded loader;
// its result is cached in the Options value and reaches the screen through a redraw of the
// window. Until then, and for good after a failure, a labelled placeholder stands in.
#include "kivo/mainloop.h"

#include "kivo/internal/l10n/builtin.h"
#include "kivo/ui/markdown/state.h"
#include "kivo/ui/svg.h"

namespace kivo::markdown {

std::pair<std::shared_ptr<imageEntry>, bool> imageCache::loadOrStore(const std::string& url) {
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, inserted] = entries_.try_emplace(url);
  if (inserted) it->second = std::make_shared<imageEntry>();
  return {it->second, inserted};
}

std::shared_ptr<imageEntry> imageCache::find(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(url);
  return it != entries_.end() ? it->second : nullptr;
}

size_t imageCache::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

// The loads run on tasks that hold the queue, never the cache, so they may outlive the view and
// the Options value; a loader that never returns only keeps its placeholder (and one of the
// loads at once).
struct imageCache::loadQueue {
  struct job {
    std::shared_ptr<imageEntry> entry;
    std::string url;
    ImageLoader loader;
    std::function<void()> done;
  };
  std::shared_ptr<TaskQueue<job>> tasks = std::make_shared<TaskQueue<job>>(kImageLoads, [](job& j) {
    base::Result<std::shared_ptr<ui::ImageSource>> r = j.loader(j.url);
    {
      std::lock_guard<std::mutex> lock(j.entry->mu);
      if (r.Ok())
        j.entry->src = r.Value();
      else
        j.entry->err = r.Err();
      j.entry->done = true;
    }
    j.done();
  });
};

std::shared_ptr<imageCache::loadQueue> imageCache::newQueue() {
  return std::make_shared<loadQueue>();
}

imageCache::~imageCache() { queue_->tasks->Close(); }

void imageCache::load(std::shared_ptr<imageEntry> entry, std::string url, ImageLoader loader,
                      std::function<void()> done) {
  queue_->tasks->Push({std::move(entry), std::move(url), std::move(loader), std::move(done)});
}

std::shared_ptr<ui::ImageSource> viewState::image(const ui::Context& ctx, const std::string& url) {
  if (!o->LoadImage || url.empty()) return nullptr;
  auto [entry, stored] = o->images.loadOrStore(url);
  if (stored) {
    o->images.load(entry, url, o->LoadImage, [services = ctx.Services()] { services.Invalidate(); });
  }
  std::lock_guard<std::mutex> lock(entry->mu);
  if (!entry->done) waiting++;
  return entry->src;
}

ui::Element viewState::images(const ui::Context& ctx, int index) {
  const std::vector<parser::Inline>& in = doc->Inlines(index);
  ui::Element row = ui::Row(ctx).Wrap().Gap(th.em(0.5f)).AlignSelf(ui::AlignStretch);
  row.Children([&] {
    for (size_t i = 0; i < in.size();) {
      const parser::Inline& x = in[i];
      const size_t next = x.Next > static_cast<int64_t>(i) ? static_cast<size_t>(x.Next) : i + 1;
      if (x.Kind == parser::InlineImage) {
        std::string label = parser::PlainText(std::vector<parser::Inline>(in.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                                                          in.begin() + static_cast<std::ptrdiff_t>(next)));
        // A pending image's address may still be arriving: only a complete one is loaded.
        std::shared_ptr<ui::ImageSource> src = x.Pending ? nullptr : image(ctx, x.Dest);
        if (src == nullptr) {
          ui::Element ph = ui::Row(ctx)
                               .Padding({th.em(0.5f), th.em(0.75f)})
                               .Radius({th.em(0.3f)})
                               .Background(th.CodeBackground)
                               .Role(ui::RoleImage)
                               .Label(label);
          ph.Children([&] {
            std::string shown = label.empty() ? l10n::Builtin().Format(ui::Locale(ctx), "image") : label;
            ui::Text(ctx, shown).TextColor(th.Muted).FontSize(th.em(0.875f));
          });
        } else {
          ui::Element img;
          float w = 0, h = 0;
          if (auto b = std::dynamic_pointer_cast<ui::Bitmap>(src)) {
            std::tie(w, h) = b->imageSize();
            img = ui::Image(ctx, b);
          } else if (auto s = std::dynamic_pointer_cast<const ui::SVG>(src)) {
            std::tie(w, h) = s->imageSize();
            img = ui::Image(ctx, s);
          } else {
            img = ui::Image(ctx, std::shared_ptr<ui::Bitmap>());
          }
          img.Radius({th.em(0.3f)}).MaxWidthPercent(100).Label(label);
          if (w > 0 && h > 0) img.AspectRatio(w / h);
          if (!x.Title.empty()) img.Tooltip(x.Title);
        }
      }
      i = next;
    }
  });
  return row;
}

}  // namespace kivo::markdown
