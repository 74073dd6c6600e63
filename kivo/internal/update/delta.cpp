/*
 * Builds a new application folder from an old one and a delta file, which holds a magic string, a
 * compressed JSON index and then the data blocks of the entries back to back. ApplyDelta first
 * reads and checks the whole index and creates the new folder only after that, working through the
 * entries in index order. applyFile makes each file by inflating its block, by copying the old
 * file, or by running Patch over both. The bytes pass through a size limit into the file and a
 * SHA-256 digest, and both must match the index. A block's place is not stored: it follows from
 * the sizes of the blocks before it, so both passes must add them up in the same way.
 */
#include "kivo/internal/update/delta.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/os/files.h"
#include "base/sha256.h"
#include "base/strconv.h"
#include "kivo/internal/update/root.h"

namespace kivo::update {

using base::Error;
using base::Result;
using base::Status;
namespace os = base::os;

// Compared by identity through Is: applyFile turns this and ErrTooLong into a message that names
// the file, and lets other errors through unchanged.
const Error ErrDamagedPatch = Error::Sentinel("damaged patch");
const Error ErrTooLong = Error::Sentinel("too long");

// The strings are the keys of the JSON index inside a delta, so changing one changes the file
// format.
const base::json::Table<deltaEntry>& deltaEntry::JSONFields() {
  static const auto table = base::json::Table<deltaEntry>("update.deltaEntry")
                                .Field("path", &deltaEntry::path)
                                .Field("dir", &deltaEntry::dir, base::json::kOmitEmpty)
                                .Field("link", &deltaEntry::link, base::json::kOmitEmpty)
                                .Field("mode", &deltaEntry::mode, base::json::kOmitEmpty)
                                .Field("size", &deltaEntry::size, base::json::kOmitEmpty)
                                .Field("sha256", &deltaEntry::sha256, base::json::kOmitEmpty)
                                .Field("from", &deltaEntry::from, base::json::kOmitEmpty)
                                .Field("data", &deltaEntry::data, base::json::kOmitEmpty);
  return table;
}

const base::json::Table<deltaIndex>& deltaIndex::JSONFields() {
  static const auto table = base::json::Table<deltaIndex>("update.deltaIndex")
                                .Field("from", &deltaIndex::from)
                                .Field("version", &deltaIndex::version)
                                .Field("entries", &deltaIndex::entries);
  return table;
}

namespace {

// 32 KiB, the unit in which streams are read, patched and copied, so memory use does not grow with
// the size of the files.
constexpr size_t kPiece = 32 << 10;
// 2^40, the furthest Patch lets its position in the old file stray on either side of zero. The
// bound keeps adding a piece length to the position far from overflowing.
constexpr int64_t kMaxMove = int64_t{1} << 40;

// Marks a compressed stream that is malformed or cut short, as opposed to a failure to read
// the bytes underneath it.
const Error ErrBadStream = Error::Sentinel("flate: corrupt input");

// Used for faults in the index itself, before any entry has been applied.
Error Damaged() { return Error("damaged delta update"); }

// The bytes [offset, offset + length) of a ReaderAt, as a ReaderAt of their own.
class SectionReaderAt : public ReaderAt {
 public:
  SectionReaderAt(ReaderAt& r, int64_t offset, int64_t length) : r_(r), offset_(offset), length_(length) {}
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    if (off < 0) return Error("negative offset");
    // At or past the end gives 0 bytes, which readers take as the end of the data, not as an
    // error.
    if (off >= length_) return size_t{0};
    // Cut to the section: with a length of 10, asking for 5 bytes at offset 8 gives at most 2, so
    // a block cannot run on into the next one.
    n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), length_ - off));
    return r_.ReadAt(buf, n, offset_ + off);
  }

 private:
  // Borrowed, so the underlying reader must outlive the section.
  ReaderAt& r_;
  int64_t offset_, length_;
};

