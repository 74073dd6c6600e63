// Drops from outside the window: data dragged in from other programs (or back from this
// program's own native drags) is offered to the element under the pointer that accepts one
// of its formats; files dropped from the shell go to the element under the pointer that
// takes files; the window tells the platform which formats it takes at all.
#pragma once

#include <string_view>

namespace kivo::ui {

// Formats always registered for drops, in the order they are first listed.
inline constexpr std::string_view kDropBaseFormats[] = {"application/x-kivo-file-list", "text/uri-list",
                                                        "application/x-kivo-drag-session"};

}  // namespace kivo::ui
