// Download names and paths, and app-scheme downloads.
#include "kivo/internal/bridge/download.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/http.h"
#include "base/os/files.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/url.h"
#include "base/utf8.h"

namespace kivo::bridge {

namespace {

// Whether Windows would refuse `name` or read it as something other than a plain file of
// that name, or whether it would show otherwise than it is: characters Windows forbids in
// names (a colon opens an alternate data stream or names a drive), control characters,
// trailing dots and spaces (dropped silently, so the file lands under another name), the
// reserved device names whatever their extension, text that is not UTF-8, and the
// direction controls that make "x\u202Egpj.exe" show as "xexe.jpg".
bool unsafeOnWindows(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || std::string_view(":<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos) {
      return true;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return true;
  bool bad = false;
  base::utf8::ForEachRune(name, [&](char32_t r, size_t, size_t size) {
    bool invalid = r == base::utf8::kRuneError && size == 1;
    bool direction = r == 0x061C || r == 0x200E || r == 0x200F || (r >= 0x202A && r <= 0x202E) ||
                     (r >= 0x2066 && r <= 0x2069);
    bad = bad || invalid || direction;
  });
  if (bad) return true;
  std::string stem = base::strings::ToLowerASCII(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();  // "CON .txt" is CON too
  for (std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (stem == device) return true;
  }
  // COM0 to COM9 and LPT0 to LPT9, and with the superscript digits one, two and three.
  if (stem.starts_with("com") || stem.starts_with("lpt")) {
    std::string_view digit = std::string_view(stem).substr(3);
    if (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') return true;
    for (std::string_view super : {"\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
      if (digit == super) return true;
    }
  }
  return false;
}

}  // namespace

std::string downloadName(std::string_view suggested) {
  std::string s(suggested);
  std::replace(s.begin(), s.end(), '\\', '/');
  std::string name = base::path::Base(base::path::Clean("/" + s));
  if (name == "/" || name == "." || unsafeOnWindows(name)) return "download";
  return name;
}

std::string uniquePath(std::string_view path) {
  if (!base::os::Lstat(path).Ok()) return std::string(path);
  std::string dir = base::filepath::Dir(path);
  std::string last = base::filepath::Base(path);
  size_t dot = last.rfind('.');
  std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  std::string stem = std::string(path.substr(0, path.size() - ext.size()));
  for (int n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    if (!base::os::Lstat(candidate).Ok()) return candidate;
  }
}

std::string downloadPath(const base::Result<std::string>& folder, std::string_view name) {
  if (!folder.Ok() || folder->empty()) return "";
  if (!base::os::MkdirAll(*folder, 0755).Ok()) return "";
  return uniquePath(base::filepath::Join({*folder, name}));
}

// ---- Content-Disposition ----

namespace {

bool TokenChar(char c) {
  return c > ' ' && c < 0x7f && std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

// RFC 2231 / 5987 extended value: charset'language'percent-encoded.
std::optional<std::string> DecodeExtended(std::string_view v) {
  auto parts = base::strings::SplitN(v, "'", 3);
  if (parts.size() != 3) return std::nullopt;
  std::string charset = base::strings::ToLowerASCII(parts[0]);
  if (charset != "utf-8" && charset != "us-ascii") return std::nullopt;
  auto decoded = base::url::PathUnescape(parts[2]);
  if (!decoded) return std::nullopt;
  return *decoded;
}

}  // namespace

std::string dispositionFilename(std::string_view value) {
  // Disposition type, then "; name=value" parameters; values are tokens or quoted strings.
  size_t i = 0;
  auto skipSpace = [&] {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  };
  skipSpace();
  size_t start = i;
  while (i < value.size() && TokenChar(value[i])) ++i;
  if (i == start) return "";
  std::map<std::string, std::string> params;
  for (;;) {
    skipSpace();
    if (i >= value.size()) break;
    if (value[i] != ';') return "";
    ++i;
    skipSpace();
    if (i >= value.size()) break;  // a trailing semicolon is tolerated
    size_t ks = i;
    while (i < value.size() && TokenChar(value[i])) ++i;
    if (i == ks || i >= value.size() || value[i] != '=') return "";
    std::string key = base::strings::ToLowerASCII(value.substr(ks, i - ks));
    ++i;
    std::string v;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        if (c == '\\' && i < value.size()) {
          v += value[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          v += c;
        }
      }
      if (!closed) return "";
    } else {
      size_t vs = i;
      while (i < value.size() && TokenChar(value[i])) ++i;
      if (i == vs) return "";
      v = std::string(value.substr(vs, i - vs));
    }
    if (params.count(key)) return "";  // a duplicate parameter makes the value unusable
    params[key] = v;
  }
  if (auto it = params.find("filename*"); it != params.end()) {
    if (auto decoded = DecodeExtended(it->second)) return *decoded;
  }
  auto it = params.find("filename");
  return it == params.end() ? "" : it->second;
}

// ---- App-scheme downloads ----

namespace {

class downloadWriter : public ResponseWriter {
 public:
  downloadWriter(const DownloadHooks& h, std::string url) : h_(h), url_(std::move(url)) {}

  Header& header() override { return header_; }

  void WriteHeader(int status) override {
    if (wrote_) return;
    wrote_ = true;
    if (status >= 400) {
      err_ = base::Error(fmt::format("kivo: downloading {}: {} {}", url_, status, base::http::StatusText(status)));
      return;
    }
    std::string name = dispositionFilename(HeaderGet(header_, "Content-Disposition"));
    if (name.empty()) {
      auto u = base::url::Parse(url_);
      if (u) name = base::path::Base(u->Path);
    }
    path_ = h_.started(url_, name);
    if (path_.empty()) return;
    auto f = base::os::File::Open(path_, base::os::File::kRead | base::os::File::kWrite | base::os::File::kCreate |
                                             base::os::File::kTruncate,
                                  0666);
    if (f) {
      file_ = std::move(*f);
    } else {
      err_ = f.Err();
    }
  }

  base::Result<size_t> Write(std::string_view bytes) override {
    WriteHeader(200);
    if (!file_.IsOpen() || err_) return bytes.size();  // accepted and dropped
    if (auto st = file_.Write(bytes); !st) {
      err_ = st.Err();
      return st.Err();
    }
    return bytes.size();
  }

  void end() {
    WriteHeader(200);
    if (file_.IsOpen()) {
      if (auto st = file_.Close(); !st && !err_) err_ = st.Err();
      if (err_) (void)base::os::Remove(path_);
      h_.finished(url_, path_, err_);
      return;
    }
    if (err_) h_.finished(url_, "", err_);
  }

 private:
  const DownloadHooks& h_;
  std::string url_;
  Header header_;
  bool wrote_ = false;
  std::string path_;
  base::os::File file_;
  std::optional<base::Error> err_;
};

}  // namespace

void downloadScheme(const ProtocolModule& module, const std::string& url, const DownloadHooks& hooks) {
  std::string scheme = url.substr(0, url.find(':'));
  Handler handler = module.handlerFor(scheme);
  auto request = NewRequest(base::Background(), "GET", url, nullptr);
  if (!request || !handler) {
    hooks.finished(url, "", base::Error(fmt::format("kivo: cannot download {}", url)));
    return;
  }
  downloadWriter w(hooks, url);
  handler(w, *request);
  w.end();
}

}  // namespace kivo::bridge
