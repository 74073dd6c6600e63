/*
 * Checks a feed for a newer release, downloads it and swaps it into the application folder.
 * checkUpdate returns an Update holding the manifest, key and running version, and installUpdate
 * works from that without reading the feed again. Install builds the new application in a
 * temporary folder beside the old one, from a delta made for the running version or else from the
 * whole archive, and then hands it to swapFiles. Unpacking must come after download, which checks
 * size and signature. Backups that a swap could not delete are left for cleanUpdateLeftovers in a
 * later process.
 */
#include "kivo/internal/update/updater.h"

#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/log.h"
#include "base/os/files.h"
#include "base/os/platform.h"
#include "base/os/process.h"
#include "base/sha256.h"
#include "base/strconv.h"
#include "base/url.h"
#include "kivo/internal/update/archive.h"
#include "kivo/internal/update/delta.h"
#include "kivo/internal/update/signature.h"
#include "kivo/internal/update/version.h"

namespace kivo::update {

using base::Error;
using base::Result;
using base::Status;
namespace filepath = base::filepath;
namespace os = base::os;

// The table is built on first use and then shared. Members can be renamed freely, but the strings
// are the keys looked up in a manifest.
const base::json::Table<Delta>& Delta::JSONFields() {
  static const auto table = base::json::Table<Delta>("update.Delta")
                                .Field("from", &Delta::from)
                                .Field("url", &Delta::url)
                                .Field("size", &Delta::size)
                                .Field("signature", &Delta::signature);
  return table;
}

const base::json::Table<Archive>& Archive::JSONFields() {
  static const auto table = base::json::Table<Archive>("update.Archive")
                                .Field("version", &Archive::version)
                                .Field("url", &Archive::url)
                                .Field("size", &Archive::size)
                                .Field("signature", &Archive::signature);
  return table;
}

const base::json::Table<Manifest>& Manifest::JSONFields() {
  // Fields marked kOmitEmpty may be absent. checkUpdate tests version, url and signature for being
  // empty after decoding.
  static const auto table = base::json::Table<Manifest>("update.Manifest")
                                .Field("version", &Manifest::version)
                                .Field("notes", &Manifest::notes, base::json::kOmitEmpty)
                                .Field("date", &Manifest::date, base::json::kOmitEmpty)
                                .Field("url", &Manifest::url)
                                .Field("size", &Manifest::size)
                                .Field("signature", &Manifest::signature)
                                .Field("deltas", &Manifest::deltas, base::json::kOmitEmpty)
                                .Field("previous", &Manifest::previous, base::json::kOmitEmpty);
  return table;
}

namespace {

constexpr size_t kCopyBuffer = 64 << 10;
constexpr auto kProgressEvery = std::chrono::milliseconds(100);

// The body of a response as a Reader.
class BodyReader : public Reader {
 public:
  // Keeps only a reference, so the response must outlive the reader.
  explicit BodyReader(base::http::Response& r) : r_(r) {}
  Result<size_t> Read(char* buf, size_t n) override { return r_.Read(buf, n); }

 private:
  base::http::Response& r_;
};

bool IsLoopbackHost(std::string_view host) {
  if (host == "localhost") return true;
  if (host == "::1" || host == "0:0:0:0:0:0:0:1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  std::vector<int> parts;
  // -1 means that the current part has no digit yet, which makes "127..0.1" and a trailing dot
  // fail.
  int value = -1;
  for (char c : host) {
    if (c == '.') {
      if (value < 0) return false;
      parts.push_back(value);
      value = -1;
    } else if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
      // Testing after each digit keeps a long run of digits from overflowing the int.
      if (value > 255) return false;
    } else {
      return false;
    }
  }
  if (value < 0) return false;
  parts.push_back(value);
  return parts.size() == 4 && parts[0] == 127;
}

// Whether the address may carry update traffic: HTTPS anywhere, HTTP to this computer only.
// An address that does not parse carries nothing.
bool AllowedAddress(std::string_view address) {
  Result<base::url::URL> u = base::url::Parse(address);
  if (!u.Ok()) return false;
  if (u->Scheme == "https") return true;
  return u->Scheme == "http" && IsLoopbackHost(u->Hostname());
}

// Stops at `limit` or at the end of the body, whichever comes first, and counts only bytes that
// were hashed and written. An early end is a success here; download compares the count with the
// announced size.
Status CopyDownload(Reader& body, int64_t limit, os::File& file, base::Sha256& hash, int64_t* copied) {
  std::vector<char> buf(kCopyBuffer);
  while (*copied < limit) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), limit - *copied));
    BASE_ASSIGN(size_t n, body.Read(buf.data(), want));
    if (n == 0) return {};
    const std::string_view chunk(buf.data(), n);
    hash.Update(chunk);
    BASE_TRY(file.Write(chunk));
    *copied += static_cast<int64_t>(n);
  }
  return {};
}

