// Message catalogues: the messages of one application or library in several languages, one
// JSON file per BCP 47 tag ("en.json", "zh-Hant.json") in a read-only file tree. Format turns
// a key into text for a locale, trying the locale's parent chain, the catalogue's best match
// and the source language in turn, and keeps argument-free results in a cache.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "kivo/i18n/message.h"

namespace kivo::i18n {

// A read-only tree of files with slash-separated names.
class FileTree {
 public:
  virtual ~FileTree() = default;
  // The names of the files directly at the root, in byte order.
  virtual base::Result<std::vector<std::string>> List() const = 0;
  virtual base::Result<std::string> ReadFile(std::string_view name) const = 0;
};

// Files held in memory, such as those built into the program.
class MemoryTree final : public FileTree {
 public:
  MemoryTree() = default;
  explicit MemoryTree(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  base::Result<std::vector<std::string>> List() const override;
  base::Result<std::string> ReadFile(std::string_view name) const override;
  // The tree below the folder `dir`.
  std::shared_ptr<const MemoryTree> Sub(std::string_view dir) const;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

class Catalog;

struct lookupSource {
  const Catalog* catalog;
  std::string prefix;  // put in front of the key: "" or the namespace and "."
};

class Catalog {
 public:
  // The text of `key` for `locale`; the key itself when no language has it. Callable from any
  // thread; argument-free results are cached.
  std::string Format(std::string_view locale, std::string_view key) const;
  std::string Format(std::string_view locale, std::string_view key, const Args& args) const;
  // The catalogue's languages, source language first.
  std::vector<std::string> Languages() const;

  const std::string& sourceLanguage() const { return source; }
  const std::string& ns() const { return namespace_; }

  // ---- internals ----
  struct langMsgs {
    std::shared_ptr<const FileTree> fsys;
    std::string file;
    mutable std::once_flag once;
    mutable std::unordered_map<std::string, Message> msgs;
    void load() const;
  };
  struct langSet {
    std::vector<std::string> langs;
    std::map<std::string, std::unique_ptr<langMsgs>, std::less<>> data;
  };
  // The ordered, distinct languages to try for a requested locale.
  std::vector<std::string> candidates(std::string_view locale) const;
  std::vector<lookupSource> sources() const;
  const Message* message(std::string_view tag, std::string_view key) const;
  std::string format(std::string_view locale, std::string_view key, const Args* args) const;
  size_t cachedTexts() const;

  std::string source;
  std::string namespace_;
  std::shared_ptr<const langSet> set;

 private:
  struct candidatesEntry {
    uint64_t version = 0;
    std::vector<std::string> tags;
  };
  struct textKey {
    std::string locale, key;
    friend bool operator==(const textKey&, const textKey&) = default;
  };
  struct textKeyView {
    std::string_view locale, key;
  };
  struct textHash {
    using is_transparent = void;
    static size_t hash(std::string_view a, std::string_view b) {
      size_t h = std::hash<std::string_view>()(a);
      return h ^ (std::hash<std::string_view>()(b) + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2));
    }
    size_t operator()(const textKey& k) const { return hash(k.locale, k.key); }
    size_t operator()(const textKeyView& k) const { return hash(k.locale, k.key); }
  };
  struct textEq {
    using is_transparent = void;
    bool operator()(const textKey& a, const textKey& b) const { return a == b; }
    bool operator()(const textKeyView& a, const textKey& b) const { return a.locale == b.locale && a.key == b.key; }
    bool operator()(const textKey& a, const textKeyView& b) const { return (*this)(b, a); }
  };

  mutable std::mutex candMu;
  mutable std::unordered_map<std::string, candidatesEntry> cands;
  mutable std::shared_mutex textMu;
  mutable std::unique_ptr<std::unordered_map<textKey, std::string, textHash, textEq>> texts;
  mutable uint64_t textsVersion = 0;
};

// An application catalogue over `fsys` whose source language is `source`.
base::Result<std::shared_ptr<Catalog>> newCatalog(std::shared_ptr<const FileTree> fsys,
                                                  std::string_view source);
// A library catalogue: registered application catalogues are searched first for its keys
// behind "<namespace>.".
base::Result<std::shared_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FileTree> fsys,
                                                         std::string_view source,
                                                         std::string_view ns);

// The registered application catalogues (a copy).
std::vector<std::shared_ptr<const Catalog>> registered();

// Installs the function that yields the application's current locale (nullptr clears it).
void SetLocaleFunc(std::function<std::string()> f);
std::shared_ptr<const std::function<std::string()>> localeFunc();

}  // namespace kivo::i18n
