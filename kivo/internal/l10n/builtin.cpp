/*
 * Builds the English library catalogue from an embedded string on the first call and returns that
 * same object afterwards; a catalogue that fails to load goes to base::Fatal.
 */
#include "kivo/internal/l10n/builtin.h"

#include <string_view>

#include "base/error.h"

namespace kivo::l10n {

extern const std::string_view kEnglishMessages;  // messages.cpp

const i18n::Catalog& Builtin() {
  static const std::shared_ptr<i18n::Catalog> catalog = [] {
    i18n::MemoryTree files({{"messages/en.json", std::string(kEnglishMessages)}});
    auto c = i18n::newLibraryCatalog(files.Sub("messages"), "en", "kivo");
    if (!c.Ok()) base::Fatal("kivo: the built-in catalogue: " + c.Err().Text());
    return *c;
  }();
  return *catalog;
}

}  // namespace kivo::l10n