// Decompresses a raw DEFLATE stream (no zlib or gzip wrapper). Bytes after the stream's end
// are never read.
class Inflater : public Reader {
 public:
  explicit Inflater(Reader& src) : src_(src), in_(kPiece) {
    std::memset(&z_, 0, sizeof z_);
    // Negative window bits select raw DEFLATE. The zeroed struct gives zlib its default allocators
    // and an empty input, so the first Read fetches a piece.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) err_ = Error("out of memory");
  }
  ~Inflater() override { inflateEnd(&z_); }
  // zlib's internal state belongs to this one z_stream; a copy would share it and release it
  // twice.
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Gives at least one byte, an error, or 0 once the stream has ended or when n is 0. Callers can
  // therefore treat 0 as the end.
  Result<size_t> Read(char* buf, size_t n) override {
    if (err_) return *err_;
    if (done_ || n == 0) return size_t{0};
    z_.next_out = reinterpret_cast<Bytef*>(buf);
    // avail_out is a 32-bit count, so a huge request is cut to 1 GiB and the caller asks again.
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
    const uInt want = z_.avail_out;
    // inflate can consume input without producing output, for instance while reading a block
    // header. Returning then would give 0 and look like the end, so the loop goes on until there
    // is output or the stream ends.
    while (z_.avail_out == want && !done_) {
      if (z_.avail_in == 0) {
        Result<size_t> got = src_.Read(in_.data(), in_.size());
        if (!got.Ok()) return Fail(got.Err());
        // The input ran out before the stream's end marker. Wrapping ErrBadStream lets ReadFull
        // see this as a damaged patch and not as a failed disk read.
        if (*got == 0) return Fail(Error::Wrapping("unexpected EOF", ErrBadStream));
        z_.next_in = reinterpret_cast<Bytef*>(in_.data());
        z_.avail_in = static_cast<uInt>(*got);
      }
      // Z_BUF_ERROR only means that no progress was possible with the input at hand, so the loop
      // goes round again for more.
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        done_ = true;
      } else if (r != Z_OK && r != Z_BUF_ERROR) {
        return Fail(ErrBadStream);
      }
    }
    return static_cast<size_t>(want - z_.avail_out);
  }

 private:
  // Remembers the error, so later reads repeat it and do not continue on a broken stream.
  Error Fail(Error err) {
    err_ = err;
    return err;
  }

  Reader& src_;
  std::vector<char> in_;
  z_stream z_;
  bool done_ = false;
  std::optional<Error> err_;
};

// Byte-wise reading of a stream through a small buffer, for varints.
class ByteReader {
 public:
  ByteReader(Reader& r, size_t size) : r_(r), buf_(size) {}
  // The next byte, nullopt at the end.
  Result<std::optional<uint8_t>> Next() {
    // Also true at the start, when both are 0, so the first call fills the buffer. Bytes are read
    // ahead, so nothing else should read from r_ meanwhile.
    if (pos_ == len_) {
      BASE_ASSIGN(len_, r_.Read(buf_.data(), buf_.size()));
      pos_ = 0;
      if (len_ == 0) return std::optional<uint8_t>();
    }
    return std::optional<uint8_t>(static_cast<uint8_t>(buf_[pos_++]));
  }

 private:
  Reader& r_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
};

// One unsigned LEB128 varint from the stream; any failure is a damaged patch.
Result<uint64_t> ReadUvarint(ByteReader& r) {
  uint64_t v = 0;
  // Seven bits per byte, lowest first: AC 02 gives 0x2C + (2 << 7) = 300. Nine bytes cover 63
  // bits, so a tenth may only be 0 or 1; a larger value would not fit in 64 bits.
  for (int i = 0; i < 10; ++i) {
    Result<std::optional<uint8_t>> b = r.Next();
    if (!b.Ok() || !*b) return ErrDamagedPatch;
    const uint8_t c = **b;
    if (i == 9 && c > 1) return ErrDamagedPatch;
    v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
    if (c < 0x80) return v;
  }
  return ErrDamagedPatch;
}

