// Message catalogues: construction, lazy loading of language files, candidate languages, and
// the argument-free text cache.
#include "kivo/i18n/catalog.h"

#include <fmt/format.h>

#include <algorithm>

#include "kivo/i18n/languages.h"
#include "kivo/i18n/pseudo.h"
#include "base/json.h"
#include "base/strconv.h"

namespace kivo::i18n {
namespace {

// Tags the text cache and the candidate lists; an entry made under another generation is a
// miss. Nothing advances it yet: catalogues never change after they are made.
std::atomic<uint64_t> generation{0};

// Guards registry(). As a static inside a function it is built on first use, so a call from
// another file's static initialiser finds it ready.
std::mutex& registryMu() {
  static std::mutex mu;
  return mu;
}
// The application catalogues that library catalogues search before their own. Read or change the
// list only with registryMu held.
std::vector<std::shared_ptr<const Catalog>>& registry() {
  static std::vector<std::shared_ptr<const Catalog>> list;
  return list;
}

std::mutex& localeFuncMu() {
  static std::mutex mu;
  return mu;
}
// Held through a shared_ptr so that a caller can go on using the function it fetched while
// SetLocaleFunc installs another.
std::shared_ptr<const std::function<std::string()>>& localeFuncRef() {
  static std::shared_ptr<const std::function<std::string()>> f;
  return f;
}

// Both caches are emptied whole instead of evicting single entries. The candidate check runs
// before the insert and uses ">", so that map peaks at 65 entries; the text cache peaks at exactly
// 4096.
constexpr size_t kMaxCandidateEntries = 64;
constexpr size_t kMaxTexts = 4096;

// A slash-separated path with empty and "." elements removed and ".." applied.
std::string cleanPath(std::string_view p) {
  // Example: "a/./b//../c" gives "a/c". A ".." with nothing left to remove is dropped, so the
  // result cannot climb above the root, and an empty result is written ".".
  std::vector<std::string_view> parts;
  while (!p.empty()) {
    size_t slash = p.find('/');
    std::string_view part = p.substr(0, slash);
    p = slash == std::string_view::npos ? std::string_view() : p.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (auto part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  return out.empty() ? "." : out;
}

// Appends the tags not yet in the list. A tag keeps its first position, so whoever appends first
// decides the priority.
void appendDistinct(std::vector<std::string>& list, const std::vector<std::string>& tags) {
  for (const auto& t : tags) {
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
  }
}

}  // namespace

// ---- file trees ------------------------------------------------------------------------------

base::Result<std::vector<std::string>> MemoryTree::List() const {
  std::vector<std::string> out;
  // The map iterates in byte order, which is the order List promises. A name with a slash lies in
  // a folder and is left out.
  for (const auto& [name, _] : files_) {
    if (name.find('/') == std::string::npos) out.push_back(name);
  }
  return out;
}

base::Result<std::string> MemoryTree::ReadFile(std::string_view name) const {
  auto it = files_.find(name);
  if (it == files_.end()) return base::Error(fmt::format("open {}: file does not exist", name));
  return it->second;
}

std::shared_ptr<const MemoryTree> MemoryTree::Sub(std::string_view dir) const {
  // The added slash makes the prefix end at a folder boundary: "lang" matches "lang/en.json",
  // which becomes "en.json", but not "language/en.json".
  std::string prefix = cleanPath(dir) + "/";
  std::map<std::string, std::string, std::less<>> sub;
  for (const auto& [name, data] : files_) {
    if (name.compare(0, prefix.size(), prefix) == 0) sub.emplace(name.substr(prefix.size()), data);
  }
  return std::make_shared<const MemoryTree>(std::move(sub));
}

// ---- construction ----------------------------------------------------------------------------

base::Result<std::shared_ptr<Catalog>> newCatalog(std::shared_ptr<const FileTree> fsys,
                                                  std::string_view source) {
  // The source is normalised before use because the file tags it is compared with must be in
  // normal form too.
  std::string tag = Normalize(source);
  if (tag.empty() || IsPseudo(tag)) {
    return base::Error(fmt::format("i18n: the source language {} is not a language", base::strconv::Quote(source)));
  }
  BASE_ASSIGN(std::vector<std::string> names, fsys->List());
  // Fixes which name is reported when several are bad, whatever order the tree lists them in.
  std::sort(names.begin(), names.end());
  auto set = std::make_shared<Catalog::langSet>();
  for (const auto& name : names) {
    constexpr std::string_view kExt = ".json";
    // Other files may lie beside the catalogues and are ignored; a .json file must pass the checks
    // below or construction fails.
    if (name.size() < kExt.size() || name.compare(name.size() - kExt.size(), kExt.size(), kExt) != 0) {
      continue;
    }
    std::string fileTag = name.substr(0, name.size() - kExt.size());
    // Lookups compare tags as plain strings, so a file in another spelling, such as en_US.json,
    // could not be found and is refused here.
    if (Normalize(fileTag).empty() || Normalize(fileTag) != fileTag) {
      return base::Error(
          fmt::format("i18n: {} is not named after a BCP 47 tag, as en.json or zh-Hant.json", name));
    }
    if (IsPseudo(fileTag)) {
      return base::Error(fmt::format(
          "i18n: {}: the pseudo locales come from the source language and have no files", name));
    }
    // Only the name is recorded. The file is read at the first lookup in its language, so bad
    // contents do not show up here.
    auto msgs = std::make_unique<Catalog::langMsgs>();
    msgs->fsys = fsys;
    msgs->file = name;
    set->data.emplace(fileTag, std::move(msgs));
  }
  // The source language ends every candidate list, so its file has to be there.
  if (set->data.find(tag) == set->data.end()) {
    return base::Error(
        fmt::format("i18n: the catalog has no {}.json, the messages of its source language", tag));
  }
  // Source first, then the rest in the map's byte order: de, en and fr with source fr give fr, de,
  // en.
  set->langs.push_back(tag);
  for (const auto& [t, _] : set->data) {
    if (t != tag) set->langs.push_back(t);
  }
  auto c = std::make_shared<Catalog>();
  c->source = tag;
  c->set = std::move(set);
  return c;
}

base::Result<std::shared_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FileTree> fsys,
                                                         std::string_view source,
                                                         std::string_view ns) {
  // The namespace is joined to keys with ".", so it may not contain one. A leading "@" would make
  // the joined names look like annotations, which load skips.
  if (ns.empty() || ns.find_first_of(".@ ") != std::string_view::npos) {
    return base::Error(fmt::format("i18n: {} is not a namespace", base::strconv::Quote(ns)));
  }
  BASE_ASSIGN(auto c, newCatalog(std::move(fsys), source));
  c->namespace_ = std::string(ns);
  return c;
}

// Returns a copy so that callers can walk the list without holding the lock.
std::vector<std::shared_ptr<const Catalog>> registered() {
  std::lock_guard lock(registryMu());
  return registry();
}

void SetLocaleFunc(std::function<std::string()> f) {
  std::lock_guard lock(localeFuncMu());
  // An empty function is stored as a null pointer, so callers need to test only the pointer.
  localeFuncRef() = f ? std::make_shared<const std::function<std::string()>>(std::move(f)) : nullptr;
}

// The caller invokes the result after the lock is released, so the function may itself call
// SetLocaleFunc without deadlock.
std::shared_ptr<const std::function<std::string()>> localeFunc() {
  std::lock_guard lock(localeFuncMu());
  return localeFuncRef();
}

// ---- lookups ---------------------------------------------------------------------------------

void Catalog::langMsgs::load() const {
  // Threads that arrive during the first load wait for it; afterwards msgs no longer changes and
  // is read without a lock. A failed read or parse also uses up the once: the language stays empty
  // and lookups move on to the next candidate.
  std::call_once(once, [this] {
    auto data = fsys->ReadFile(cleanPath(file));
    if (!data.Ok()) return;
    auto doc = base::json::Value::Parse(*data);
    if (!doc.Ok() || !doc->IsObject()) return;
    for (const auto& [name, value] : doc->AsObject()) {
      if (!name.empty() && name[0] == '@') continue;  // annotations
      if (!value.IsString()) continue;
      // A message that does not parse drops only itself, so its key falls through to another
      // language.
      auto m = parseMessage(value.AsString());
      if (!m.Ok()) continue;
      msgs.emplace(name, std::move(*m));
    }
  });
}

std::vector<std::string> Catalog::Languages() const { return set->langs; }

// Applications come first, so one that defines "kivo.open" overrides the key "open" of a library
// with namespace "kivo". The entries hold raw pointers: a registered catalogue must stay in the
// registry while a lookup runs.
std::vector<lookupSource> Catalog::sources() const {
  std::vector<lookupSource> out;
  if (!namespace_.empty()) {
    for (const auto& app : registered()) out.push_back({app.get(), namespace_ + "."});
  }
  out.push_back({this, ""});
  return out;
}

std::vector<std::string> Catalog::candidates(std::string_view locale) const {
  uint64_t gen = generation.load(std::memory_order_acquire);
  {
    // The lock is not held while the list is built. Two threads may build the same list, and the
    // later one simply stores it again.
    std::lock_guard lock(candMu);
    auto it = cands.find(std::string(locale));
    if (it != cands.end() && it->second.version == gen) return it->second.tags;
  }
  std::vector<std::string> list;
  std::vector<lookupSource> srcs = sources();
  auto parsed = parse(locale);
  std::string tag = parsed ? stripExtensions(parsed->text) : std::string();
  // A pseudo or unparsable locale adds no tags of its own and goes straight to the source
  // languages. The message still receives the requested locale.
  if (!tag.empty() && !IsPseudo(tag)) {
    // A region written in another script than its language's usual one (zh-TW, zh-HK,
    // sr-ME) goes through that script first: a Traditional Chinese reader gets zh-Hant
    // before the Simplified zh that the plain parent chain reaches.
    if (std::string scripted = likelyScriptTag(*parsed); !scripted.empty()) {
      appendDistinct(list, chain(scripted));
    }
    appendDistinct(list, chain(tag));
    // A source without the exact tag adds the chain of its closest language, behind the locale's
    // own chain.
    for (const auto& s : srcs) {
      const auto& langs = s.catalog->set->langs;
      if (std::find(langs.begin(), langs.end(), tag) != langs.end()) continue;
      std::string best = Match({tag}, langs);
      if (!best.empty()) appendDistinct(list, chain(best));
    }
  }
  // With applications registered, the first one's source language is tried before the library's
  // own.
  if (srcs.size() > 1) appendDistinct(list, chain(srcs.front().catalog->source));
  appendDistinct(list, chain(source));
  std::lock_guard lock(candMu);
  if (cands.size() > kMaxCandidateEntries) cands.clear();
  cands[std::string(locale)] = candidatesEntry{gen, list};
  return list;
}

// Loads the language on demand, so only languages that a lookup reaches are read. The pointer
// stays valid as long as the catalogue, since msgs is fixed after loading.
const Message* Catalog::message(std::string_view tag, std::string_view key) const {
  auto it = set->data.find(tag);
  if (it == set->data.end()) return nullptr;
  it->second->load();
  auto m = it->second->msgs.find(std::string(key));
  return m == it->second->msgs.end() ? nullptr : &m->second;
}

// Languages are the outer loop: a library's German text beats an application's English one for a
// German reader, and the application wins only within the same language.
std::string Catalog::format(std::string_view locale, std::string_view key, const Args* args) const {
  std::vector<lookupSource> srcs = sources();
  for (const auto& tag : candidates(locale)) {
    for (const auto& s : srcs) {
      std::string full = s.prefix + std::string(key);
      if (const Message* m = s.catalog->message(tag, full)) {
        // The message gets both tags: the requested locale for conventions such as separators, the
        // found language for plural rules.
        return m->format(locale.empty() ? std::string_view(tag) : locale, tag, args);
      }
    }
  }
  return std::string(key);
}

std::string Catalog::Format(std::string_view locale, std::string_view key, const Args& args) const {
  if (!args.empty()) return format(locale, key, &args);
  return Format(locale, key);
}

std::string Catalog::Format(std::string_view locale, std::string_view key) const {
  // Read before formatting, so text made while the generation advances is filed under the old
  // number and not served for the new one.
  uint64_t gen = generation.load(std::memory_order_acquire);
  {
    std::shared_lock lock(textMu);
    if (texts && textsVersion == gen) {
      // The view key searches the map without building two strings for each hit.
      if (auto it = texts->find(textKeyView{locale, key}); it != texts->end()) return it->second;
    }
  }
  std::string text = format(locale, key, nullptr);
  std::unique_lock lock(textMu);
  // Starts a new map on first use, after a generation change or when full. Keys that were not
  // found are cached as well and count towards the limit.
  if (!texts || textsVersion != gen || texts->size() >= kMaxTexts) {
    texts = std::make_unique<std::unordered_map<textKey, std::string, textHash, textEq>>();
    textsVersion = gen;
  }
  texts->insert_or_assign(textKey{std::string(locale), std::string(key)}, text);
  return text;
}

size_t Catalog::cachedTexts() const {
  std::shared_lock lock(textMu);
  return texts ? texts->size() : 0;
}

}  // namespace kivo::i18n
