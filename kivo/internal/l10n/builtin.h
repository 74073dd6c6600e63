// The framework's built-in catalogue: its own strings (menus, edit commands, dialogs, the
// Markdown view's copy buttons) in English, a library catalogue with the namespace "kivo" so
// that applications can translate them under "kivo.<key>".
#pragma once

#include "kivo/i18n/catalog.h"

namespace kivo::l10n {

// The catalogue, made on first use from the built-in "messages/en.json".
const i18n::Catalog& Builtin();

}  // namespace kivo::l10n
