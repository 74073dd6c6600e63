#include "internal/inference/installer.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/filepath.h"
#include "base/os/files.h"
#include "base/sha256.h"
#include "base/sync.h"
#include "internal/inference/archive.h"
#include "internal/inference/host_platform.h"

namespace murlo::inference {

using base::Error;
using base::Result;
using base::Status;
namespace filepath = base::filepath;
namespace os = base::os;

namespace {

// The pinned data names the release the archive addresses are built for.
static_assert(pinned::kReleaseTag == kEngineRelease);
static_assert(pinned::kReleaseRepo == "ggml-org/llama.cpp");

// A release archive with its digest from the pinned data: empty until the release is pinned,
// and the downloader refuses an archive without an expected digest before requesting a byte,
// so nothing is ever installed unverified.
Asset Pinned(std::string_view filename, int64_t size) {
  return Asset{std::string(filename), std::string(pinned::ReleaseAssetDigest(filename).value_or("")),
               size};
}

// The largest stamp read: a line per installed file.
constexpr size_t kStampLimit = 4 << 20;

// The per-entry limit of the runtime archive, whose GPU libraries are large.
constexpr int64_t kRuntimeEntryLimit = 1073741824;

Result<std::string> FileSHA256(const std::string& path) {
  BASE_ASSIGN(os::File file, os::File::Open(path, os::File::kRead));
  base::Sha256 hash;
  std::vector<char> buf(1 << 20);
  for (;;) {
    BASE_ASSIGN(size_t n, file.Read(buf.data(), buf.size()));
    if (n == 0) return hash.FinalHex();
    hash.Update(buf.data(), n);
  }
}

// The stamp's first part: the digests of the archives an install came from.
std::string ArchiveStamp(const Asset& engine, const std::optional<Asset>& runtime) {
  std::string stamp = engine.SHA256;
  if (runtime) stamp += "\n" + runtime->SHA256;
  return stamp;
}

// ---- The list of installed files ----
//
// After the archive digests, the stamp lists every file and link the archives installed, one
// a line: "file <SHA-256 of the content> <path>" or "link <SHA-256 of the link's text> <path>",
// the path relative to the install folder with "/" between its elements. A server whose
// libraries were cut short or replaced fails to start however sound its executable is, so
// the whole install is checked before each start, not the executable alone.

// Paths are written with "%" and line feeds escaped, so that each entry keeps to its line.
std::string EscapePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '%') out += "%25";
    else if (c == '\n') out += "%0A";
    else out.push_back(c);
  }
  return out;
}