// "404 Not Found": the status line as servers send it.
std::string StatusLine(int code) {
  const std::string_view text = base::http::StatusText(code);
  return text.empty() ? std::to_string(code) : fmt::format("{} {}", code, text);
}

Error InvalidSize(int64_t size) { return Error(fmt::format("invalid size {}", size)); }

// The size comes from the manifest and sets the read limit in download, so Install turns away
// zero, negative and oversized values before sending the request.
bool ValidSize(int64_t size) { return size >= 1 && size <= kMaxDownload; }

// The steps of installUpdate, before its errors are wrapped.
Status Install(const base::Context& ctx, const Update& update, const std::string& app, const FetchFunc& fetch,
               const ProgressFunc& progress) {
  // A bad key fails here, before a folder is made or a byte is fetched.
  BASE_TRY(ParsePublicKey(update.publicKey));
  const Manifest& m = update.manifest;
  // The work folder is a sibling of the application, so that the later renames normally stay on
  // one volume; a plain rename cannot cross volumes.
  Result<std::string> made = os::MkdirTemp(filepath::Dir(app), "." + filepath::Base(app) + ".update-");
  if (!made.Ok()) return base::Wrap("cannot write next to the app", made.Err());
  const std::string work = *made;
  // Removes the work folder on every return, also after a successful swap. File objects declared
  // further down are destroyed before it.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { (void)os::RemoveAll(dir); }
  } cleanup{work};
  const std::string next = filepath::Join({work, "app"});

  const Delta* delta = nullptr;
  for (const Delta& d : m.deltas) {
    // Versions are compared as text here, so "1.2" does not match a delta from "1.2.0".
    if (d.from == update.running) {
      delta = &d;
      break;
    }
  }
  if (delta) {
    // Inside the lambda, BASE_TRY and BASE_ASSIGN return from the lambda and not from Install, so
    // a failed delta can still lead to the whole download. The delta's reader is also gone by the
    // time the lambda returns.
    Status applied = [&]() -> Status {
      if (!ValidSize(delta->size)) return InvalidSize(delta->size);
      const std::string file = filepath::Join({work, "update.delta"});
      BASE_TRY(download(ctx, fetch, delta->url, delta->size, delta->signature, file, update.publicKey, progress));
      BASE_ASSIGN(std::unique_ptr<FileReaderAt> r, FileReaderAt::Open(file));
      return ApplyDelta(*r, delta->size, update.running, m.version, app, next);
    }();
    // Once the delta has applied, the result of the swap is final; a failed swap does not start
    // the whole download.
    if (applied.Ok()) return swapFiles(next, app);
    // With the context done, the whole download would be pointless, so the delta's error is
    // returned.
    if (ctx.Done()) return applied;
    base::Logf("kivo: downloading the whole update, as its delta update failed: {}", applied.Err().Text());
    // Files from a half-applied delta would otherwise mix with the extracted ones and be swapped
    // in with them.
    BASE_TRY(os::RemoveAll(next));
  }

  if (!ValidSize(m.size)) return InvalidSize(m.size);
  const std::string file = filepath::Join({work, "update.tar.gz"});
  BASE_TRY(download(ctx, fetch, m.url, m.size, m.signature, file, update.publicKey, progress));
  BASE_ASSIGN(os::File archive, os::File::Open(file, os::File::kRead));
  BASE_TRY(os::MkdirAll(next, 0755));
  FileReader reader(archive);
  BASE_TRY(ExtractArchive(reader, next));
  return swapFiles(next, app);
}

}  // namespace

std::string userAgent(std::string_view app_name, std::string_view app_version) {
  return fmt::format("Kivo/{} {}/{}", kFrameworkVersion, app_name, app_version);
}

base::http::Client& defaultClient() {
  static base::http::Client client;
  return client;
}

Result<base::http::Response> httpGet(const base::Context& ctx, base::http::Client& client, std::string_view user_agent,
                                     const std::string& address) {
  // The address is checked before any request is built.
  if (!AllowedAddress(address)) return Error(fmt::format("refusing to download {}: updates need HTTPS", address));
  base::http::Request request;
  request.URL = address;
  request.Headers.Set("User-Agent", std::string(user_agent));
  BASE_ASSIGN(base::http::Response response, client.Do(ctx, request));
  if (response.StatusCode != 200) {
    // The caller never receives this response, so it has to be closed here. On success, closing is
    // the caller's task.
    response.Close();
    return Error(fmt::format("GET {}: {}", address, StatusLine(response.StatusCode)));
  }
  return response;
}

FetchFunc fetcher(base::http::Client& client, std::string user_agent) {
  // The client is captured by reference and must outlive the returned function, which owns its
  // copy of the user agent.
  return [&client, user_agent = std::move(user_agent)](const base::Context& ctx, const std::string& address) {
    return httpGet(ctx, client, user_agent, address);
  };
}

