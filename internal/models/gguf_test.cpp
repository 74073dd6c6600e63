/*
 * Feeds hand-built GGUF bytes to the metadata reader and checks the value found or the exact error
 * text. The two tables run in memory through ContextOf, which can also shrink the budget; the last
 * two tests use real files, to cover opening, reading and the error for a missing file. Damaged
 * input is made by announcing more entries than follow, by adding raw bytes or by cutting the
 * result short.
 */
#include "internal/models/gguf.h"

#include <gtest/gtest.h>

#include "testing/gguf/gguf_writer.h"
#include "testing/temp_dir.h"

namespace murlo::models {
namespace {

using testing_support::GGUFWriter;

base::Result<int64_t> ContextOf(const std::string& bytes, uint64_t budget = kGGUFMetadataBudget) {
  GGUFReader r = GGUFReader::FromBytes(bytes, budget);
  return readContextLimit(r);
}

// Success gives an empty text, so a damaged file that is wrongly accepted fails the comparison.
std::string Text(const base::Result<int64_t>& r) { return r.Ok() ? "" : r.Err().Text(); }

TEST(ReadContextLimit, FindsTheArchitecturesContextLength) {
  struct Case {
    const char* name;
    std::string file;
    int64_t want;
  };
  // The first two rows show the architecture rule: qwen3.context_length counts while the
  // architecture is unknown, but once it is llama only llama.context_length does. 512 and 1048576
  // are the two ends of the accepted range, stored here as signed types. The row without a context
  // key expects 0, not an error. In the last row two entries are announced but only three stray
  // bytes follow the first, so reading on would fail.
  const Case cases[] = {
      {"context before architecture", GGUFWriter()
                                          .U32("qwen3.context_length", 40960)
                                          .String("general.architecture", "llama")
                                          .Bytes(),
       40960},
      {"other architecture skipped once known", GGUFWriter()
                                                    .String("general.architecture", "llama")
                                                    .U32("qwen3.context_length", 40960)
                                                    .U64("llama.context_length", 8192)
                                                    .Bytes(),
       8192},
      {"smallest", GGUFWriter().I32("gemma.context_length", 512).Bytes(), 512},
      {"largest", GGUFWriter().I64("gemma.context_length", 1048576).Bytes(), 1048576},
      {"none", GGUFWriter().String("general.architecture", "llama").U32("llama.block_count", 32).Bytes(), 0},
      {"texts and numeric arrays skipped", GGUFWriter()
                                               .StringArray("tokenizer.ggml.tokens", {"<s>", "a", ""})
                                               .Array("tokenizer.ggml.token_type", 5, {1, 2, 3})
                                               .F32("llama.rope.freq_base", 1e6f)
                                               .Bool("x.flag", true)
                                               .I16("x.short", -1)
                                               .U32("llama.context_length", 4096)
                                               .Bytes(),
       4096},
      // Nothing after the context entry is read, however damaged it is.
      {"stops at the context entry",
       GGUFWriter().U32("llama.context_length", 2048).EntryCount(2).Bytes("\xff\xff\xff"), 2048},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Result<int64_t> got = ContextOf(c.file);
    // Has to stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got.Ok()) << got.Err().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ReadContextLimit, RefusesDamagedAndHostileMetadata) {
  // A length of 1048577, one over the limit, with no text behind it: if the limit were tested only
  // after reading, the error would be an end of input instead.
  const std::string huge_key = GGUFWriter::LE((1 << 20) + 1, 8);
  struct Case {
    const char* name;
    std::string file;
    uint64_t budget;
    const char* want;
  };
  // Counts and lengths sit one step outside their limits, such as 65537 entries or 511 tokens. The
  // truncated row keeps 30 bytes, the 24 of the header and 6 of the 8 in the key length, hence
  // "unexpected EOF"; the missing entry ends right after the header, hence "EOF". Under the budget
  // of 60, the header, key, type and text length take 45, so only 15 of the 100 text bytes can be
  // skipped.
  const Case cases[] = {
      {"magic", "GGUX" + GGUFWriter::LE(3, 4), kGGUFMetadataBudget, "invalid GGUF header"},
      {"short magic", "GG", kGGUFMetadataBudget, "invalid GGUF header"},
      {"version", GGUFWriter(1).Bytes(), kGGUFMetadataBudget, "unsupported GGUF version 1"},
      {"entry count", GGUFWriter().EntryCount(65537).Bytes(), kGGUFMetadataBudget,
       "GGUF metadata count is too large"},
      {"too small", GGUFWriter().U32("llama.context_length", 511).Bytes(), kGGUFMetadataBudget,
       "unsupported model context length 511"},
      {"too large", GGUFWriter().U64("llama.context_length", 1048577).Bytes(),
       kGGUFMetadataBudget, "unsupported model context length 1048577"},
      {"float", GGUFWriter().F32("llama.context_length", 4096).Bytes(), kGGUFMetadataBudget,
       "GGUF context length has invalid type"},
      {"long key", GGUFWriter().EntryCount(1).Bytes(huge_key), kGGUFMetadataBudget,
       "GGUF metadata string is too large"},
      {"long architecture",
       GGUFWriter().Raw("general.architecture", 8, huge_key).Bytes(), kGGUFMetadataBudget,
       "GGUF metadata string is too large"},
      {"skipped text", GGUFWriter().Raw("x", 8, GGUFWriter::LE((64 << 20) + 1, 8)).Bytes(),
       kGGUFMetadataBudget, "GGUF string exceeds metadata budget"},
      {"array count",
       GGUFWriter().Raw("x", 9, GGUFWriter::LE(4, 4) + GGUFWriter::LE(16777217, 8)).Bytes(),
       kGGUFMetadataBudget, "GGUF array is too large"},
      {"array of arrays", GGUFWriter().Raw("x", 9, GGUFWriter::LE(9, 4) + GGUFWriter::LE(1, 8)).Bytes(),
       kGGUFMetadataBudget, "unsupported GGUF array type 9"},
      {"unknown type", GGUFWriter().Raw("x", 13, "").Bytes(), kGGUFMetadataBudget,
       "unknown GGUF metadata type 13"},
      {"truncated entry", GGUFWriter().EntryCount(2).String("a", "b").Bytes().substr(0, 30),
       kGGUFMetadataBudget, "unexpected EOF"},
      {"missing entry", GGUFWriter().EntryCount(1).Bytes(), kGGUFMetadataBudget, "EOF"},
      // A skip that would run past the budget ends there, as the end of the file would.
      {"past the budget",
       GGUFWriter().String("x", std::string(100, 'a')).U32("llama.context_length", 4096).Bytes(),
       60, "EOF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Text(ContextOf(c.file, c.budget)), c.want);
  }
}

TEST(ValidateGGUF, ChecksTheMagicOnly) {
  testing_support::TempDir tmp;
  // readContextLimit would refuse version 99; the magic check does not look that far.
  ASSERT_TRUE(GGUFWriter(99).WriteFile(tmp.Join("odd-version.gguf")).Ok());
  EXPECT_TRUE(ValidateGGUF(tmp.Join("odd-version.gguf")).Ok());

  // Three of the four magic bytes, so the read loop ends at the end of the file with too few.
  ASSERT_TRUE(base::os::WriteFileAtomic(tmp.Join("short.gguf"), "GGU").Ok());
  base::Status s = ValidateGGUF(tmp.Join("short.gguf"));
  ASSERT_FALSE(s.Ok());
  // The message carries the file name without its directory.
  EXPECT_EQ(s.Err().Text(), "short.gguf is not a GGUF model");

  s = ValidateGGUF(tmp.Join("gone.gguf"));
  ASSERT_FALSE(s.Ok());
  // The error from opening comes through unchanged and is not turned into the "not a GGUF model"
  // message.
  EXPECT_TRUE(base::Is(s.Err(), base::os::ErrNotExist)) << s.Err().Text();
}

TEST(ReadContextLimit, ReadsFromTheFile) {
  testing_support::TempDir tmp;
  ASSERT_TRUE(GGUFWriter()
                  .String("general.architecture", "qwen3")
                  .U32("qwen3.context_length", 262144)
                  .WriteFile(tmp.Join("m.gguf"), std::string(1000, '\0'))
                  .Ok());
  // Takes the path through Open and Fill's file reads, which the in-memory tables above never
  // reach.
  base::Result<int64_t> got = ReadContextLimit(tmp.Join("m.gguf"));
  ASSERT_TRUE(got.Ok()) << got.Err().Text();
  EXPECT_EQ(*got, 262144);
  // A missing file is an error, unlike a readable one without a context key, which gives 0.
  EXPECT_FALSE(ReadContextLimit(tmp.Join("none.gguf")).Ok());
}

}  // namespace
}  // namespace murlo::models