std::optional<std::string> UnescapePath(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
    } else if (text.substr(i, 3) == "%25") {
      out.push_back('%');
      i += 2;
    } else if (text.substr(i, 3) == "%0A") {
      out.push_back('\n');
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Appends the entries under root/rel (rel empty for the root itself) in lexical walk order.
Status ListInstalled(const std::string& root, const std::string& rel, std::string* list) {
  BASE_ASSIGN(std::vector<os::DirEntry> entries, os::ReadDir(rel.empty() ? root : filepath::Join({root, rel})));
  for (const os::DirEntry& e : entries) {
    if (rel.empty() && e.Name == kInstallStamp) continue;
    const std::string path = rel.empty() ? e.Name : rel + "/" + e.Name;
    const std::string full = filepath::Join({root, path});
    switch (e.Type) {
      case os::FileType::kDirectory:
        BASE_TRY(ListInstalled(root, path, list));
        break;
      case os::FileType::kRegular: {
        BASE_ASSIGN(std::string digest, FileSHA256(full));
        *list += "\nfile " + digest + " " + EscapePath(path);
        break;
      }
      case os::FileType::kSymlink: {
        BASE_ASSIGN(std::string text, os::Readlink(full));
        *list += "\nlink " + base::SHA256Hex(text) + " " + EscapePath(path);
        break;
      }
      case os::FileType::kOther:
        break;  // archives hold no other kinds of entry
    }
  }
  return {};
}

// Whether every entry the list names is still there as it was installed; `files` gets the
// full paths of the files. The list must be exactly in the form ListInstalled writes, naming
// only paths inside `root`: anything else (a stamp of an earlier form among them) is a
// mismatch, and the install is made again.
bool CheckInstalled(const std::string& root, std::string_view list, std::vector<std::string>* files) {
  constexpr size_t kDigest = 64;
  while (!list.empty()) {
    if (list.front() != '\n') return false;
    list.remove_prefix(1);
    const size_t end = std::min(list.find('\n'), list.size());
    std::string_view line = list.substr(0, end);
    list.remove_prefix(end);

    const bool link = line.starts_with("link ");
    if (!link && !line.starts_with("file ")) return false;
    line.remove_prefix(5);
    if (line.size() < kDigest + 2 || line[kDigest] != ' ') return false;
    const std::string_view digest = line.substr(0, kDigest);
    std::optional<std::string> path = UnescapePath(line.substr(kDigest + 1));
    if (!path) return false;
    std::vector<std::string> elems = {root};
    for (size_t at = 0; at <= path->size();) {
      size_t slash = std::min(path->find('/', at), path->size());
      std::string elem = path->substr(at, slash - at);
      if (elem.empty() || elem == "." || elem == ".." ||
          std::any_of(elem.begin(), elem.end(), filepath::IsSeparator)) {
        return false;
      }
      elems.push_back(std::move(elem));
      at = slash + 1;
    }
    const std::string full = filepath::Join(elems);
    Result<os::FileInfo> info = os::Lstat(full);
    if (!info.Ok()) return false;
    if (link) {
      if (info->Type != os::FileType::kSymlink) return false;
      Result<std::string> text = os::Readlink(full);
      if (!text.Ok() || base::SHA256Hex(*text) != digest) return false;
    } else {
      if (!info->IsRegular()) return false;
      Result<std::string> got = FileSHA256(full);
      if (!got.Ok() || *got != digest) return false;
      files->push_back(full);
    }
  }
  return true;
}

// The server of a complete install whose stamp names these archives and whose files are all
// still the ones that were installed, the server among them. Only an install from pinned
// archives counts: with an archive digest missing, the expected stamp would be one anybody
// can write by hand beside any executable, while a real install of an unpinned archive never
// happens (the download is refused first).
std::optional<std::string> InstalledServer(const std::string& install_dir, const Asset& engine,
                                           const std::optional<Asset>& runtime) {
  if (engine.SHA256.empty() || (runtime && runtime->SHA256.empty())) return std::nullopt;
  const std::string archive_stamp = ArchiveStamp(engine, runtime);
  Result<std::string> stamp = os::ReadFile(filepath::Join({install_dir, kInstallStamp}), kStampLimit);
  if (!stamp.Ok() || !stamp->starts_with(archive_stamp)) return std::nullopt;
  std::vector<std::string> files;
  if (!CheckInstalled(install_dir, std::string_view(*stamp).substr(archive_stamp.size()), &files)) {
    return std::nullopt;
  }
  // The executable found must be one the stamp vouches for, not one put beside the install.
  Result<std::string> server = findServer(install_dir);
  if (!server.Ok() || std::find(files.begin(), files.end(), *server) == files.end()) return std::nullopt;
  return *server;
}

// The temporary folder of an install begins with this, followed by the backend, "-" and the
// random hexadecimal digits MkdirTemp adds.
constexpr std::string_view kTempPrefix = ".install-";

bool IsHexDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Whether `name` in the release folder is a temporary folder that an install of `backend`
// left when it was killed before it could remove it. Installs of other backends may be
// running beside this one, so only this backend's names count, and the names of earlier
// versions, which carried no backend and which nothing makes any more.
bool IsLeftover(std::string_view name, std::string_view backend) {
  if (!name.starts_with(kTempPrefix)) return false;
  name.remove_prefix(kTempPrefix.size());
  if (name.starts_with(backend) && name.substr(backend.size()).starts_with('-')) {
    name.remove_prefix(backend.size() + 1);
  }
  return IsHexDigits(name);
}

std::string WithoutSuffix(std::string_view name, std::string_view suffix) {
  if (name.ends_with(suffix)) name.remove_suffix(suffix.size());
  return std::string(name);
}

}  // namespace

