// The locale the whole interface shows, and keeping it current: from KIVO_LOCALE, else a
// locale the user saved, else the system's preferred languages, always matched against the
// application's languages; beside it the system's preferred languages and regional settings.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kivo/events.h"
#include "kivo/i18n/cldr.h"

namespace kivo {

// The record the application shows; replaced whole, never changed in place.
struct shownLocaleRecord {
  std::string locale;
  std::vector<std::string> preferred;
  i18n::Region region;
};

// The current record, made on the main thread on first use. Any thread.
std::shared_ptr<const shownLocaleRecord> shownLocale();
// The stored record's locale, "" before the first resolution; never computes one. Any thread.
std::string shownLocaleTag();
// The locale tag from any thread (before the application runs, worked out without the
// platform).
std::string currentLocale();
// KIVO_DIRECTION "ltr" or "rtl", else the shown locale's direction.
bool appRightToLeft();
// Main thread: works the record out again; with `notify`, tells contents, pages, menus and
// listeners about a change.
void updateLocale(bool notify);
// Called by Run once the platform is initialised and the theme applied.
void startLocale();
// The record's locale followed by each preferred language not already listed.
std::vector<std::string> webLanguages(const shownLocaleRecord& record);
// The region locale of a platform region name with optional "@key=value;..." keywords.
std::string regionLocale(const std::string& name);

Remover OnLocaleChanged(Listener1<std::string> fn);
Remover OnRegionChanged(Listener1<i18n::Region> fn);

namespace internal {
void resetLocale();
}  // namespace internal

}  // namespace kivo
