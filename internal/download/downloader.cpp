/*
 * Downloads a file into a ".part" beside its destination and renames it into place once its
 * SHA-256 matches. Fetch takes the destination's slot, looks for a finished file, then for a part
 * that is whole or can be resumed, and only then sends a request. Received blocks go to a
 * PartFile, which writes and hashes them while the loop keeps reading. Download wraps Fetch to put
 * the file name in front of errors. An interrupted transfer keeps its part file, whereas one that
 * fails its digest is removed unless the context has ended.
 */
#include "internal/download/downloader.h"

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/sha256.h"
#include "base/strings.h"
#include "base/sync.h"
#include "internal/download/part_file.h"

namespace murlo::download {

using base::Error;
using base::Result;
using base::Status;
namespace os = base::os;

const Error MissingChecksum = Error::Sentinel("missing expected checksum");

namespace {

constexpr size_t kHashBuffer = 1 << 20;
// Download recognises a mismatch by this prefix, so the messages must keep starting with it or the
// file name would appear twice.
constexpr std::string_view kChecksumMismatch = "checksum mismatch for ";
constexpr auto kProgressInterval = std::chrono::milliseconds(150);
constexpr auto kResponseHeaderTimeout = std::chrono::seconds(45);

// Reads a decimal number with an optional sign at `s[*at]`, as a scanf %d would.
bool ScanInt(std::string_view s, size_t* at, int64_t* out) {
  // Works on a copy of the position, so a failed scan leaves both *at and *out untouched.
  size_t i = *at;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  size_t digits = i;
  uint64_t v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    // Tested before multiplying, so v never exceeds INT64_MAX and negating it cannot overflow.
    // With v at 922337203685477580 a next digit of 7 is accepted and 8 is refused.
    if (v > (uint64_t{INT64_MAX} - (s[i] - '0')) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[i] - '0');
  }
  if (i == digits) return false;
  *out = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
  *at = i;
  return true;
}

// Both ends are inclusive: "bytes 400-999/1000" describes the last 600 bytes of a 1000-byte file.
struct ContentRange {
  int64_t first = 0, last = 0, total = 0;
};

// "bytes <first>-<last>/<total>"; what follows the total is not looked at.
std::optional<ContentRange> ParseContentRange(std::string_view v) {
  constexpr std::string_view kPrefix = "bytes ";
  if (v.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  size_t at = kPrefix.size();
  ContentRange r;
  if (!ScanInt(v, &at, &r.first) || at >= v.size() || v[at++] != '-') return std::nullopt;
  if (!ScanInt(v, &at, &r.last) || at >= v.size() || v[at++] != '/') return std::nullopt;
  // An unknown total, sent as "*", is not a number and makes the whole header invalid.
  if (!ScanInt(v, &at, &r.total)) return std::nullopt;
  return r;
}

// Size of the file at `path`, 0 when there is none.
int64_t FileSize(const std::string& path) {
  Result<os::FileInfo> info = os::Stat(path);
  return info.Ok() ? static_cast<int64_t>(info->Size) : 0;
}

}  // namespace

// One-slot queues keyed by the cleaned destination: holding the token is holding the file.
struct Downloader::FileLocks {
  // Guards the map alone and is released before anyone waits for a slot, so a long transfer does
  // not hold up other destinations. Entries stay in the map: dropping one in use would give the
  // next caller a second slot for the same file.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<base::BoundedQueue<int>>> queues;