const AssetTable& EngineAssets() {
  static const AssetTable table = {
      {"linux/amd64/cpu", Pinned("llama-b11669-bin-ubuntu-x64.tar.gz", 17851611)},
      {"linux/amd64/vulkan", Pinned("llama-b11669-bin-ubuntu-vulkan-x64.tar.gz", 30497889)},
      {"linux/amd64/cuda", Pinned("llama-b11669-bin-ubuntu-cuda-12.8-x64.tar.gz", 172525113)},
      {"linux/arm64/cpu", Pinned("llama-b11669-bin-ubuntu-arm64.tar.gz", 13900160)},
      {"darwin/arm64/metal", Pinned("llama-b11669-bin-macos-arm64.tar.gz", 12191582)},
      {"darwin/amd64/metal", Pinned("llama-b11669-bin-macos-x64.tar.gz", 11677404)},
      {"windows/amd64/cpu", Pinned("llama-b11669-bin-win-cpu-x64.zip", 19537886)},
      {"windows/amd64/vulkan", Pinned("llama-b11669-bin-win-vulkan-x64.zip", 32182350)},
  };
  return table;
}

const AssetTable& RuntimeAssets() {
  static const AssetTable table = {
      {"linux/amd64/cuda", Pinned("cudart-llama-b11669-bin-ubuntu-cuda-12.8-x64.tar.gz", 594377811)},
  };
  return table;
}

std::string engineInstallDir(std::string_view data_dir, std::string_view backend) {
  return filepath::Join({data_dir, "engine", kEngineRelease, backend});
}

// One-slot queues keyed by backend: holding the token is holding the backend's install.
struct Installer::Locks {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<base::BoundedQueue<int>>, std::less<>> queues;

  std::shared_ptr<base::BoundedQueue<int>> For(std::string_view backend) {
    std::lock_guard<std::mutex> lock(mu);
    auto it = queues.find(backend);
    if (it == queues.end()) {
      it = queues.emplace(std::string(backend), std::make_shared<base::BoundedQueue<int>>(1)).first;
    }
    return it->second;
  }
};

Installer::Installer()
    : OS(HostOS()), Arch(HostArch()), locks_(std::make_shared<Locks>()) {}

Installer NewInstaller(std::string_view data_dir) {
  Installer in;
  in.Dir = std::string(data_dir);
  in.Downloader = download::NewDownloader();
  return in;
}

Result<Asset> Installer::EngineAsset(std::string_view backend) const {
  auto it = Engines.find(fmt::format("{}/{}/{}", OS, Arch, backend));
  if (it == Engines.end()) {
    return Error(fmt::format("no bundled {} engine for {}/{}", backend, OS, Arch));
  }
  return it->second;
}

std::string Installer::AssetURL(const Asset& asset) const {
  return fmt::format("{}/ggml-org/llama.cpp/releases/download/{}/{}", ReleaseHost, kEngineRelease,
                     asset.Filename);
}

