/*
 * Builds payloads out of shared value cells and reads them back. Bytes and Lazy make the cells,
 * NewItem and New group them, and reads of an item or a payload end in ReadCell, which locks one
 * cell, fills it if needed and hands out a copy. Data::Read adds the joining across items, and
 * URLs and Files parse what it returns. Materialize and Snapshot build payloads on new cells.
 * Misuse at construction stops the program, while a failing provider comes back as an error.
 */
#include "kivo/transfer/transfer.h"

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/strings.h"
#include "base/url.h"

namespace kivo::transfer {

using base::Error;

const Error ErrRepresentationUnavailable = Error::Sentinel("transfer: representation unavailable");
const Error ErrProviderPanicked = Error::Sentinel("transfer: provider panicked");

namespace internal {

// The value behind a representation and its copies. A byte-backed cell is complete from the
// start; a provider-backed one is filled by the first read, under the lock, so that
// concurrent first readers wait for the one provider call and then all see its result.
struct Cell {
  std::mutex mu;
  // Says where the bytes come from, not whether they are there: it stays true after the provider
  // has run, and Snapshot relies on that to make an unfilled copy.
  bool lazy = false;
  bool done = false;
  Provider provider;
  std::string bytes;
  std::optional<Error> err;
};

}  // namespace internal

namespace {

using internal::Cell;

bool ValidFormat(std::string_view format) {
  // The length 3 is needed because the set begins with NUL; taken as a C string it would be empty,
  // and every non-empty format would pass.
  return !format.empty() && format.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::shared_ptr<Cell> ByteCell(std::string_view data) {
  auto cell = std::make_shared<Cell>();
  cell->done = true;
  cell->bytes.assign(data);
  return cell;
}

// An empty provider is accepted here; calling it later throws std::bad_function_call, which
// ReadCell turns into a provider failure.
std::shared_ptr<Cell> LazyCell(Provider provider) {
  auto cell = std::make_shared<Cell>();
  cell->lazy = true;
  cell->provider = std::move(provider);
  return cell;
}

// The text carries what was thrown and the wrapped sentinel lets callers match the failure, as in
// "transfer: provider panicked: disk gone".
Error Panicked(std::string_view what) {
  return Error::Wrapping(fmt::format("{}: {}", ErrProviderPanicked.Text(), what), ErrProviderPanicked);
}

// Runs the provider once and returns a copy of the cell's bytes with its error.
base::Result<std::string> ReadCell(Cell& cell) {
  // Held during the provider call and until the result is copied out. The mutex is not recursive,
  // so a provider must not read the cell it is filling.
  std::lock_guard<std::mutex> lock(cell.mu);
  if (!cell.done) {
    // Set before the call, so a provider that fails or throws is not tried again; later reads get
    // the stored error.
    cell.done = true;
    std::optional<base::Result<std::string>> got;
    try {
      got.emplace(cell.provider());
    } catch (const Error& e) {
      cell.err = Panicked(e.Text());
    } catch (const std::exception& e) {
      cell.err = Panicked(e.what());
    } catch (const std::string& s) {
      cell.err = Panicked(s);
    } catch (const char* s) {
      cell.err = Panicked(s ? s : "");
    } catch (...) {
      cell.err = Panicked("unknown exception");
    }
    if (got) {
      if (got->Ok()) {
        cell.bytes = std::move(*got).Value();
      } else {
        // A returned error is stored as it is, so callers can match it; a thrown one keeps only
        // its text.
        cell.err = got->Err();
      }
    }
  }
  if (cell.err) return *cell.err;
  return cell.bytes;
}

// Texts and lists that several items offer are joined into one; other formats are taken from
// the first item only.
std::string_view JoinSeparator(std::string_view format) {
  if (format == kPlainText) return "\n";
  if (format == kURIList || format == kFileList) return "\r\n";
  // An empty separator tells Data::Read to stop at the first item that has the format.
  return {};
}

// The text with every CR LF made LF, split at LF.
std::vector<std::string> SplitLines(std::string_view text) {
  std::string unix;
  unix.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    unix.push_back(text[i]);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    size_t end = unix.find('\n', start);
    if (end == std::string::npos) {
      // The rest after the last LF is a line too, so "a\r\nb\n" gives "a", "b" and an empty line,
      // and empty text gives one empty line.
      lines.push_back(unix.substr(start));
      return lines;
    }
    lines.push_back(unix.substr(start, end - start));
    start = end + 1;
  }
}

// ---- file: URLs ----

bool IsSlash(char c) { return c == '/' || c == '\\'; }

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether the path is absolute on Windows: a drive letter with a separator after it, or a
// path that starts with two separators (UNC and device paths).
bool IsWindowsAbs(std::string_view p) {
  if (p.size() >= 2 && IsSlash(p[0]) && IsSlash(p[1])) return true;
  // C:\dir passes; C:dir, relative to the drive's current folder, and \dir, without a drive, do
  // not.
  return p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && IsSlash(p[2]);
}

// The local Windows path a file-list line names, or nullopt when it names none: the line must
// be a file: URL without a host (or with "localhost"); its query and fragment are ignored.
std::optional<std::string> LocalPath(std::string_view line) {
  base::Result<base::url::URL> url = base::url::Parse(line);
  if (!url.Ok() || url->Scheme != "file" || !(url->Host.empty() || url->Host == "localhost")) return std::nullopt;
  std::string path = std::move(url->Path);
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // Takes off the slash that FileData puts before a drive: /C:/dir becomes C:/dir, and C:\dir
  // after the loop.
  if (path.size() > 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  if (!IsWindowsAbs(path)) return std::nullopt;
  return path;
}

}  // namespace

// ---- Representations and items ----

Representation Bytes(std::string_view format, std::string_view data) {
  if (!ValidFormat(format)) base::Fatal("transfer: invalid format");
  return Representation(Format(format), ByteCell(data));
}

Representation Lazy(std::string_view format, Provider provider) {
  if (!ValidFormat(format)) base::Fatal("transfer: invalid format");
  return Representation(Format(format), LazyCell(std::move(provider)));
}

Item NewItem(std::vector<Representation> reps) {
  for (size_t i = 0; i < reps.size(); ++i) {
    bool duplicate = false;
    for (size_t j = 0; j < i; ++j) duplicate = duplicate || reps[j].format() == reps[i].format();
    // Later reads dereference the cell without a check, and Find stops at the first match; both
    // rest on this test.
    if (!reps[i].valid() || duplicate) base::Fatal("transfer: invalid or duplicate representation");
  }
  return Item(std::move(reps));
}

std::vector<Format> Item::Formats() const {
  std::vector<Format> formats;
  formats.reserve(reps_.size());
  for (const Representation& r : reps_) formats.push_back(r.format_);
  return formats;
}

const Representation* Item::Find(std::string_view format) const {
  for (const Representation& r : reps_) {
    if (r.format_ == format) return &r;
  }
  return nullptr;
}

base::Result<std::string> Item::Read(std::string_view format) const {
  const Representation* rep = Find(format);
  if (!rep) return ErrRepresentationUnavailable;
  return ReadCell(*rep->cell_);
}

// ---- Payloads ----

Data New(std::vector<Item> items) { return Data(std::move(items)); }

Data TextData(std::string_view text) { return New(NewItem(Bytes(kPlainText, text))); }

base::Result<Data> FileData(const std::vector<std::string>& paths) {
  std::vector<Item> items;
  items.reserve(paths.size());
  for (const std::string& p : paths) {
    if (!IsWindowsAbs(p) || p.find('\0') != std::string::npos) {
      return Error(fmt::format("transfer: file path must be absolute: {}", base::strconv::Quote(p)));
    }
    std::string path = p;
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    // C:\a.txt is now C:/a.txt and becomes /C:/a.txt; \\srv\x is //srv/x and stays. IsWindowsAbs
    // let nothing empty through, so path[0] exists.
    if (path[0] != '/') path.insert(0, 1, '/');
    base::url::URL file_url;
    file_url.Scheme = "file";
    file_url.Path = std::move(path);
    const std::string url = file_url.String();
    items.push_back(NewItem(Bytes(kFileList, url), Bytes(kURIList, url)));
  }
  return New(std::move(items));
}

std::vector<Format> Data::Formats() const {
  std::vector<Format> formats;
  for (const Item& item : items_) {
    for (const Representation& r : item.reps_) {
      bool seen = false;
      for (const Format& f : formats) seen = seen || f == r.format_;
      if (!seen) formats.push_back(r.format_);
    }
  }
  return formats;
}

base::Result<std::string> Data::Read(std::string_view format) const {
  const std::string_view separator = JoinSeparator(format);
  std::vector<std::string> parts;
  for (const Item& item : items_) {
    const Representation* rep = item.Find(format);
    if (!rep) continue;
    base::Result<std::string> bytes = ReadCell(*rep->cell_);
    // One failing item fails the joined read, even when earlier items gave their bytes.
    if (!bytes.Ok()) return bytes;
    parts.push_back(std::move(bytes).Value());
    // Leaves the providers of later items unrun.
    if (separator.empty()) break;
  }
  // An item offering empty bytes still adds a part, so this means that no item has the format.
  if (parts.empty()) return ErrRepresentationUnavailable;
  if (parts.size() == 1) return std::move(parts[0]);
  std::string joined = parts[0];
  for (size_t i = 1; i < parts.size(); ++i) {
    joined += separator;
    joined += parts[i];
  }
  return joined;
}

base::Result<Data> Data::Materialize(const std::vector<Format>& wanted) const {
  std::vector<Item> items;
  for (const Item& item : items_) {
    std::vector<Representation> reps;
    for (const Representation& r : item.reps_) {
      bool want = false;
      for (const Format& f : wanted) want = want || f == r.format_;
      if (!want) continue;
      base::Result<std::string> bytes = ReadCell(*r.cell_);
      if (!bytes.Ok()) return bytes.Err();
      reps.push_back(Bytes(r.format_, *bytes));
    }
    if (!reps.empty()) items.push_back(NewItem(std::move(reps)));
  }
  if (items.empty()) return ErrRepresentationUnavailable;
  return New(std::move(items));
}

Data Data::Snapshot() const {
  std::vector<Item> items;
  items.reserve(items_.size());
  for (const Item& item : items_) {
    std::vector<Representation> reps;
    reps.reserve(item.reps_.size());
    for (const Representation& r : item.reps_) {
      Cell& cell = *r.cell_;
      std::shared_ptr<Cell> copy;
      if (cell.lazy) {
        // Copies the provider even if it has already run, so a stored result or error is not
        // carried over.
        copy = LazyCell(cell.provider);
      } else {
        copy = ByteCell(cell.bytes);
      }
      reps.push_back(Representation(r.format_, std::move(copy)));
    }
    items.push_back(Item(std::move(reps)));
  }
  return Data(std::move(items));
}

base::Result<std::vector<std::string>> Data::URLs() const {
  BASE_ASSIGN(std::string list, Read(kURIList));
  std::vector<std::string> urls;
  for (const std::string& line : SplitLines(list)) {
    // Trimmed before the test for "#", so an indented comment is dropped too.
    std::string_view url = base::strings::TrimSpace(line);
    if (url.empty() || url[0] == '#') continue;
    urls.emplace_back(url);
  }
  return urls;
}

base::Result<std::vector<std::string>> Data::Files() const {
  std::vector<std::string> lines;
  base::Result<std::string> list = Read(kFileList);
  if (list.Ok()) {
    // A file list that is there but empty ends here with no paths; the URL list is read only when
    // no item offers a file list, not when its provider failed.
    lines = SplitLines(*list);
  } else if (list.Err().Is(ErrRepresentationUnavailable)) {
    BASE_ASSIGN(lines, URLs());
  } else {
    return list.Err();
  }
  std::vector<std::string> paths;
  for (const std::string& line : lines) {
    if (std::optional<std::string> path = LocalPath(line)) paths.push_back(std::move(*path));
  }
  return paths;
}

// ---- Operations ----

Operation Allowed(Operation op) {
  if (op == 0) return Copy;
  // Unknown bits alone give 0, not Copy: only an op of exactly 0 gets the default.
  return op & (Copy | Move);
}

Operation Negotiate(const Offer& offer, Operation allowed) {
  // A 0 in the offer is not widened to Copy as the target's is, so it refuses the drop. With an
  // offer of Copy | Move suggesting Move and a target of 0, usable is Copy alone, and Copy is the
  // answer.
  const Operation usable = Allowed(allowed) & offer.Operations;
  if ((offer.Suggested == Copy || offer.Suggested == Move) && (usable & offer.Suggested) != 0) {
    return offer.Suggested;
  }
  if (usable & Copy) return Copy;
  if (usable & Move) return Move;
  return 0;
}

}  // namespace kivo::transfer
