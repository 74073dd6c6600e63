// The loaders of the two icon sets built into the program: the icon set (Lucide outline icons
// and the sidebar glyphs) and the brand set (publisher logos). The files themselves live under
// internal/icons/sets; see the SOURCE.md note of each set for where they come from.
#include "internal/icons/files.h"

#include <algorithm>

#include "base/os/files.h"
#include "internal/icons/embedded.h"

namespace murlo::icons {
namespace {

namespace ui = kivo::ui;

base::Result<std::string_view> read(std::span<const embeddedFile> set, std::string_view path) {
  auto it = std::lower_bound(set.begin(), set.end(), path,
                             [](const embeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == set.end() || it->path != path) return base::Wrap("open " + std::string(path), base::os::ErrNotExist);
  return it->data;
}

}  // namespace

base::Result<std::string_view> readIconFile(std::string_view path) { return read(iconSetFiles(), path); }

base::Result<std::string_view> readBrandFile(std::string_view path) {
  return read(brandSetFiles(), path);
}

icon load(std::string_view name) { return loadSVG("lucide/" + std::string(name) + ".svg"); }

icon loadSVG(std::string_view path) {
  auto data = readIconFile(path);
  if (!data.Ok()) base::Fatal("load icon " + std::string(path) + ": " + data.Err().Text());
  return ui::MustParseSVG(data.Value());
}

icon brand(std::string_view name) {
  auto data = readBrandFile("brands/" + std::string(name) + ".svg");
  if (!data.Ok()) base::Fatal(data.Err().Text());
  return ui::MustParseSVG(data.Value());
}

}  // namespace murlo::icons