// Reads exactly n bytes; a stream that ends or breaks first is a damaged patch, a failure of
// the bytes underneath passes through.
Status ReadFull(Reader& r, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    Result<size_t> k = r.Read(buf + got, n - got);
    // Tells a broken compressed stream from a failure to read the file below it; only the first
    // says something about the patch.
    if (!k.Ok()) return k.Err().Is(ErrBadStream) ? ErrDamagedPatch : k.Err();
    if (*k == 0) return ErrDamagedPatch;
    got += *k;
  }
  return {};
}

// Writes to a file and feeds a digest.
class HashingWriter : public Writer {
 public:
  HashingWriter(os::File& file, base::Sha256& hash) : file_(file), hash_(hash) {}
  Status Write(std::string_view data) override {
    hash_.Update(data);
    return file_.Write(data);
  }

 private:
  os::File& file_;
  base::Sha256& hash_;
};

// Has no limit of its own: a stream that expands too far is stopped by the writer, which applyFile
// wraps in a limitWriter.
Status CopyAll(Reader& r, Writer& w) {
  std::vector<char> buf(kPiece);
  for (;;) {
    BASE_ASSIGN(size_t n, r.Read(buf.data(), buf.size()));
    if (n == 0) return {};
    BASE_TRY(w.Write(std::string_view(buf.data(), n)));
  }
}


// The entry holds the fields of exactly one kind: folder, link, or a file made from an old
// file, from data, or from both.
bool FitsOneKind(const deltaEntry& e) {
  if (e.dir) return e.link.empty() && e.size == 0 && e.data == 0 && e.from.empty();
  if (!e.link.empty()) return e.size == 0 && e.data == 0 && e.from.empty();
  // A new file needs a data block even when it is empty, since a DEFLATE stream of nothing still
  // takes some bytes. An entry with neither source is refused.
  return !e.from.empty() || e.data > 0;
}

// "a/b/c" gives "a/b"; a name without a slash gives an empty string.
std::string Parent(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

// Makes one file in the new folder from its data block and/or its old version.
Status applyFile(ReaderAt& block, const Root& old_root, const Root& new_root, const deltaEntry& e) {
  BASE_ASSIGN(os::File file, new_root.Create(e.path, (e.mode & 0777) | 0200, /*truncate=*/false));
  base::Sha256 hash;
  HashingWriter sink(file, hash);
  // The limit stands in front of the file and the digest, so bytes beyond the promised size reach
  // neither.
  limitWriter out(sink, e.size);
  // A lambda, so that an early return from any of the steps still reaches the Close below.
  Status made = [&]() -> Status {
    if (e.from.empty()) {
      SectionReader compressed(block, 0, e.data);
      Inflater content(compressed);
      return CopyAll(content, out);
    }
    // Resolved through the old root and not simply joined to it, because the old folder may
    // contain links and the path has to end up inside it.
    BASE_ASSIGN(std::string old_path, old_root.Resolve("open", e.from, true));
    BASE_ASSIGN(os::FileInfo info, os::Stat(old_path));
    if (!info.IsRegular()) return Error(fmt::format("{} is not a file", e.from));
    BASE_ASSIGN(std::unique_ptr<FileReaderAt> old_file, FileReaderAt::Open(old_path));
    if (e.data > 0) return Patch(out, e.size, *old_file, old_file->Size(), block, e.data);
    // No data block means the file is unchanged, or only moved or given another mode, so the old
    // bytes are copied whole.
    SectionReader whole(*old_file, 0, old_file->Size());
    return CopyAll(whole, out);
  }();
  Status closed = file.Close();
  if (made.Ok()) made = closed;
  const Error wrong(fmt::format("the delta update made {} wrong", e.path));
  if (!made.Ok()) {
    if (made.Err().Is(ErrDamagedPatch) || made.Err().Is(ErrTooLong)) return wrong;
    return made;
  }
  // The limit catches output that is too long; bytes still left mean it is too short. The digest
  // then catches wrong contents, including an old file that is not the one the delta was made
  // from.
  if (out.left() != 0 || hash.FinalHex() != e.sha256) return wrong;
  return {};
}

}  // namespace

