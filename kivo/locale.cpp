// The application's locale: read the forced locale once per run (KIVO_LOCALE, else the saved
// locale), match it and the system's preferred languages against the application's languages,
// derive the regional settings, and tell contents, pages, menus and listeners when the system
// changes its settings.
#include "kivo/locale.h"

#include <cstdlib>
#include <mutex>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/strings.h"
#include "kivo/app.h"
#include "kivo/i18n/catalog.h"
#include "kivo/i18n/languages.h"
#include "kivo/i18n/pseudo.h"
#include "kivo/internal/l10n/builtin.h"
#include "kivo/mainloop.h"
#include "kivo/menu.h"
#include "kivo/modules.h"
#include "kivo/webhost.h"
#include "kivo/window.h"

namespace kivo {

namespace {

// Works out the locale the application shows and publishes it as an immutable record that any
// thread can read. updateLocale() matches the forced locale and the system's languages against the
// application's, derives the region, swaps the record and then tells those affected by the
// difference. shownLocale() computes the first record on the main thread when there is none, and
// falls back to one made without the platform. `mu` guards the inputs and `shownMu` the result;
// listeners are called with neither held.
struct localeState {
  std::mutex mu;  // guards the fields below
  std::vector<std::string> languages;  // declared by the application; none in this program
  std::string forced;
  bool loaded = false;

  std::mutex shownMu;  // guards the published record
  // Null until the first updateLocale(). A record is replaced, not changed, so a reader can go on
  // using its copy without the lock.
  std::shared_ptr<const shownLocaleRecord> shown;

