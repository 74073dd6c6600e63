// Builders of what the update tests feed the updater: raw DEFLATE, varints, binary patches
// made from chosen control triples, and whole delta files; the signer is shared with others.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/json.h"
#include "base/sha256.h"
#include "kivo/internal/update/delta.h"
#include "testing/signer/signer.h"

namespace kivo::update::fixtures {

using testing_support::Signer;

// Bytes that differ from place to place, so that a wrong offset shows.
inline std::string Pattern(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245 + 12345;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

inline std::string Deflate(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::string Uvarint(uint64_t v) {
  std::string out;
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
  return out;
}

inline std::string Zigzag(int64_t v) {
  return Uvarint(v < 0 ? (static_cast<uint64_t>(-(v + 1)) << 1) | 1 : static_cast<uint64_t>(v) << 1);
}

struct Triple {
  uint64_t x, y;
  int64_t z;
};

// The raw streams of a patch, before they are compressed and framed.
struct PatchStreams {
  std::string control, diff, extra;
  uint64_t triples = 0;
};

// The streams that make `target` from `old` with these triples (which must cover `target`):
// added bytes are the target minus the old byte at the old position (nothing outside the old
// file), copied bytes come from the extra stream.
inline PatchStreams Streams(std::string_view old, std::string_view target, const std::vector<Triple>& triples) {
  PatchStreams s;
  int64_t p = 0;
  size_t at = 0;
  for (const Triple& t : triples) {
    s.control += Uvarint(t.x) + Uvarint(t.y) + Zigzag(t.z);
    for (uint64_t i = 0; i < t.x && at < target.size(); ++i, ++at, ++p) {
      uint8_t o = (p >= 0 && p < static_cast<int64_t>(old.size())) ? static_cast<uint8_t>(old[p]) : 0;
      s.diff.push_back(static_cast<char>(static_cast<uint8_t>(target[at]) - o));
    }
    s.extra.append(target.substr(at, t.y));
    at += t.y;
    p += t.z;
  }
  s.triples = triples.size();
  return s;
}

// The framed patch: N, A, B, then the three compressed streams.
inline std::string Frame(const PatchStreams& s) {
  const std::string c = Deflate(s.control), d = Deflate(s.diff), e = Deflate(s.extra);
  return Uvarint(s.triples) + Uvarint(c.size()) + Uvarint(d.size()) + c + d + e;
}

inline std::string MakePatch(std::string_view old, std::string_view target, const std::vector<Triple>& triples) {
  return Frame(Streams(old, target, triples));
}

// One entry of a delta with its data block.
struct Block {
  deltaEntry entry;
  std::string data;
};

inline Block Dir(std::string path) { return {deltaEntry{.path = std::move(path), .dir = true}, ""}; }
inline Block Link(std::string path, std::string target) {
  return {deltaEntry{.path = std::move(path), .link = std::move(target)}, ""};
}
inline Block NewFile(std::string path, std::string_view content, uint32_t mode = 0644) {
  return {deltaEntry{.path = std::move(path), .mode = mode, .size = static_cast<int64_t>(content.size()),
                     .sha256 = base::SHA256Hex(content)},
          Deflate(content)};
}
inline Block Copied(std::string path, std::string from, std::string_view content) {
  return {deltaEntry{.path = std::move(path), .mode = 0644, .size = static_cast<int64_t>(content.size()),
                     .sha256 = base::SHA256Hex(content), .from = std::move(from)},
          ""};
}
inline Block Patched(std::string path, std::string from, std::string_view content, std::string patch) {
  return {deltaEntry{.path = std::move(path), .mode = 0644, .size = static_cast<int64_t>(content.size()),
                     .sha256 = base::SHA256Hex(content), .from = std::move(from)},
          std::move(patch)};
}

// A delta file from `from` to `to` with these entries; the "data" fields are filled in from
// the blocks unless `keep_data` is set.
inline std::string MakeDelta(std::string from, std::string to, std::vector<Block> blocks, bool keep_data = false) {
  deltaIndex index{std::move(from), std::move(to), {}};
  std::string data;
  for (Block& b : blocks) {
    if (!keep_data) b.entry.data = static_cast<int64_t>(b.data.size());
    index.entries.push_back(b.entry);
    data += b.data;
  }
  base::Result<std::string> json = base::json::Marshal(index);
  EXPECT_TRUE(json.Ok());
  const std::string z = Deflate(*json);
  return std::string(kDeltaMagic) + Uvarint(z.size()) + z + data;
}

}  // namespace kivo::update::fixtures