// Decodes one varint per target from the front of bytes and returns how many bytes were used, or
// -1 if one is cut short or does not fit in 64 bits. After a -1, the earlier targets may already
// have been set.
int uvarints(std::string_view bytes, std::initializer_list<uint64_t*> targets) {
  size_t at = 0;
  for (uint64_t* target : targets) {
    uint64_t v = 0;
    for (int i = 0;; ++i) {
      if (at >= bytes.size() || i == 10) return -1;
      const uint8_t c = static_cast<uint8_t>(bytes[at++]);
      if (i == 9 && c > 1) return -1;
      v |= static_cast<uint64_t>(c & 0x7f) << (7 * i);
      if (c < 0x80) break;
    }
    *target = v;
  }
  return static_cast<int>(at);
}

Status limitWriter::Write(std::string_view data) {
  // A write that does not fit is refused whole; no part of it is passed on.
  if (static_cast<int64_t>(data.size()) > n_) return ErrTooLong;
  n_ -= static_cast<int64_t>(data.size());
  return w_.Write(data);
}

// A patch is three varints (step count, control length, diff length) followed by three DEFLATE
// streams: control, diff and extra, the last taking the rest. Each step reads x, y and a signed
// move from control. It adds x diff bytes to the old bytes at p, copies y extra bytes as they are,
// then shifts p. With x = 3, y = 2 and a move of 1 from p = 0, it writes old bytes 0 to 2 with the
// diff added, then two new bytes, and leaves p at 4.
Status Patch(Writer& dst, int64_t new_size, ReaderAt& old_file, int64_t old_size, ReaderAt& patch,
             int64_t patch_size) {
  // Room for three varints of at most 10 bytes each. A shorter patch just fills less of it.
  char head[30];
  const size_t head_len = static_cast<size_t>(std::clamp<int64_t>(patch_size, 0, sizeof head));
  BASE_ASSIGN(size_t got, patch.ReadAt(head, head_len, 0));
  uint64_t n = 0, a = 0, b = 0;
  const int h = uvarints(std::string_view(head, got), {&n, &a, &b});
  if (h < 0) return ErrDamagedPatch;
  const uint64_t body = static_cast<uint64_t>(patch_size - h);
  // Comparing b with body - a avoids the sum a + b, which could wrap round. Once this passes, the
  // offsets below fit in the patch. The step count is bounded as well, so that steps which write
  // nothing cannot keep the loop running.
  if (new_size < 0 || n > static_cast<uint64_t>(new_size) + 1 || a > body || b > body - a) return ErrDamagedPatch;

  SectionReaderAt control_bytes(patch, h, static_cast<int64_t>(a));
  SectionReaderAt diff_bytes(patch, h + static_cast<int64_t>(a), static_cast<int64_t>(b));
  const int64_t extra_at = h + static_cast<int64_t>(a + b);
  SectionReaderAt extra_bytes(patch, extra_at, patch_size - extra_at);
  SectionReader control_in(control_bytes, 0, static_cast<int64_t>(a));
  SectionReader diff_in(diff_bytes, 0, static_cast<int64_t>(b));
  SectionReader extra_in(extra_bytes, 0, patch_size - extra_at);
  Inflater control_z(control_in), diff(diff_in), extra(extra_in);
  ByteReader control(control_z, 4 << 10);

  std::vector<char> piece(kPiece), old(kPiece);
  // Position in the old file. It may lie before the start or past the end; only the overlapping
  // part is read.
  int64_t p = 0;
  uint64_t left = static_cast<uint64_t>(new_size);
  for (uint64_t i = 0; i < n; ++i) {
    if (p < -kMaxMove || p > kMaxMove) return ErrDamagedPatch;
    BASE_ASSIGN(uint64_t x, ReadUvarint(control));
    BASE_ASSIGN(uint64_t y, ReadUvarint(control));
    BASE_ASSIGN(uint64_t zz, ReadUvarint(control));
    // Zigzag coding, with the sign in the lowest bit: 4 gives 2, and 3 gives 1 ^ -1 = -2.
    const int64_t z = static_cast<int64_t>(zz >> 1) ^ -static_cast<int64_t>(zz & 1);
    // Written as left - x, because x + y could wrap round.
    if (x > left || y > left - x) return ErrDamagedPatch;

    for (uint64_t done = 0; done < x;) {
      const size_t len = static_cast<size_t>(std::min<uint64_t>(x - done, kPiece));
      BASE_TRY(ReadFull(diff, piece.data(), len));
      // The part of [p, p + len) that lies inside the old file gets the old bytes added.
      const int64_t lo = std::max<int64_t>(p, 0);
      // With p = -3, len = 8 and an old file of 100 bytes, lo is 0 and hi is 5: five old bytes are
      // added starting at piece[3], and the first three diff bytes are kept as they are.
      const int64_t hi = std::min<int64_t>(p + static_cast<int64_t>(len), old_size);
      if (lo < hi) {
        const size_t count = static_cast<size_t>(hi - lo);
        BASE_ASSIGN(size_t read, old_file.ReadAt(old.data(), count, lo));
        // The range was cut to old_size, so a short read points to the old file and not to the
        // patch; the error is therefore not ErrDamagedPatch.
        if (read != count) return Error("unexpected EOF");
        char* at = piece.data() + (lo - p);
        // Added as unsigned bytes modulo 256: a diff byte of FF on an old 05 gives 04.
        for (size_t k = 0; k < count; ++k) at[k] = static_cast<char>(static_cast<uint8_t>(at[k]) + static_cast<uint8_t>(old[k]));
      }
      BASE_TRY(dst.Write(std::string_view(piece.data(), len)));
      p += static_cast<int64_t>(len);
      done += len;
    }
    for (uint64_t done = 0; done < y;) {
      const size_t len = static_cast<size_t>(std::min<uint64_t>(y - done, kPiece));
      BASE_TRY(ReadFull(extra, piece.data(), len));
      BASE_TRY(dst.Write(std::string_view(piece.data(), len)));
      done += len;
    }
    left -= x + y;
    // The move can be any 64-bit value, so the sum may overflow here before the range check at the
    // top of the loop sees it.
    if (__builtin_add_overflow(p, z, &p)) return ErrDamagedPatch;
  }
  // Checks the position after the last step, which the loop has not done, and requires that
  // exactly new_size bytes were made.
  if (p < -kMaxMove || p > kMaxMove || left != 0) return ErrDamagedPatch;
  return {};
}

