// Headers, requests, error answers, file trees and the static file server.
#include "kivo/internal/bridge/http.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/http.h"
#include "base/os/files.h"
#include "base/path.h"
#include "base/strconv.h"
#include "base/strings.h"
#include "base/time.h"

namespace kivo::bridge {

// ---- Headers ----

namespace {

bool IsTokenChar(unsigned char c) {
  if (c <= ' ' || c >= 0x7f) return false;
  return std::strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

std::string HeaderGet(const Header& h, std::string_view name) {
  auto it = h.find(base::http::CanonicalHeaderKey(name));
  return it == h.end() || it->second.empty() ? std::string() : it->second.front();
}

void HeaderSet(Header& h, std::string_view name, std::string value) {
  h[base::http::CanonicalHeaderKey(name)] = {std::move(value)};
}

void HeaderAdd(Header& h, std::string_view name, std::string value) {
  h[base::http::CanonicalHeaderKey(name)].push_back(std::move(value));
}

void HeaderDel(Header& h, std::string_view name) { h.erase(base::http::CanonicalHeaderKey(name)); }

// ---- Requests and error answers ----

namespace {

class EmptyBody : public BodyReader {
 public:
  base::Result<size_t> Read(char*, size_t) override { return size_t{0}; }
  void Close() override {}
};

}  // namespace

base::Result<Request> NewRequest(base::Context ctx, std::string_view method, std::string_view rawURL,
                                 std::shared_ptr<BodyReader> body) {
  if (method.empty()) method = "GET";
  if (!IsToken(method)) return base::Error(fmt::format("net/http: invalid method {}", base::strconv::Quote(method)));
  BASE_ASSIGN(base::url::URL u, base::url::Parse(rawURL));
  Request r;
  r.Context = std::move(ctx);
  r.Method = std::string(method);
  r.URL = std::move(u);
  r.Body = body ? std::move(body) : std::make_shared<EmptyBody>();
  return r;
}

void Error(ResponseWriter& w, std::string_view message, int status) {
  Header& h = w.header();
  HeaderDel(h, "Content-Length");
  HeaderSet(h, "Content-Type", "text/plain; charset=utf-8");
  HeaderSet(h, "X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  (void)w.Write(std::string(message) + "\n");
}

void NotFound(ResponseWriter& w, const Request&) { Error(w, "404 page not found", 404); }

std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp4", "video/mp4"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto it = kTypes.find(base::strings::ToLowerASCII(ext));
  return it == kTypes.end() ? std::string() : it->second;
}

// ---- File trees ----

bool ValidPath(std::string_view name) {
  if (name == ".") return true;
  if (name.empty()) return false;
  for (std::string_view elem : base::strings::Split(name, "/")) {
    if (elem.empty() || elem == "." || elem == "..") return false;
  }
  return name.find('\\') == std::string_view::npos && name.find(':') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

namespace {

base::Error NotExist(std::string_view op, std::string_view name) {
  return base::Wrap(fmt::format("{} {}", op, name), base::os::ErrNotExist);
}

class MapFileSystem : public FileSystem {
 public:
  explicit MapFileSystem(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  base::Result<FileInfo> Stat(std::string_view name) override {
    if (!ValidPath(name)) return NotExist("stat", name);
    if (auto it = files_.find(std::string(name)); it != files_.end()) {
      return FileInfo{base::filepath::Base(name), false, static_cast<int64_t>(it->second.size()), 0};
    }
    if (IsDir(name)) return FileInfo{name == "." ? "." : base::filepath::Base(name), true, 0, 0};
    return NotExist("stat", name);
  }

  base::Result<std::string> ReadFile(std::string_view name) override {
    if (!ValidPath(name)) return NotExist("open", name);
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return NotExist("open", name);
    return it->second;
  }

  base::Result<std::vector<FileInfo>> ReadDir(std::string_view name) override {
    if (!ValidPath(name) || !IsDir(name)) return NotExist("readdir", name);
    std::string prefix = name == "." ? "" : std::string(name) + "/";
    std::map<std::string, FileInfo> entries;
    for (const auto& [path, data] : files_) {
      if (path.compare(0, prefix.size(), prefix) != 0) continue;
      std::string_view rest = std::string_view(path).substr(prefix.size());
      size_t slash = rest.find('/');
      std::string first(rest.substr(0, slash));
      if (slash == std::string_view::npos) {
        entries[first] = FileInfo{first, false, static_cast<int64_t>(data.size()), 0};
      } else {
        entries[first] = FileInfo{first, true, 0, 0};
      }
    }
    std::vector<FileInfo> out;
    for (auto& [n, info] : entries) out.push_back(info);
    return out;
  }

 private:
  bool IsDir(std::string_view name) const {
    if (name == ".") return true;
    std::string prefix = std::string(name) + "/";
    auto it = files_.lower_bound(prefix);
    return it != files_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
  }

  std::map<std::string, std::string> files_;
};

class DirFileSystem : public FileSystem {
 public:
  explicit DirFileSystem(std::string root) : root_(std::move(root)) {}

  base::Result<FileInfo> Stat(std::string_view name) override {
    BASE_ASSIGN(std::string path, Path("stat", name));
    BASE_ASSIGN(base::os::FileInfo info, base::os::Stat(path));
    // The name asked for, not the last element of a link's target.
    return FileInfo{name == "." ? "." : base::path::Base(name), info.IsDir(),
                    static_cast<int64_t>(info.Size), info.ModTimeUnixNano};
  }

  base::Result<std::string> ReadFile(std::string_view name) override {
    BASE_ASSIGN(std::string path, Path("open", name));
    return base::os::ReadFile(path);
  }

  base::Result<std::vector<FileInfo>> ReadDir(std::string_view name) override {
    BASE_ASSIGN(std::string path, Path("readdir", name));
    BASE_ASSIGN(auto entries, base::os::ReadDir(path));
    std::vector<FileInfo> out;
    for (const auto& e : entries) {
      // Through Stat, so that a link leading out tells nothing about its target.
      auto info = Stat(name == "." ? e.Name : std::string(name) + "/" + e.Name);
      out.push_back(FileInfo{e.Name, e.IsDir(), info ? info->size : 0, info ? info->modTimeUnixNano : 0});
    }
    return out;
  }

 private:
  // Only valid tree paths reach the disk, and what a name leads to through symbolic links must
  // be inside the folder as the system finds it, so a request can never read a file outside
  // root. The path handed on is the one found, free of links, so what is opened is what was
  // checked.
  base::Result<std::string> Path(std::string_view op, std::string_view name) const {
    if (!ValidPath(name)) return NotExist(op, name);
    auto root = resolve(root_);
    if (!root) return NotExist(op, name);
    if (name == ".") return *root;
    auto path = resolve(base::filepath::Join({root_, name}));
    if (!path || !base::filepath::IsWithin(*root, *path)) return NotExist(op, name);
    // A link's text need not be where the system goes (on Windows a link shows one name and
    // follows another), so what exists is checked again where opening it really leads, and
    // that path is handed on. What cannot be opened cannot be read either.
    auto real = base::os::FinalPath(*path);
    if (!real) return *path;
    auto real_root = base::os::FinalPath(*root);
    if (!real_root || !base::filepath::IsWithin(*real_root, *real)) return NotExist(op, name);
    return *real;
  }

  // Where `path` leads once every symbolic link in it is replaced by its target, taken the way
  // the system takes it: element by element from the left, a link's text read from the folder
  // reached so far, and a ".." going back from what was reached (a link's target, not the
  // link). Cleaning the text first would be wrong: in "b/../x" with b a link, ".." leaves b's
  // target, not b. What does not exist is kept as written. An error after 255 links.
  static base::Result<std::string> resolve(const std::string& path) {
    namespace fp = base::filepath;
    std::string top;                // volume and root separator; "" for a relative path
    std::vector<std::string> done;  // elements reached, none of them a link
    std::deque<std::string> rest;   // elements still to walk
    auto joined = [&](const std::vector<std::string>& elems) {
      std::string out = top;
      for (size_t i = 0; i < elems.size(); ++i) {
        if (i > 0) out.push_back(fp::kSeparator);
        out += elems[i];
      }
      return out.empty() ? std::string(".") : out;
    };
    // Puts the elements of `text` in front of what is left; a text with a volume or a root
    // starts again from there.
    auto walk = [&](std::string_view text) {
      std::string volume = fp::VolumeName(text);
      text.remove_prefix(volume.size());
      bool rooted = !text.empty() && fp::IsSeparator(text[0]);
      if (!volume.empty() || rooted) {
        if (volume.empty()) volume = fp::VolumeName(top);  // rooted only: the same volume
        top = volume + (rooted ? std::string(1, fp::kSeparator) : "");
        done.clear();
      }
      std::vector<std::string> elems;
      size_t i = 0;
      while (i < text.size()) {
        size_t start = i;
        while (i < text.size() && !fp::IsSeparator(text[i])) ++i;
        if (i > start) elems.emplace_back(text.substr(start, i - start));
        while (i < text.size() && fp::IsSeparator(text[i])) ++i;
      }
      rest.insert(rest.begin(), elems.begin(), elems.end());
    };
    walk(path);
    int links = 0;
    while (!rest.empty()) {
      std::string elem = std::move(rest.front());
      rest.pop_front();
      if (elem == ".") continue;
      if (elem == "..") {
        if (!done.empty() && done.back() != "..") {
          done.pop_back();
        } else if (top.empty()) {
          done.push_back(elem);
        }
        continue;
      }
      done.push_back(elem);
      std::string next = joined(done);
      auto info = base::os::Lstat(next);
      if (!info || info->Type != base::os::FileType::kSymlink) continue;
      if (++links > 255) return base::Error("too many levels of symbolic links: " + path);
      auto target = base::os::Readlink(next);
      if (!target) return target.Err();
      done.pop_back();
      walk(*target);
    }
    return joined(done);
  }

  std::string root_;
};

}  // namespace

std::shared_ptr<FileSystem> MapFS(std::map<std::string, std::string> files) {
  return std::make_shared<MapFileSystem>(std::move(files));
}

std::shared_ptr<FileSystem> DirFS(std::string root) { return std::make_shared<DirFileSystem>(std::move(root)); }

// ---- The static file server ----

namespace {

std::string HTTPDate(int64_t unixNano) {
  return base::Time::Unix(unixNano / 1000000000).Format(base::http::TimeFormat);
}

// Seconds since the epoch of a header's time, or nullopt when the text is not one.
std::optional<int64_t> HeaderTime(std::string_view s) {
  base::Result<base::Time> t = base::http::ParseTime(s);
  if (!t.Ok()) return std::nullopt;
  return t->Unix();
}

void LocalRedirect(ResponseWriter& w, const Request& r, std::string target) {
  if (!r.URL.RawQuery.empty()) target += "?" + r.URL.RawQuery;
  HeaderSet(w.header(), "Location", std::move(target));
  w.WriteHeader(301);
}

void ErrorFor(ResponseWriter& w, const base::Error& err) {
  if (base::Is(err, base::os::ErrNotExist)) {
    Error(w, "404 page not found", 404);
  } else if (base::Is(err, base::os::ErrPermission)) {
    Error(w, "403 Forbidden", 403);
  } else {
    Error(w, "500 Internal Server Error", 500);
  }
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void DirList(ResponseWriter& w, const Request& r, FileSystem& fs, const std::string& name) {
  auto entries = fs.ReadDir(name);
  if (!entries) {
    Error(w, "Error reading directory", 500);
    return;
  }
  std::string body = "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n<pre>\n";
  for (const auto& e : *entries) {
    std::string n = e.name + (e.dir ? "/" : "");
    base::url::URL link;
    link.Path = n;
    body += fmt::format("<a href=\"{}\">{}</a>\n", HTMLEscape(link.String()), HTMLEscape(n));
  }
  body += "</pre>\n";
  HeaderSet(w.header(), "Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(200);
  if (r.Method != "HEAD") (void)w.Write(body);
}

struct Range {
  int64_t start, length;
};

// The ranges of a "bytes=" header for content of `size` bytes; an error text for a malformed
// header or one that overlaps nothing.
base::Result<std::vector<Range>> ParseRanges(std::string_view header, int64_t size, bool* noOverlap) {
  *noOverlap = false;
  std::vector<Range> out;
  if (header.empty()) return out;
  static constexpr std::string_view kPrefix = "bytes=";
  if (header.substr(0, kPrefix.size()) != kPrefix) return base::Error("invalid range");
  bool anyOverlap = false;
  for (std::string_view part : base::strings::Split(header.substr(kPrefix.size()), ",")) {
    part = base::strings::TrimSpace(part);
    if (part.empty()) continue;
    auto cut = base::strings::Cut(part, "-");
    if (!cut.found) return base::Error("invalid range");
    std::string_view a = base::strings::TrimSpace(cut.before), b = base::strings::TrimSpace(cut.after);
    Range r{};
    if (a.empty()) {
      if (b.empty() || b[0] == '-') return base::Error("invalid range");
      auto n = base::strconv::ParseInt(b, 10, 64);
      if (!n || *n < 0) return base::Error("invalid range");
      if (*n > size) *n = size;
      r = {size - *n, *n};
    } else {
      auto start = base::strconv::ParseInt(a, 10, 64);
      if (!start || *start < 0) return base::Error("invalid range");
      if (*start >= size) continue;  // overlaps nothing
      r.start = *start;
      if (b.empty()) {
        r.length = size - r.start;
      } else {
        auto end = base::strconv::ParseInt(b, 10, 64);
        if (!end || r.start > *end) return base::Error("invalid range");
        r.length = std::min(*end, size - 1) - r.start + 1;
      }
    }
    anyOverlap = true;
    out.push_back(r);
  }
  if (!anyOverlap) {
    *noOverlap = true;
    return base::Error("invalid range: failed to overlap");
  }
  return out;
}

void ServeContent(ResponseWriter& w, const Request& r, const FileInfo& info, const std::string& data) {
  Header& h = w.header();
  if (info.modTimeUnixNano != 0) {
    HeaderSet(h, "Last-Modified", HTTPDate(info.modTimeUnixNano));
    int64_t mod = info.modTimeUnixNano / 1000000000;
    std::optional<int64_t> since = HeaderTime(HeaderGet(r.header, "If-Unmodified-Since"));
    if (since && mod > *since) {
      w.WriteHeader(412);
      return;
    }
    std::string noneMatch = HeaderGet(r.header, "If-None-Match");
    std::optional<int64_t> modifiedSince = HeaderTime(HeaderGet(r.header, "If-Modified-Since"));
    if ((r.Method == "GET" || r.Method == "HEAD") && noneMatch.empty() && modifiedSince &&
        mod <= *modifiedSince) {
      HeaderDel(h, "Content-Type");
      HeaderDel(h, "Content-Length");
      w.WriteHeader(304);
      return;
    }
  }
  if (h.find("Content-Type") == h.end()) {
    std::string type = TypeByExtension(base::filepath::Ext(info.name));
    if (type.empty()) type = DetectContentType(data);
    HeaderSet(h, "Content-Type", type);
  }
  int64_t size = static_cast<int64_t>(data.size());
  int status = 200;
  Range send{0, size};
  std::string rangeHeader = HeaderGet(r.header, "Range");
  std::string ifRange = HeaderGet(r.header, "If-Range");
  if (!ifRange.empty() && (info.modTimeUnixNano == 0 || ifRange != HTTPDate(info.modTimeUnixNano))) {
    rangeHeader.clear();  // the page holds another version: send it whole
  }
  bool noOverlap = false;
  auto ranges = ParseRanges(rangeHeader, size, &noOverlap);
  if (!ranges) {
    if (noOverlap) HeaderSet(h, "Content-Range", fmt::format("bytes */{}", size));
    Error(w, ranges.Err().Text(), 416);
    return;
  }
  // Several ranges are answered with the whole content.
  if (ranges->size() == 1) {
    send = ranges->front();
    status = 206;
    HeaderSet(h, "Content-Range", fmt::format("bytes {}-{}/{}", send.start, send.start + send.length - 1, size));
  }
  HeaderSet(h, "Accept-Ranges", "bytes");
  if (HeaderGet(h, "Content-Encoding").empty()) HeaderSet(h, "Content-Length", std::to_string(send.length));
  w.WriteHeader(status);
  if (r.Method != "HEAD") {
    (void)w.Write(std::string_view(data).substr(static_cast<size_t>(send.start), static_cast<size_t>(send.length)));
  }
}

void ServeFile(ResponseWriter& w, const Request& r, FileSystem& fs, const std::string& cleaned) {
  const std::string& url = r.URL.Path;
  if (url.size() >= 11 && url.compare(url.size() - 11, 11, "/index.html") == 0) {
    LocalRedirect(w, r, "./");
    return;
  }
  std::string name = cleaned == "/" ? "." : cleaned.substr(1);
  auto info = fs.Stat(name);
  if (!info) {
    ErrorFor(w, info.Err());
    return;
  }
  if (info->dir && (url.empty() || url.back() != '/')) {
    LocalRedirect(w, r, base::path::Base(url) + "/");
    return;
  }
  if (!info->dir && !url.empty() && url.back() == '/') {
    LocalRedirect(w, r, "../" + base::path::Base(url));
    return;
  }
  FileInfo served = *info;
  if (info->dir) {
    std::string index = name == "." ? "index.html" : name + "/index.html";
    auto indexInfo = fs.Stat(index);
    if (!indexInfo || indexInfo->dir) {
      if (info->modTimeUnixNano != 0) HeaderSet(w.header(), "Last-Modified", HTTPDate(info->modTimeUnixNano));
      DirList(w, r, fs, name);
      return;
    }
    name = index;
    served = *indexInfo;
  }
  auto data = fs.ReadFile(name);
  if (!data) {
    ErrorFor(w, data.Err());
    return;
  }
  ServeContent(w, r, served, *data);
}

}  // namespace

Handler FileServer(std::shared_ptr<FileSystem> files) {
  return [files](ResponseWriter& w, const Request& r) {
    std::string upath = r.URL.Path;
    if (upath.empty() || upath[0] != '/') upath = "/" + upath;
    // ".." can never climb above the root of a rooted path.
    std::string cleaned = base::path::Clean(upath);
    ServeFile(w, r, *files, cleaned);
  };
}

}  // namespace kivo::bridge
