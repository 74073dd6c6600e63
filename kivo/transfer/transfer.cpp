#include "kivo/transfer/transfer.h"

#include <cctype>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/strconv.h"
#include "base/strings.h"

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
  return !format.empty() && format.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

std::shared_ptr<Cell> ByteCell(std::string_view data) {
  auto cell = std::make_shared<Cell>();
  cell->done = true;
  cell->bytes.assign(data);
  return cell;
}

std::shared_ptr<Cell> LazyCell(Provider provider) {
  auto cell = std::make_shared<Cell>();
  cell->lazy = true;
  cell->provider = std::move(provider);
  return cell;
}

Error Panicked(std::string_view what) {
  return Error::Wrapping(fmt::format("{}: {}", ErrProviderPanicked.Text(), what), ErrProviderPanicked);
}

// Runs the provider once and returns a copy of the cell's bytes with its error.
base::Result<std::string> ReadCell(Cell& cell) {
  std::lock_guard<std::mutex> lock(cell.mu);
  if (!cell.done) {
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
  return p.size() >= 3 && IsLetter(p[0]) && p[1] == ':' && IsSlash(p[2]);
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URL path; nullopt for a malformed escape.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = Unhex(s[i + 1]), lo = Unhex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi << 4 | lo));
    i += 2;
  }
  return out;
}

// Characters a URL's user information may hold.
bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsLetter(c) || (c >= '0' && c <= '9')) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

struct FileURL {
  std::string host;
  std::string path;  // decoded
};

// The host and decoded path of a file: URL (the scheme in any letter case); nullopt for other
// schemes, URLs without a path and malformed URLs. Query and fragment are ignored.
std::optional<FileURL> ParseFileURL(std::string_view raw) {
  size_t hash = raw.find('#');
  if (hash != std::string_view::npos) {
    if (!Unescape(raw.substr(hash + 1))) return std::nullopt;
    raw = raw.substr(0, hash);
  }
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  size_t colon = raw.find(':');
  if (colon != 4) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (std::tolower(static_cast<unsigned char>(raw[i])) != "file"[i]) return std::nullopt;
  }
  std::string_view rest = raw.substr(colon + 1);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (rest.empty() || rest[0] != '/') return std::nullopt;  // opaque: no path
  FileURL url;
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
      if (!ValidUserinfo(authority.substr(0, at))) return std::nullopt;
      authority = authority.substr(at + 1);
    }
    url.host.assign(authority);
  }
  std::optional<std::string> path = Unescape(rest);
  if (!path) return std::nullopt;
  url.path = std::move(*path);
  return url;
}

// The path percent-escaped as a URL path: everything but letters, digits, "-._~" and
// "$&+,/:;=@" is escaped.
std::string EscapePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    if (IsLetter(c) || (c >= '0' && c <= '9') ||
        std::string_view("-._~$&+,/:;=@").find(c) != std::string_view::npos) {
      out.push_back(c);
      continue;
    }
    unsigned char b = static_cast<unsigned char>(c);
    out.push_back('%');
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// The local Windows path a file-list line names, or nullopt when it names none.
std::optional<std::string> LocalPath(std::string_view line) {
  std::optional<FileURL> url = ParseFileURL(line);
  if (!url || !(url->host.empty() || url->host == "localhost")) return std::nullopt;
  std::string path = std::move(url->path);
  if (path.find('\0') != std::string::npos) return std::nullopt;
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
    if (path[0] != '/') path.insert(0, 1, '/');
    const std::string url = "file://" + EscapePath(path);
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
    if (!bytes.Ok()) return bytes;
    parts.push_back(std::move(bytes).Value());
    if (separator.empty()) break;
  }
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
  return op & (Copy | Move);
}

Operation Negotiate(const Offer& offer, Operation allowed) {
  const Operation usable = Allowed(allowed) & offer.Operations;
  if ((offer.Suggested == Copy || offer.Suggested == Move) && (usable & offer.Suggested) != 0) {
    return offer.Suggested;
  }
  if (usable & Copy) return Copy;
  if (usable & Move) return Move;
  return 0;
}

}  // namespace kivo::transfer