  listeners<Listener1<std::string>> onLocale;
  listeners<Listener1<i18n::Region>> onRegion;
};

localeState& state() {
  static localeState s;
  return s;
}

std::shared_ptr<const shownLocaleRecord> stored() {
  std::lock_guard<std::mutex> lock(state().shownMu);
  return state().shown;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The result is never empty, which resolveLocale relies on when it takes languages.front().
std::vector<std::string> appLanguages(const std::vector<std::string>& declared) {
  if (!declared.empty()) return declared;
  std::vector<std::string> langs = i18n::Languages();
  if (!langs.empty()) return langs;
  return {"en"};
}

// Any failure gives an empty string, which counts as no saved locale.
std::string readLocaleFile() {
  std::string dir;
  if (std::optional<std::string> custom = App.pathOverride("userData")) {
    dir = *custom;
  } else {
    base::Result<defaultFolder> folder = defaultPath("userData");
    if (!folder.Ok()) return "";
    dir = folder->path;
  }
  base::Result<std::string> data = base::os::ReadFile(base::filepath::Join({dir, "locale"}));
  if (!data.Ok()) return "";
  return std::string(base::strings::TrimSpace(*data));
}

std::string savedLocale() {
  // An answer from the platform wins even when it is an empty string; the file is read only when
  // there is no answer at all.
  if (std::optional<std::string> saved = backend()->App()->SavedLocale()) return *saved;
  return readLocaleFile();
}

void loadLocale() {
  {
    std::lock_guard<std::mutex> lock(state().mu);
    if (state().loaded) return;
    state().loaded = true;
  }
  // The environment and the file are read with the lock released. A KIVO_LOCALE of nothing but
  // spaces counts as unset and lets the saved locale through.
  std::string value(base::strings::TrimSpace(env("KIVO_LOCALE")));
  std::string raw = !value.empty() ? value : savedLocale();
  std::string forced = i18n::Normalize(raw);
  std::lock_guard<std::mutex> lock(state().mu);
  state().forced = forced;
}

std::vector<std::string> normalizeTags(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::string tag = i18n::Normalize(name);
    // The order is the user's preference, so the first of two equal tags keeps its place. Names
    // that do not normalise are dropped.
    if (tag.empty() || std::find(out.begin(), out.end(), tag) != out.end()) continue;
    out.push_back(tag);
  }
  return out;
}

std::string resolveLocale(const std::string& forced, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& languages) {
  std::vector<std::string> candidates = preferred;
  if (!forced.empty()) {
    // A pseudo-locale skips the matching, so it works without being among the application's
    // languages.
    if (i18n::IsPseudo(forced)) return forced;
    // The forced locale goes in front but does not replace the system's languages, which remain as
    // candidates behind it.
    candidates.insert(candidates.begin(), forced);
  }
  std::string match = i18n::Match(candidates, languages);
  return !match.empty() ? match : languages.front();
}

// The region subtag of a tag: the first subtag after the language that has two characters
// beginning with a capital, or three beginning with a digit.
std::string regionCode(const std::string& tag) {
  std::vector<std::string_view> parts = base::strings::Split(tag, "-");
  // Starts after the language. In "zh-Hant-TW" the four-letter "Hant" fits neither test and "TW"
  // is returned; "es-419" gives "419".
  for (size_t i = 1; i < parts.size(); i++) {
    std::string_view p = parts[i];
    if (p.size() == 2 && p[0] >= 'A' && p[0] <= 'Z') return std::string(p);
    if (p.size() == 3 && p[0] >= '0' && p[0] <= '9') return std::string(p);
  }
  return "";
}

i18n::Region regionOf(const platform::Region& platformRegion, const std::vector<std::string>& preferred) {
  i18n::Region r;
  r.Locale = regionLocale(platformRegion.Locale);
  if (r.Locale.empty() && !preferred.empty()) r.Locale = preferred.front();
  // A value outside 0 to 6 means that the platform has no setting, so the locale decides, or 1
  // when there is no locale either.
  if (platformRegion.FirstWeekday >= 0 && platformRegion.FirstWeekday <= 6) {
    r.FirstWeekday = static_cast<int>(platformRegion.FirstWeekday);
  } else {
    r.FirstWeekday = r.Locale.empty() ? 1 : i18n::FirstWeekday(r.Locale);
  }
  // Only 12 and 24 are accepted; otherwise the locale decides, and without one it is 24.
  if (platformRegion.HourCycle == 12 || platformRegion.HourCycle == 24) {
    r.HourCycle = static_cast<int>(platformRegion.HourCycle);
  } else {
    r.HourCycle = r.Locale.empty() ? 24 : i18n::HourCycle(r.Locale);
  }
  return r;
}

std::string upper(std::string s) {
  // Changes ASCII letters only, so the result does not depend on the C locale.
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool sameRegion(const i18n::Region& a, const i18n::Region& b) {
  return a.Locale == b.Locale && a.FirstWeekday == b.FirstWeekday && a.HourCycle == b.HourCycle;
}

// A record worked out without the platform, for when the main thread no longer runs work.
std::shared_ptr<const shownLocaleRecord> fallbackRecord() {
  std::vector<std::string> declared;
  {
    std::lock_guard<std::mutex> lock(state().mu);
    declared = state().languages;
  }
  auto r = std::make_shared<shownLocaleRecord>();
  // Only KIVO_LOCALE is considered, as savedLocale() asks the platform. With no preferred
  // languages, the result is the forced locale's match or the application's first language.
  r->locale = resolveLocale(i18n::Normalize(env("KIVO_LOCALE")), {}, appLanguages(declared));
  r->region.Locale = r->locale;
  r->region.FirstWeekday = i18n::FirstWeekday(r->locale);
  r->region.HourCycle = i18n::HourCycle(r->locale);
  return r;
}

}  // namespace

// Applies the region override of a system locale name. "en-US@rg=gbzzzz" splits into "en-US" and
// "gbzzzz"; the region "US" is cut off and the first two letters of the override are added in
// capitals, giving "en-GB". Without a usable override the part before the @ is returned.
std::string regionLocale(const std::string& name) {
  size_t at = name.find('@');
  if (at == std::string::npos) return i18n::Normalize(name);
  std::string base = i18n::Normalize(std::string_view(name).substr(0, at));
  std::string override;
  for (std::string_view keyword : base::strings::Split(std::string_view(name).substr(at + 1), ";")) {
    base::strings::CutResult kv = base::strings::Cut(keyword, "=");
    // When the keyword is repeated, the last one counts.
    if (kv.found && base::strings::EqualFoldASCII(kv.before, "rg")) override = std::string(kv.after);
  }
  if (override.size() >= 2 && !base.empty()) {
    std::string code = regionCode(base);
    // The old region is removed only where it ends the tag; a tag without one is extended as it
    // is.
    if (!code.empty() && base.ends_with("-" + code)) base.resize(base.size() - code.size() - 1);
    std::string r = i18n::Normalize(base + "-" + upper(override.substr(0, 2)));
    if (!r.empty()) return r;
  }
  return base;
}

// Puts the shown locale first and adds the preferred languages not yet listed, ignoring case: "de"
// with "en-US" and "de" gives "de", "en-US".
std::vector<std::string> webLanguages(const shownLocaleRecord& record) {
  std::vector<std::string> out{record.locale};
  for (const std::string& p : record.preferred) {
    bool listed = false;
    for (const std::string& o : out) listed = listed || base::strings::EqualFoldASCII(o, p);
    if (!listed) out.push_back(p);
  }
  return out;
}

// With notify false the record, the platform's texts and its languages are still updated, but
// contents, pages, menus and listeners are not told.
void updateLocale(bool notify) {
  loadLocale();
  platform::AppController* app = backend()->App();
  std::vector<std::string> preferred = normalizeTags(app->PreferredLanguages());
  std::string locale;
  {
    std::lock_guard<std::mutex> lock(state().mu);
    locale = resolveLocale(state().forced, preferred, appLanguages(state().languages));
  }
  i18n::Region region = regionOf(app->Region(), preferred);

  auto next = std::make_shared<const shownLocaleRecord>(shownLocaleRecord{locale, preferred, region});
  std::shared_ptr<const shownLocaleRecord> old;
  {
    std::lock_guard<std::mutex> lock(state().shownMu);
    // Read and replaced under one lock, so each update is compared with the record it really
    // replaced.
    old = state().shown;
    state().shown = next;
  }
  bool localeChanged = !old || old->locale != locale;
  if (localeChanged) platform::SetTexts(platformTexts(locale));
  // With the first record there is no earlier one to compare with; startLocale sends the languages
  // itself.
  if (!old) return;

  bool preferredChanged = old->preferred != preferred;
  // The preferred languages count even when the locale stays the same, because webLanguages lists
  // them. The new record must be published by now, since appRightToLeft() reads it.
  if ((localeChanged || preferredChanged) && App.initializedNow()) {
    app->SetLanguages(webLanguages(*next), appRightToLeft());
  }
  bool regionChanged = !sameRegion(old->region, region);
  // A change in the preferred languages alone ends here.
  if (!notify || (!localeChanged && !regionChanged)) return;
  contentLocaleChanged();
  if (localeChanged) {
    pagesLocaleChanged(locale);
    relabelMenus();
    fire1(state().onLocale, locale);
  }
  if (regionChanged) fire1(state().onRegion, region);
}

std::shared_ptr<const shownLocaleRecord> shownLocale() {
  if (auto record = stored()) return record;
  std::shared_ptr<const shownLocaleRecord> record =
      onMainValue<std::shared_ptr<const shownLocaleRecord>>([] {
        // Tested again on the main thread, as another caller's work may have published a record in
        // the meantime.
        if (auto r = stored()) return r;
        updateLocale(false);
        return stored();
      });
  return record ? record : fallbackRecord();
}

// Does not compute anything: the tag is empty until a record has been published.
std::string shownLocaleTag() {
  auto record = stored();
  return record ? record->locale : std::string();
}

std::string currentLocale() {
  if (auto record = stored()) return record->locale;
  // Other threads get an unpublished fallback while the application is not running, instead of
  // waiting for the main thread.
  if (App.runningNow() || isMainThread()) return shownLocale()->locale;
  return fallbackRecord()->locale;
}

bool appRightToLeft() {
  // Only the exact values "ltr" and "rtl" override the direction of the shown locale.
  std::string direction = env("KIVO_DIRECTION");
  if (direction == "ltr") return false;
  if (direction == "rtl") return true;
  return i18n::Direction(shownLocale()->locale);
}

void startLocale() {
  {
    std::lock_guard<std::mutex> lock(state().mu);
    // Makes updateLocale() read the environment and the saved locale afresh for this run.
    state().loaded = false;
  }
  i18n::SetLocaleFunc([] { return currentLocale(); });
  updateLocale(false);
  // Sent here because updateLocale() returns before its own call when it publishes the first
  // record, and skips it while the application is not initialised.
  backend()->App()->SetLanguages(webLanguages(*shownLocale()), appRightToLeft());
  relabelMenus();

  std::vector<std::string> declared;
  {
    std::lock_guard<std::mutex> lock(state().mu);
    declared = state().languages;
  }
  std::vector<std::string> builtin = l10n::Builtin().Languages();
  for (const std::string& lang : appLanguages(declared)) {
    std::string pack = i18n::Match({lang}, {"zh-Hans", "zh-Hant"});
    // The message below is logged only for a language that matches one of the two Chinese packs
    // when that pack is not among the built-in translations.
    if (pack.empty() || std::find(builtin.begin(), builtin.end(), pack) != builtin.end()) continue;
    base::Logf(
        "kivo: the app is written in {}, but Kivo's own strings are in English there: link "
        "Kivo's translations for {} into the program, as the code kivo generate writes for an "
        "app's catalogs does, or translate the built-in strings in the app's own catalog under "
        "the keys \"kivo.<key>\"",
        lang, pack);
  }
}

Remover OnLocaleChanged(Listener1<std::string> fn) { return state().onLocale.add(std::move(fn)); }
Remover OnRegionChanged(Listener1<i18n::Region> fn) { return state().onRegion.add(std::move(fn)); }

namespace internal {

void resetLocale() {
  {
    // The two locks are taken one after the other, not nested, so no lock order arises between
    // them.
    std::lock_guard<std::mutex> lock(state().mu);
    state().languages.clear();
    state().forced.clear();
    state().loaded = false;
  }
  {
    std::lock_guard<std::mutex> lock(state().shownMu);
    state().shown.reset();
  }
  state().onLocale.clear();
  state().onRegion.clear();
}

}  // namespace internal

}  // namespace kivo