Result<std::optional<Update>> checkUpdate(const base::Context& ctx, std::string_view feed, std::string_view public_key,
                                          std::string_view running, const FetchFunc& fetch,
                                          const ReleaseHosts& hosts) {
  const auto wrap = [](const Error& err) { return base::Wrap("kivo: checking for updates", err); };
  Result<std::string> address = ResolveFeed(ctx, feed, fetch, hosts);
  if (!address.Ok()) return wrap(address.Err());
  Result<base::http::Response> body = fetch(ctx, *address);
  if (!body.Ok()) return wrap(body.Err());
  Result<std::string> text = body->ReadAtMost(kMaxManifest);
  // Closed before the result is looked at, so a failed read does not leave the body open.
  body->Close();
  if (!text.Ok()) return wrap(text.Err());
  Manifest m;
  if (base::Status decoded = base::json::Unmarshal(*text, m); !decoded.Ok()) return wrap(decoded.Err());
  if (m.version.empty() || m.url.empty() || m.signature.empty()) {
    return Error("kivo: checking for updates: incomplete manifest");
  }
  // An equal or older version gives an empty optional and no error, so a feed that goes back to an
  // earlier release does not cause a downgrade.
  if (Compare(m.version, running) <= 0) return std::optional<Update>();
  Update u;
  u.Version = m.version;
  u.Notes = m.notes;
  // A missing or malformed date leaves Date at its default instead of failing the check.
  if (Result<base::Time> date = base::Time::ParseRFC3339(m.date); date.Ok()) u.Date = *date;
  // Moved only after the fields above have been read from it.
  u.manifest = std::move(m);
  u.publicKey.assign(public_key);
  u.running.assign(running);
  return std::optional<Update>(std::move(u));
}

// Passes the read through unchanged and adds up the bytes of successful reads for the callback.
Result<size_t> progressReader::Read(char* buf, size_t n) {
  Result<size_t> got = r_.Read(buf, n);
  if (got.Ok()) n_ += static_cast<int64_t>(*got);
  if (!fn_) return got;
  const auto now = std::chrono::steady_clock::now();
  const bool ended = !got.Ok() || *got == 0;
  // The first read, the end, an error and reaching the total are reported at once; other reads
  // wait until 100 ms have passed since the last report. A 1 MiB body that arrives faster than
  // that in full 64 KiB reads is reported at 65,536 bytes, at the total and again at the end, so
  // the callback must accept the same count twice.
  if (ended || n_ == total_ || !last_ || now - *last_ >= kProgressEvery) {
    last_ = now;
    fn_(n_, total_);
  }
  return got;
}

// On failure `dest` may hold partial or unverified bytes, so callers may use it only after
// success.
Status download(const base::Context& ctx, const FetchFunc& fetch, const std::string& address, int64_t size,
                std::string_view signature, const std::string& dest, std::string_view key,
                const ProgressFunc& progress) {
  BASE_ASSIGN(PublicKey pk, ParsePublicKey(key));
  BASE_ASSIGN(base::http::Response body, fetch(ctx, address));
  BASE_ASSIGN(os::File file, os::File::Open(dest, os::File::kRead | os::File::kWrite | os::File::kCreate |
                                                      os::File::kTruncate, 0666));
  BodyReader raw(body);
  progressReader reader(raw, size, progress);
  base::Sha256 hash;
  int64_t copied = 0;
  // One byte beyond the announced size is let through so that an overlong body shows: with size
  // 100, a body of 150 bytes stops at 101 and fails the size check without being read to its end.
  Status copy = CopyDownload(reader, size + 1, file, hash, &copied);
  // Both are closed before any error is returned. A failed close counts as a failed download,
  // since written data may not have reached the disk.
  Status closed = file.Close();
  body.Close();
  if (!copy.Ok()) return base::Wrap("downloading", copy.Err());
  if (!closed.Ok()) return base::Wrap("downloading", closed.Err());
  if (copied != size) return Error(fmt::format("downloaded {} bytes, want {}", copied, size));
  const base::Sha256Digest digest = hash.Final();
  // The digest was built from the bytes as they arrived, so the file is not read again.
  return Verify(pk, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), signature);
}

Status installUpdate(const base::Context& ctx, const Update& update, const std::string& app_folder,
                     const FetchFunc& fetch, const ProgressFunc& progress) {
  Status s = Install(ctx, update, app_folder, fetch, progress);
  if (!s.Ok()) return base::Wrap("kivo: installing the update", s.Err());
  return {};
}

Status rename(const std::string& from, const std::string& to) {
  // The pauses grow from 100 ms to 900 ms, so ten failing attempts wait 4.5 seconds in all.
  return renameWith(from, to, [](int attempt) { std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt)); });
}