Result<std::string> Installer::EnsureEngine(const base::Context& ctx, std::string_view backend,
                                            const download::ProgressFunc& progress) const {
  std::shared_ptr<base::BoundedQueue<int>> slot = locks_->For(backend);
  BASE_TRY(slot->Push(ctx, 0));
  struct Unlock {
    base::BoundedQueue<int>* q;
    ~Unlock() { (void)q->TryPop(); }
  } unlock{slot.get()};

  BASE_ASSIGN(Asset engine, EngineAsset(backend));
  const std::string install_dir = engineInstallDir(Dir, backend);
  std::optional<Asset> runtime = RuntimeAsset(backend);
  if (std::optional<std::string> server = InstalledServer(install_dir, engine, runtime)) {
    return *server;
  }
  return Install(ctx, backend, install_dir, engine, runtime ? &*runtime : nullptr,
                 ArchiveStamp(engine, runtime), progress);
}

std::optional<std::string> Installer::VerifiedServer(std::string_view backend) const {
  Result<Asset> engine = EngineAsset(backend);
  if (!engine.Ok()) return std::nullopt;
  return InstalledServer(engineInstallDir(Dir, backend), *engine, RuntimeAsset(backend));
}

std::optional<Asset> Installer::RuntimeAsset(std::string_view backend) const {
  auto it = Runtimes.find(fmt::format("{}/{}/{}", OS, Arch, backend));
  if (it == Runtimes.end()) return std::nullopt;
  return it->second;
}

Result<std::string> Installer::Install(const base::Context& ctx, std::string_view backend,
                                       const std::string& install_dir,
                                       const Asset& engine, const Asset* runtime,
                                       const std::string& archive_stamp,
                                       const download::ProgressFunc& progress) const {
  const std::string downloads = filepath::Join({Dir, "downloads"});
  const std::string engine_archive = filepath::Join({downloads, engine.Filename});
  BASE_TRY(Downloader.Download(ctx, AssetURL(engine), engine_archive, engine.SHA256, engine.Size,
                               progress));
  std::string runtime_archive;
  if (runtime) {
    runtime_archive = filepath::Join({downloads, runtime->Filename});
    BASE_TRY(Downloader.Download(ctx, AssetURL(*runtime), runtime_archive, runtime->SHA256,
                                 runtime->Size, progress));
  }
  if (progress) progress(download::Progress{"Installing engine", 0, 0});

  // Everything is unpacked into a fresh folder beside the install folder and swapped in only
  // when complete, so a failed install never leaves a partial one behind.
  const std::string parent = filepath::Dir(install_dir);
  BASE_TRY(os::MkdirAll(parent, os::kPrivateFolder));
  // What an install killed midway left is removed here, as it would have been; one that
  // cannot be removed now is tried again by the next install.
  if (Result<std::vector<os::DirEntry>> entries = os::ReadDir(parent); entries.Ok()) {
    for (const os::DirEntry& e : *entries) {
      if (e.IsDir() && IsLeftover(e.Name, backend)) (void)os::RemoveAll(filepath::Join({parent, e.Name}));
    }
  }
  BASE_ASSIGN(std::string tmp, os::MkdirTemp(parent, std::string(kTempPrefix) + std::string(backend) + "-"));
  struct Cleanup {
    std::string path;
    ~Cleanup() { (void)os::RemoveAll(path); }
  } cleanup{tmp};

  BASE_TRY(extractArchive(ctx, engine_archive, tmp));
  if (runtime) {
    BASE_TRY(extractArchiveLimits(ctx, runtime_archive, tmp, kRuntimeEntryLimit, kArchiveTotalLimit));
    BASE_TRY(os::Rename(filepath::Join({tmp, WithoutSuffix(runtime->Filename, ".tar.gz")}),
                        filepath::Join({tmp, "runtime"})));
  }
  BASE_TRY(findServer(tmp));
  std::string stamp = archive_stamp;
  BASE_TRY(ListInstalled(tmp, "", &stamp));
  BASE_TRY(os::WriteFileAtomic(filepath::Join({tmp, kInstallStamp}), stamp, os::kPrivateFile));
  BASE_TRY(os::RemoveAll(install_dir));
  BASE_TRY(os::Rename(tmp, install_dir));
  return findServer(install_dir);
}

}  // namespace murlo::inference
