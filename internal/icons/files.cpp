// The icon drawings. Outline icons share one style: a 24 by 24 view box, no fill, strokes in
// the current colour at width 2 with round caps and joins. Brand logos are filled or stroked
// monochrome marks in the current colour.
#include "internal/icons/files.h"

#include <map>

#include "base/os/files.h"

namespace murlo::icons {
namespace {

namespace ui = kivo::ui;

using fileSet = std::map<std::string, std::string, std::less<>>;

// A complete outline document around the shapes.
std::string outline(std::string_view shapes) {
  std::string s =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" )"
      R"(stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">)";
  s += shapes;
  s += "</svg>";
  return s;
}

const fileSet& iconSet() {
  static const fileSet set = {
      // Sidebar glyphs.
      {"sidebar/toggle.svg", outline(R"(<rect x="3" y="4" width="18" height="16" rx="3"/><path d="M9 4v16"/>)")},
      {"sidebar/new-chat.svg",
       outline(R"(<path d="M11 4H7a3 3 0 0 0-3 3v10a3 3 0 0 0 3 3h10a3 3 0 0 0 3-3v-4"/>)"
               R"(<path d="M17.6 3.4a2 2 0 0 1 2.9 2.9L13 13.8l-3.6.8.8-3.6z"/>)")},
      {"sidebar/models.svg", outline(R"(<path d="M12 3l8 4.5v9L12 21l-8-4.5v-9z"/><path d="M4 7.5l8 4.5 8-4.5M12 12v9"/>)")},
      {"sidebar/settings.svg",
       outline(R"(<path d="M4 7h8M18 7h2M4 17h2M12 17h8"/><circle cx="15" cy="7" r="2.5"/><circle cx="9" cy="17" r="2.5"/>)")},
      // Model capabilities.
      {"lucide/type.svg", outline(R"(<path d="M5 7V5h14v2M12 5v14M9 19h6"/>)")},
      {"lucide/image.svg",
       outline(R"(<rect x="3" y="3" width="18" height="18" rx="2"/><circle cx="9" cy="9" r="2"/><path d="M21 15l-5-5L5 21"/>)")},
      {"lucide/video.svg", outline(R"(<rect x="2" y="6" width="14" height="12" rx="2"/><path d="M16 10.5l6-3.5v10l-6-3.5z"/>)")},
      {"lucide/audio-lines.svg", outline(R"(<path d="M2 10v4M6 7v10M10 3v18M14 8v8M18 5v14M22 10v4"/>)")},
      {"lucide/file-text.svg",
       outline(R"(<path d="M14 3H7a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h10a2 2 0 0 0 2-2V8z"/><path d="M14 3v5h5M9 9h2M9 13h6M9 17h6"/>)")},
      // Actions and controls.
      {"lucide/list-end.svg", outline(R"(<path d="M4 6h12M4 12h12M4 18h8"/><path d="M20 7v7a3 3 0 0 1-3 3h-2M17 15l-2 2 2 2"/>)")},
      {"lucide/corner-down-right.svg", outline(R"(<path d="M5 4v7a4 4 0 0 0 4 4h11"/><path d="M15 10l5 5-5 5"/>)")},
      {"lucide/trash.svg", outline(R"(<path d="M4 6h16M9 6V4h6v2"/><path d="M6 6l1 14h10l1-14"/>)")},
      {"lucide/pencil.svg", outline(R"(<path d="M16.5 3.5a2.1 2.1 0 0 1 3 3L8 18l-4 1 1-4z"/><path d="M14 6l3 3"/>)")},
      {"lucide/rotate-ccw.svg", outline(R"(<path d="M4 12a8 8 0 1 0 2.34-5.66L4 9"/><path d="M4 4v5h5"/>)")},
      {"lucide/check.svg", outline(R"(<path d="M20 6L9 17l-5-5"/>)")},
      {"lucide/arrow-up.svg", outline(R"(<path d="M12 19V5M5 12l7-7 7 7"/>)")},
      {"lucide/ellipsis.svg",
       outline(R"(<circle cx="5" cy="12" r="1"/><circle cx="12" cy="12" r="1"/><circle cx="19" cy="12" r="1"/>)")},
      {"lucide/minus.svg", outline(R"(<path d="M5 12h14"/>)")},
      {"lucide/square.svg", outline(R"(<rect x="3" y="3" width="18" height="18" rx="2"/>)")},
      {"lucide/copy.svg",
       outline(R"(<rect x="8" y="8" width="13" height="13" rx="2"/><path d="M16 8V5a2 2 0 0 0-2-2H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h3"/>)")},
      {"lucide/x.svg", outline(R"(<path d="M18 6L6 18M6 6l12 12"/>)")},
      {"lucide/plus.svg", outline(R"(<path d="M12 5v14M5 12h14"/>)")},
      {"lucide/boxes.svg",
       outline(R"(<rect x="8" y="3" width="8" height="8" rx="1.5"/><rect x="3" y="13" width="8" height="8" rx="1.5"/>)"
               R"(<rect x="13" y="13" width="8" height="8" rx="1.5"/>)")},
      {"lucide/chevron-down.svg", outline(R"(<path d="M6 9l6 6 6-6"/>)")},
      {"lucide/archive.svg",
       outline(R"(<rect x="2" y="3" width="20" height="5" rx="1"/><path d="M4 8v11a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8M10 12h4"/>)")},
      {"lucide/archive-restore.svg",
       outline(R"(<rect x="2" y="3" width="20" height="5" rx="1"/><path d="M4 8v11a2 2 0 0 0 2 2h2M20 8v11a2 2 0 0 1-2 2h-2"/>)"
               R"(<path d="M12 21v-9M9 15l3-3 3 3"/>)")},
  };
  return set;
}

const fileSet& brandSet() {
  static const fileSet set = {
      {"brands/google.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="none" stroke="currentColor" )"
       R"(stroke-width="3" stroke-linecap="round" d="M20 12a8 8 0 1 1-2.34-5.66M12.5 12H20"/></svg>)"},
      {"brands/huggingface.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" fill-rule="evenodd" )"
       R"(d="M12 2a10 10 0 1 1 0 20a10 10 0 1 1 0-20zM12 4a8 8 0 1 0 0 16a8 8 0 1 0 0-16zM8.8 8.5a1.5 1.5 0 1 1 0 3 )"
       R"(a1.5 1.5 0 1 1 0-3zM15.2 8.5a1.5 1.5 0 1 1 0 3a1.5 1.5 0 1 1 0-3zM7.5 13.5h9a4.5 4.5 0 0 1-9 0z"/></svg>)"},
      {"brands/qwen.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path fill="currentColor" fill-rule="evenodd" )"
       R"(d="M12 1.5l9.1 5.25v10.5L12 22.5l-9.1-5.25V6.75zM12 7l-4.33 2.5v5L12 17l4.33-2.5v-5z"/></svg>)"},
      {"brands/prism.svg",
       R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 37 30"><path fill="currentColor" fill-rule="evenodd" )"
       R"(d="M18.5 1L36 29H1zM18.5 9L8.6 25h19.8z"/></svg>)"},
  };
  return set;
}

base::Result<std::string_view> read(const fileSet& set, std::string_view path) {
  auto it = set.find(path);
  if (it == set.end()) return base::Wrap("open " + std::string(path), base::os::ErrNotExist);
  return std::string_view(it->second);
}

}  // namespace

base::Result<std::string_view> readIconFile(std::string_view path) { return read(iconSet(), path); }

base::Result<std::string_view> readBrandFile(std::string_view path) { return read(brandSet(), path); }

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