  std::shared_ptr<base::BoundedQueue<int>> For(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    auto& q = queues[key];
    if (!q) q = std::make_shared<base::BoundedQueue<int>>(1);
    return q;
  }
};

Downloader::Downloader() : files_(std::make_shared<FileLocks>()) {
  base::http::ClientOptions options;
  options.Proxy = base::http::ProxyMode::kFromEnvironment;
  options.ResponseHeaderTimeout = kResponseHeaderTimeout;
  Client = std::make_shared<base::http::Client>(options);
}

Downloader NewDownloader() { return Downloader(); }

Status verifyFile(const base::Context& ctx, std::string_view path, std::string_view expected) {
  if (expected.empty()) return MissingChecksum;
  BASE_ASSIGN(os::File file, os::File::Open(path, os::File::kRead));
  base::Sha256 hash;
  std::vector<char> buf(kHashBuffer);
  for (;;) {
    // Checked before every block, so cancelling does not have to wait for gigabytes to be hashed.
    BASE_TRY(ctx.Check());
    BASE_ASSIGN(size_t n, file.Read(buf.data(), buf.size()));
    if (n == 0) break;
    hash.Update(buf.data(), n);
  }
  if (!base::strings::EqualFoldASCII(hash.FinalHex(), expected)) {
    return Error(fmt::format("{}{}", kChecksumMismatch, base::filepath::Base(path)));
  }
  return {};
}

Status Downloader::Download(const base::Context& ctx, std::string_view url, std::string_view dest,
                            std::string_view sha256, int64_t size,
                            const ProgressFunc& progress) const {
  // Errors of the context are returned as they are, since they say nothing about this file.
  Status s = Fetch(ctx, url, dest, sha256, size, progress);
  if (s.Ok() || base::Is(s.Err(), base::Canceled) || base::Is(s.Err(), base::DeadlineExceeded)) {
    return s;
  }
  // The reasons are the same for every file; the name says which one. A checksum mismatch
  // names the file already.
  if (s.Err().Text().starts_with(kChecksumMismatch)) return s;
  return base::Wrap(base::filepath::Base(dest), s.Err());
}

Status Downloader::Fetch(const base::Context& ctx, std::string_view url, std::string_view dest,
                         std::string_view sha256, int64_t size, const ProgressFunc& progress) const {
  // Without a digest nothing could be accepted: refuse before fetching gigabytes.
  if (sha256.empty()) return MissingChecksum;

  // Cleaning lets different spellings such as "a//b" and "a/b" share one slot.
  const std::string key = base::filepath::Clean(dest);
  std::shared_ptr<base::BoundedQueue<int>> slot = files_->For(key);
  BASE_TRY(slot->Push(ctx, 0));
  // Declared only after Push has succeeded, so a caller that gave up waiting never removes the
  // token of the one holding the file. It is destroyed before slot, which keeps the raw pointer
  // valid.
  struct Unlock {
    base::BoundedQueue<int>* q;
    ~Unlock() { (void)q->TryPop(); }
  } unlock{slot.get()};

  // The context may have ended during the wait for the slot.
  BASE_TRY(ctx.Check());
  const std::string dest_path(dest);
  BASE_TRY(os::MkdirAll(base::filepath::Dir(dest_path), os::kPrivateFolder));

  const std::string name = base::filepath::Base(dest_path);
  int64_t start = 0;  // where this transfer's bytes begin in the file
  // Captures by reference, so reports made after start is set for a resume carry the new value.
  auto report = [&](const char* stage, int64_t done, int64_t total) {
    if (progress) progress(Progress{stage, done, total, name, start});
  };

  // Already complete.
  if (Result<os::FileInfo> info = os::Stat(dest_path);
      info.Ok() && (size == 0 || static_cast<int64_t>(info->Size) == size) &&
      verifyFile(ctx, dest_path, sha256).Ok()) {
    // The length is compared before hashing because that is far cheaper; with size 0 the digest
    // alone decides. A file that fails either test is fetched again and stays in place until the
    // final rename.
    return {};
  }

  const std::string part = dest_path + ".part";
  int64_t part_size = FileSize(part);
  // An earlier run may have received every byte without reaching the rename; this finishes its
  // work without a request.
  if (size > 0 && part_size == size) {
    if (verifyFile(ctx, part, sha256).Ok()) return os::Rename(part, dest_path);
    part_size = 0;  // whole but wrong: start over
  }
  // A part longer than the expected size cannot be the beginning of the file. With size 1000, a
  // part of 400 resumes at 400 and one of 1200 starts again at 0.
  const int64_t offset = size > 0 && part_size > size ? 0 : part_size;

  base::http::Request req;
  req.URL = std::string(url);
  req.Headers.Set("User-Agent", "Murlo/0.1");
  // No transparent decompression: byte offsets must be those of the file.
  req.Headers.Set("Accept-Encoding", "identity");
  if (offset > 0) req.Headers.Set("Range", fmt::format("bytes={}-", offset));
  Result<base::http::Response> resp = Client->Do(ctx, req);
  if (!resp.Ok()) return base::Wrap("download", resp.Err());

  if (resp->StatusCode == 206) {
    std::optional<ContentRange> r = ParseContentRange(resp->Headers.Get("Content-Range"));
    // The data is appended, so it must begin exactly where the part ends. For offset 400 and size
    // 1000, "bytes 400-999/1000" passes, while a range starting at 0 would corrupt the file.
    if (!r || r->first != offset || r->last < r->first || (size > 0 && r->total != size)) {
      return Error("server returned an invalid download range");
    }
    // Set only for a 206. A server that ignores the range answers 200 with the whole file, so
    // start stays 0 and the part is truncated below.
    start = offset;
  } else if (resp->StatusCode != 200) {
    return Error(fmt::format("download returned HTTP {}; retry later or check model access",
                             resp->StatusCode));
  }
  // The length of a resumed response covers just the remainder: 400 present plus 600 to come makes
  // 1000. If the server gives no length, size stays 0 and the size checks below are skipped.
  if (size == 0 && resp->ContentLength >= 0) size = start + resp->ContentLength;

  unsigned flags = os::File::kWrite | os::File::kCreate;
  flags |= start == 0 ? os::File::kTruncate : os::File::kAppend;
  // Opened only after the response has been accepted, so that an error status does not truncate a
  // part that could still be resumed.
  BASE_ASSIGN(os::File file, os::File::Open(part, flags, os::kPrivateFile));

  // Receiving happens here; writing and hashing follow on threads of their own.
  PartFile writer(ctx, std::move(file), part, start);
  int64_t present = start;
  bool reported = false;
  auto last_report = std::chrono::steady_clock::now();
  for (;;) {
    if (ctx.Done()) {
      writer.Abandon();
      return *ctx.Err();  // the part file stays for a later resume
    }
    // A new buffer is taken on each pass because Write receives it by move.
    std::vector<char> buf = writer.Buffer();
    Result<size_t> got = resp->Read(buf.data(), buf.size());
    if (!got.Ok()) {
      writer.Abandon();
      // A read can fail because the context ended; returning the context's own error lets Download
      // pass it on without the file name.
      if (ctx.Done()) return *ctx.Err();
      return Error::Wrapping(
          fmt::format("download interrupted (retry to resume): {}", got.Err().Text()), got.Err());
    }
    const size_t n = *got;
    if (n == 0) break;
    // Checked before the block is handed over, so no bytes beyond the expected size reach the part
    // file.
    if (size > 0 && present + static_cast<int64_t>(n) > size) {
      writer.Abandon();
      return Error("download exceeded expected file size");
    }
    if (Status s = writer.Write(std::move(buf), n); !s.Ok()) {
      writer.Abandon();
      return s;
    }
    present += static_cast<int64_t>(n);
    auto now = std::chrono::steady_clock::now();
    // The first block is reported at once and later ones at most every 150 ms. The last bytes may
    // go unreported here, but the "Verifying" report carries the full count.
    if (!reported || now - last_report >= kProgressInterval) {
      report("Downloading", present, size);
      reported = true;
      last_report = now;
    }
  }

  BASE_TRY(writer.Finish());
  // A transfer that ends early keeps its part file, and the next call resumes from it.
  if (size > 0 && size != present) {
    return Error(fmt::format("incomplete download: {} of {} bytes", present, size));
  }
  report("Verifying", present, size);
  // Compared with the digest of the whole file, so after a resume it has to cover the bytes
  // already present, not just those received now.
  Result<std::string> digest = writer.Digest();
  Status verified;
  if (!digest.Ok()) {
    verified = digest.Err();
  } else if (!base::strings::EqualFoldASCII(*digest, sha256)) {
    verified = Error(fmt::format("{}{}", kChecksumMismatch, base::filepath::Base(part)));
  }
  if (!verified.Ok()) {
    // A finished file that fails is worthless; after a cancellation it may be fine.
    if (!ctx.Done()) (void)os::Remove(part);
    return verified;
  }
  BASE_TRY(os::Rename(part, dest_path));
  // Sent after the rename, so a receiver can rely on the destination being in place.
  report("Ready", present, size);
  return {};
}

}  // namespace murlo::download