// The new folder must not exist yet. A failure during the build leaves what was made so far in
// place.
Status ApplyDelta(ReaderAt& delta, int64_t size, std::string_view from, std::string_view to,
                  std::string_view old_folder, std::string_view new_folder) {
  // ---- Check everything before writing anything ----
  char head[23];
  BASE_ASSIGN(size_t got, delta.ReadAt(head, static_cast<size_t>(std::clamp<int64_t>(size, 0, sizeof head)), 0));
  if (got < kDeltaMagic.size() || std::string_view(head, kDeltaMagic.size()) != kDeltaMagic) {
    return Error("not a delta update");
  }
  uint64_t index_len = 0;
  const int used = uvarints(std::string_view(head + kDeltaMagic.size(), got - kDeltaMagic.size()), {&index_len});
  if (used < 0) return Damaged();
  const int64_t index_at = static_cast<int64_t>(kDeltaMagic.size()) + used;
  // No more than size bytes were read into head, so index_at is at most size and the subtraction
  // cannot go negative.
  if (index_len > static_cast<uint64_t>(size - index_at)) return Damaged();
  const int64_t data_at = index_at + static_cast<int64_t>(index_len);

  std::string json;
  {
    SectionReader compressed(delta, index_at, static_cast<int64_t>(index_len));
    Inflater index_in(compressed);
    std::vector<char> buf(kPiece);
    for (;;) {
      Result<size_t> n = index_in.Read(buf.data(), buf.size());
      if (!n.Ok()) return Damaged();
      if (*n == 0) break;
      json.append(buf.data(), *n);
      // Checked after each piece, so a small compressed index cannot expand without bound: at most
      // one piece over the limit is held.
      if (static_cast<int64_t>(json.size()) > kMaxDeltaIndex) return Damaged();
    }
  }
  deltaIndex index;
  if (!base::json::Unmarshal(json, index).Ok()) return Damaged();
  // Both versions must match exactly, as the patches only fit the files of the version they were
  // made from.
  if (index.from != from || index.version != to) {
    return Error(fmt::format("the delta updates {} to {}, not {} to {}", index.from, index.version, from, to));
  }

  // Holds views into the paths in index.entries, so the entries must not change while it is in
  // use.
  std::set<std::string_view> seen;
  int64_t offset = data_at;
  for (const deltaEntry& e : index.entries) {
    // The order matters: offset never exceeds size, so size - offset stays at zero or above, and
    // data is known not to be negative before it is compared. A path listed twice is refused
    // because insert reports it as already present.
    const bool valid = validRelative(e.path) && seen.insert(e.path).second && e.size >= 0 && e.data >= 0 &&
                       e.data <= size - offset && FitsOneKind(e) && (e.from.empty() || validRelative(e.from));
    if (!valid) return Damaged();
    if (!e.link.empty() && !linkStaysInside(e.path, e.link)) {
      return Error(fmt::format("delta update link {} points outside the app", base::strconv::Quote(e.path)));
    }
    offset += e.data;
  }
  // The blocks must fill the file to its last byte; left-over or missing data means a damaged
  // delta.
  if (offset != size) return Damaged();

  // ---- Build the new folder ----
  std::error_code ec;
  // Built from char8_t so that the name is read as UTF-8 on Windows too, where plain char would go
  // through the code page.
  const std::filesystem::path new_path{std::u8string(new_folder.begin(), new_folder.end())};
  // Returns false without an error code when the folder is already there, which is reported as
  // ErrExist so that callers can tell it apart.
  if (!std::filesystem::create_directory(new_path, ec)) {
    if (ec) return Error(fmt::format("mkdir {}: {}", new_folder, ec.message()));
    return Error::Wrapping(fmt::format("mkdir {}: file exists", new_folder), os::ErrExist);
  }
  std::filesystem::permissions(new_path, std::filesystem::perms(0755), ec);
  const Root old_root{std::string(old_folder), Root::Links::kFollowInside};
  // The new tree refuses links on its paths, so a link made by one entry cannot redirect a later
  // one. The old tree is only read, and may use links that stay inside it.
  const Root new_root{std::string(new_folder), Root::Links::kRefuse};
  offset = data_at;
  for (const deltaEntry& e : index.entries) {
    const std::string parent = Parent(e.path);
    // Parents are made on demand, so an entry does not depend on its folder being listed before
    // it.
    if (!parent.empty()) BASE_TRY(new_root.MkdirAll(parent, 0755));
    if (e.dir) {
      BASE_TRY(new_root.MkdirAll(e.path, 0755));
    } else if (!e.link.empty()) {
      BASE_TRY(new_root.Symlink(e.link, e.path));
    } else {
      // Limits applyFile to this entry's own block. The advance of offset below must match the
      // checking pass, or each later file would read the wrong bytes.
      SectionReaderAt block(delta, offset, e.data);
      BASE_TRY(applyFile(block, old_root, new_root, e));
    }
    offset += e.data;
  }
  return {};
}

}  // namespace kivo::update
