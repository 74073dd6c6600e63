// The two file sets built into the program (the icon set and the brand set) and the loaders
// that parse their files.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/icons/icons.h"

namespace murlo::icons {

// The bytes of a file of the icon set ("lucide/check.svg", "sidebar/toggle.svg"); an error
// "open <path>: file does not exist" for a file it does not hold.
base::Result<std::string_view> readIconFile(std::string_view path);
// The same for the brand set ("brands/google.svg").
base::Result<std::string_view> readBrandFile(std::string_view path);

// The icon of the outline folder: loadSVG of "lucide/" + name + ".svg".
icon load(std::string_view name);
// Reads path from the icon set and parses it; a missing file stops the program with
// "load icon <path>: <error>", a document that does not parse with the parser's message.
icon loadSVG(std::string_view path);
// Reads "brands/" + name + ".svg" from the brand set and parses it; a missing file stops the
// program with the read error alone.
icon brand(std::string_view name);

}  // namespace murlo::icons