Status renameWith(const std::string& from, const std::string& to, const PauseFunc& pause) {
  for (int attempt = 1;; ++attempt) {
    Status s = os::Rename(from, to);
    // Windows refuses to move a file that a virus scanner, an indexer or the program being
    // replaced holds for a moment: access denied, or a sharing violation when it was opened
    // without delete sharing.
    const bool busy = !s.Ok() && (s.Err().Is(os::ErrPermission) || s.Err().Is(os::ErrInUse));
    // Away from Windows, or for an error other than these two, the first result is final.
    if (s.Ok() || attempt == 10 || !os::kWindows || !busy) return s;
    pause(attempt);
  }
}

Status swapFiles(const std::string& new_folder, const std::string& app_folder) {
  return swapFilesWith(new_folder, app_folder, rename);
}

// Works on top-level entries: an installed entry is renamed to a hidden backup such as
// ".app.old-77", then the new one takes its name. Installed entries that the new folder lacks stay
// as they are.
Status swapFilesWith(const std::string& new_folder, const std::string& app_folder, const RenameFunc& rename) {
  BASE_ASSIGN(std::vector<os::DirEntry> entries, os::ReadDir(new_folder));
  // Without this, an empty folder would count as a finished swap.
  if (entries.empty()) return Error("the update is empty");
  const std::string suffix = ".old-" + std::to_string(os::Getpid());
  struct Moved {
    std::string target, backup;
  };
  std::vector<Moved> moved;
  // Restores the backed-up entries, latest first. Whatever stands at the target is removed
  // beforehand, because the backup needs that name.
  const auto rollback = [&] {
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      (void)os::RemoveAll(it->target);
      (void)rename(it->backup, it->target);
    }
  };
  for (const os::DirEntry& e : entries) {
    const std::string target = filepath::Join({app_folder, e.Name});
    if (os::Lstat(target).Ok()) {
      const std::string backup = filepath::Join({app_folder, "." + e.Name + suffix});
      if (Status s = rename(target, backup); !s.Ok()) {
        rollback();
        return s;
      }
      // Recorded before the new entry moves in, so that a failure of the next rename restores this
      // one too.
      moved.push_back({target, backup});
    }
    if (Status s = rename(filepath::Join({new_folder, e.Name}), target); !s.Ok()) {
      rollback();
      return s;
    }
  }
  // Backups go only after the last entry is in place, since rollback needs them until then. A
  // failed removal, as Windows gives for a running program, does not fail the swap.
  for (const Moved& m : moved) (void)os::RemoveAll(m.backup);
  return {};
}

void cleanUpdateLeftovers(const std::string& exe_folder) {
  Result<std::vector<os::DirEntry>> entries = os::ReadDir(exe_folder);
  if (!entries.Ok()) return;
  // This process's own backups belong to a swap it may be making right now, whose rollback
  // still needs them; the swap removes them itself.
  const std::string own = ".old-" + std::to_string(os::Getpid());
  for (const os::DirEntry& e : *entries) {
    if (e.Name.ends_with(own)) continue;
    // The search starts at the second character: ".app.old-77" is removed, while "app.old-77" and
    // ".old-77" stay.
    if (e.Name.size() > 1 && e.Name[0] == '.' && e.Name.find(".old-", 1) != std::string::npos) {
      (void)os::RemoveAll(filepath::Join({exe_folder, e.Name}));
    }
  }
}

Result<std::string> installTarget(const std::string& executable, bool appimage) {
  if (appimage) return Error("kivo: AppImages cannot update themselves");
  std::string exe = executable;
  std::error_code ec;
  // Resolving links makes a program started through a link update its real folder; if that fails,
  // the path is used as given. Going through u8string keeps the text UTF-8, where Windows would
  // read a plain string in its ANSI code page.
  std::filesystem::path resolved =
      std::filesystem::canonical(std::filesystem::path(std::u8string(exe.begin(), exe.end())), ec);
  if (!ec) {
    std::u8string u8 = resolved.u8string();
    exe.assign(u8.begin(), u8.end());
  }
  return filepath::Dir(exe);
}

bool updatesEnabled(const Enablement& e, const Result<std::string>& target) {
  if (e.feed.empty() || e.publicKey.empty()) return false;
  // Either of the two settings is enough to count as production.
  if (e.production != "1" && e.kivoEnv != "production") return false;
  if (!target.Ok()) return false;
  // Tries the parent of the target because Install makes its work folder there. Creating a folder
  // tests the real permissions, and the probe is removed at once.
  Result<std::string> probe = os::MkdirTemp(filepath::Dir(*target), ".kivo-update-");
  if (!probe.Ok()) return false;
  (void)os::Remove(*probe);
  return true;
}

}  // namespace kivo::update
