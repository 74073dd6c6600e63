/*
 * Checks the delta format from the smallest piece up: varints, then binary patches, then the
 * length-limiting writer, then whole deltas applied to a folder on disk. Patches and deltas are
 * built in memory with the fixtures, damaged where a case needs it, and run through the same Patch
 * and ApplyDelta calls that real ones take. The patch tests compare the bytes collected by a
 * string writer, while the folder tests read back what was built beside a small old folder.
 * Failures are matched by error kind or exact text, and a delta refused by the checks up front
 * must leave no new folder behind.
 */
#include "kivo/internal/update/delta.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/os/files.h"
#include "base/strconv.h"
#include "kivo/internal/update/fixtures_test.h"
#include "testing/file_mode.h"
#include "testing/temp_dir.h"

namespace kivo::update {
namespace {

namespace fs = std::filesystem;
namespace os = base::os;
using namespace fixtures;

// Collects the written bytes in memory and accepts every write, so a failing Patch in these tests
// comes from the patch and not from its destination.
class StringWriter : public Writer {
 public:
  base::Status Write(std::string_view data) override {
    out.append(data);
    return {};
  }
  std::string out;
};

// Runs Patch over in-memory readers. The output is handed back on failure too, since the damage
// tests check how much was written before the refusal.
base::Status RunPatch(std::string_view old, const std::string& patch, int64_t new_size, std::string* out) {
  StringReaderAt old_r{std::string(old)}, patch_r{patch};
  StringWriter w;
  base::Status s = Patch(w, new_size, old_r, old_r.Size(), patch_r, patch_r.Size());
  *out = w.out;
  return s;
}

TEST(Uvarints, ReadsConsecutiveVarintsWithinBounds) {
  uint64_t a = 0, b = 0;
  // 300 takes two bytes (0xAC 0x02) and 5 takes one, so 3 bytes are used in all.
  EXPECT_EQ(uvarints(Uvarint(300) + Uvarint(5), {&a, &b}), 3);
  EXPECT_EQ(a, 300u);
  EXPECT_EQ(b, 5u);
  // 64 bits at 7 bits a byte need 10 bytes, the longest varint accepted.
  EXPECT_EQ(uvarints(Uvarint(UINT64_MAX), {&a}), 10);
  EXPECT_EQ(a, UINT64_MAX);
  EXPECT_EQ(uvarints(Uvarint(300).substr(0, 1), {&a}), -1);                    // runs past the end
  // Nine bytes carry 63 bits, so the tenth has room for bit 63 alone; its value 2 would set bit
  // 64.
  EXPECT_EQ(uvarints(std::string(9, '\xff') + "\x02", {&a}), -1);               // overflows
  EXPECT_EQ(uvarints(std::string(10, '\x80') + "\x01", {&a}), -1);              // longer than 10
  // One varint cannot fill two targets: the second finds no bytes left, which counts as running
  // past the end.
  EXPECT_EQ(uvarints(Uvarint(1), {&a, &b}), -1);
}

// Each triple is {bytes to add, bytes to copy, move of the old position}, and adding itself
// advances the old position. In "moves back and forth", adding 4 turns "abcd" into "efgh" and
// leaves the position at 4, 2 bytes "--" are copied, the move of -4 returns to 0, and the last 4
// bytes are "abcd" with zero differences.
TEST(Patch, MakesTheTargetFromChosenTriples) {
  const std::string big_old = Pattern(100000, 1);
  std::string big_new = big_old.substr(50000) + Pattern(20000, 2) + big_old.substr(0, 50000);
  // Index 70001 falls in the last part, which starts at 70000 and comes from the start of the old
  // file. One byte there now differs from old byte 1, so the diff stream is not all zeros.
  big_new[70001] ^= 0x55;
  struct Case {
    const char* name;
    std::string old, target;
    std::vector<Triple> triples;
  };
  // In "before the old file" the position moves to -3, so the 6 added bytes cover -3 to 2: "ABC"
  // stands in the diff stream as it is, and "xyz" is added to the old bytes with zero differences.
  // The last case goes to 50000, runs to the end at 100000, and returns to 0 by a move of -100000.
  const Case cases[] = {
      {"add and copy", "hello world", "hello there!", {{6, 6, 0}}},
      {"moves back and forth", "abcdefgh", "efgh--abcd", {{4, 2, -4}, {4, 0, 0}}},
      {"start inside", "0123456789", "6789", {{0, 0, 6}, {4, 0, 0}}},
      // Positions before the old file add nothing: the diff bytes are written as they are.
      {"before the old file", "xyz", "ABCxyz", {{0, 0, -3}, {6, 0, 0}}},
      {"past the old file", "xyz", "xyzABC", {{6, 0, 0}}},
      {"no old file", "", "new bytes", {{4, 5, 0}}},
      {"empty result", "old", "", {}},
      {"pieces larger than a buffer", big_old, big_new, {{0, 0, 50000}, {50000, 20000, -100000}, {50000, 0, 0}}},
  };
  for (const Case& c : cases) {
    std::string patch = MakePatch(c.old, c.target, c.triples);
    std::string out;
    base::Status st = RunPatch(c.old, patch, static_cast<int64_t>(c.target.size()), &out);
    ASSERT_TRUE(st.Ok()) << c.name << ": " << st.Err().Text();
    EXPECT_EQ(out, c.target) << c.name;
  }
}

TEST(Patch, RefusesDamagedPatches) {
  const std::string old = "0123456789";
  const std::string good = MakePatch(old, "0123", {{4, 0, 0}});
  // One valid triple: add 4, copy nothing, stay. Cases that use it are damaged somewhere other
  // than in the control stream's own bytes.
  const std::string ctl = Deflate(Uvarint(4) + Uvarint(0) + Zigzag(0));
  // Puts a header with the true lengths of the control and diff streams before the three streams,
  // so a case fails for the damage it names and not for a wrong length.
  auto framed = [](uint64_t n, const std::string& c, const std::string& d, const std::string& e) {
    return Uvarint(n) + Uvarint(c.size()) + Uvarint(d.size()) + c + d + e;
  };
  struct Case {
    const char* name;
    std::string patch;
    int64_t size;
  };
  // The tebibyte cases step just over the bound: the first moves to 2^40 + 1, the second adds 4
  // and then moves by -2^40 - 5, ending at -2^40 - 1. That end position is refused although no
  // triple follows to read from it. In "move overflows" two moves of INT64_MAX would exceed a
  // signed 64-bit position if they were summed unchecked.
  const Case cases[] = {
      {"no triples for one byte", framed(0, Deflate(""), Deflate(""), Deflate("")), 1},
      {"no header", "", 0},
      {"header cut short", good.substr(0, 2), 4},
      {"overlong varint in the header", std::string(10, '\x80') + "\x01", 4},
      {"negative size", good, -1},
      {"more triples than bytes", framed(6, ctl, Deflate("xxxx"), Deflate("")), 4},
      {"control longer than the patch", Uvarint(1) + Uvarint(1000) + Uvarint(0) + ctl, 4},
      {"diff longer than what is left", Uvarint(1) + Uvarint(ctl.size()) + Uvarint(1000) + ctl, 4},
      {"adds more than the result", framed(1, ctl, Deflate("xxxx"), Deflate("")), 3},
      {"copies more than is left", framed(1, Deflate(Uvarint(2) + Uvarint(3) + Zigzag(0)), Deflate("xx"),
                                          Deflate("abc")), 4},
      {"diff stream ends early", framed(1, ctl, Deflate("xx"), Deflate("")), 4},
      {"extra stream ends early", framed(1, Deflate(Uvarint(0) + Uvarint(4) + Zigzag(0)), Deflate(""),
                                         Deflate("ab")), 4},
      {"control stream ends early", framed(2, ctl, Deflate("xxxx"), Deflate("")), 4},
      {"control stream not deflate", framed(1, "\xff\xff\xff", Deflate("xxxx"), Deflate("")), 4},
      {"diff stream cut short", framed(1, ctl, Deflate("xxxx").substr(0, 1), Deflate("")), 4},
      {"result not filled", framed(1, ctl, Deflate("xxxx"), Deflate("")), 5},
      {"moves beyond a tebibyte", framed(2, Deflate(Uvarint(0) + Uvarint(0) + Zigzag((int64_t{1} << 40) + 1) +
                                                    Uvarint(4) + Uvarint(0) + Zigzag(0)),
                                         Deflate("xxxx"), Deflate("")), 4},
      {"ends beyond a tebibyte", framed(1, Deflate(Uvarint(4) + Uvarint(0) + Zigzag(-(int64_t{1} << 40) - 5)),
                                        Deflate("xxxx"), Deflate("")), 4},
      {"move overflows", framed(3, Deflate(Uvarint(0) + Uvarint(0) + Zigzag(INT64_MAX) + Uvarint(0) + Uvarint(0) +
                                           Zigzag(INT64_MAX) + Uvarint(4) + Uvarint(0) + Zigzag(0)),
                                 Deflate("xxxx"), Deflate("")), 4},
  };
  for (const Case& c : cases) {
    std::string out;
    base::Status s = RunPatch(old, c.patch, c.size, &out);
    ASSERT_FALSE(s.Ok()) << c.name;
    // Every kind of damage must give this one error, even when the cause lies in the DEFLATE
    // stream or the varints, because callers tell a bad patch from a failed read by it.
    EXPECT_TRUE(s.Err().Is(ErrDamagedPatch)) << c.name << ": " << s.Err().Text();
    // Some output may already be written when the damage is found, but no more than the 4 bytes
    // the valid streams here can make.
    EXPECT_LE(out.size(), 4u) << c.name;
  }
  std::string out;
  // The counterpart of the first case: zero triples are right when the result has zero bytes.
  EXPECT_TRUE(RunPatch(old, framed(0, Deflate(""), Deflate(""), Deflate("")), 0, &out).Ok());
  EXPECT_TRUE(RunPatch(old, good, 4, &out).Ok());
  EXPECT_EQ(out, "0123");
}

// Every byte of a patch altered in turn, and the patch cut at every length: whatever the bytes
// say, applying reads and writes only inside its buffers and never writes past the new size.
TEST(Patch, SurvivesEveryDamagedByte) {
  const std::string old = Pattern(3000, 5);
  std::string target = old.substr(1000) + Pattern(500, 6) + old.substr(0, 700);
  // The target is 2000 + 500 + 700 = 3200 bytes. The position goes to 1000, reaches 3000 after the
  // long add, and a move of -3000 brings it back to 0 for the last 700 bytes.
  const std::string patch = MakePatch(old, target, {{0, 0, 1000}, {2000, 500, -3000}, {700, 0, 0}});
  const int64_t size = static_cast<int64_t>(target.size());
  for (size_t i = 0; i < patch.size(); ++i) {
    // The three masks change the lowest bit, the highest bit (in a varint, the one saying that
    // more bytes follow) and all eight bits.
    for (uint8_t flip : {0x01, 0x80, 0xff}) {
      std::string bad = patch;
      bad[i] = static_cast<char>(bad[i] ^ flip);
      std::string out;
      (void)RunPatch(old, bad, size, &out);
      // The status is ignored because an altered patch can still be well formed, for example with
      // a changed diff byte that only makes other content. The size bound must hold either way.
      ASSERT_LE(out.size(), target.size()) << i;
    }
    std::string out;
    // A cut patch, unlike an altered one, must fail at every length from 0 up to one byte short of
    // the whole.
    EXPECT_FALSE(RunPatch(old, patch.substr(0, i), size, &out).Ok()) << i;
  }
}

// "abc" leaves 2 of the 5 bytes. "def" is refused whole and uses up none of them, so "de" still
// fits and brings the allowance to exactly 0.
TEST(LimitWriter, RefusesWholeWritesBeyondItsAllowance) {
  StringWriter w;
  limitWriter lw(w, 5);
  EXPECT_TRUE(lw.Write("abc").Ok());
  base::Status s = lw.Write("def");
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "too long");
  EXPECT_TRUE(lw.Write("de").Ok());
  EXPECT_EQ(w.out, "abcde");
  EXPECT_EQ(lw.left(), 0);
}

// Gives each test a small old folder to update from. The new folder is only named and never made
// here, because ApplyDelta requires that it does not exist.
class ApplyDeltaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(os::MkdirAll(old_ + "/bin", 0755).Ok());
    ASSERT_TRUE(os::MkdirAll(old_ + "/lib", 0755).Ok());
    Write(old_ + "/bin/app", old_app_);
    Write(old_ + "/readme", "read me");
    Write(old_ + "/lib/libx.so.1", "library");
  }
  // Links in the old folder, for the cases about links; false when this system makes none that
  // its own file calls follow (Wine 8's CreateSymbolicLinkW is a stub that creates nothing).
  bool MakeLinks() {
    if (!os::Symlink("libx.so.1", old_ + "/lib/libx.so").Ok()) return false;
    // Seen from old/lib, this target climbs to a name beside the old folder, which makes it the
    // link that must not be followed. The target itself is not created.
    if (!os::Symlink("../../outside", old_ + "/lib/evil").Ok()) return false;
    base::Result<std::string> through = os::ReadFile(old_ + "/lib/libx.so");
    return through.Ok() && *through == "library";
  }
  void Write(const std::string& path, std::string_view data) {
    ASSERT_TRUE(os::WriteFileAtomic(path, data, 0644).Ok());
  }
  // Applies a delta held in memory from the old folder to the new one. The default versions match
  // those the tests put in their deltas, so a case about versions needs only another index.
  base::Status Apply(const std::string& delta, std::string_view from = "1.0", std::string_view to = "1.1") {
    StringReaderAt r{delta};
    return ApplyDelta(r, r.Size(), from, to, old_, new_);
  }
  // Returns a failed read as its error text in angle brackets, so the comparison in the test fails
  // and shows the reason instead of dereferencing an empty result.
  std::string Read(const std::string& rel) {
    base::Result<std::string> r = os::ReadFile(new_ + "/" + rel);
    return r.Ok() ? *r : "<" + r.Err().Text() + ">";
  }

  // Must stay declared before the two paths: members are initialized in declaration order, and
  // both paths are joined from this one.
  testing_support::TempDir tmp_;
  std::string old_ = tmp_.Join("old");
  std::string new_ = tmp_.Join("new");
  std::string old_app_ = Pattern(70000, 7);
};

TEST_F(ApplyDeltaTest, BuildsTheNewFolderFromTheOld) {
  std::string new_app = old_app_;
  new_app.replace(100, 10, "0123456789");
  new_app += "appended";
  // The single triple adds over all 70000 old bytes, with the 10 replaced ones showing up as
  // differences, and copies the 8 bytes of "appended" from the extra stream.
  const std::string patch = MakePatch(old_app_, new_app, {{70000, 8, 0}});
  // "docs" and "lib" have no folder entry of their own, so this also covers the making of missing
  // parent folders. "docs/readme" shows that a copied file may change its path.
  const std::string delta =
      MakeDelta("1.0", "1.1",
                {Dir("bin"), Patched("bin/app", "bin/app", new_app, patch), Copied("docs/readme", "readme", "read me"),
                 Copied("lib/libx.so.1", "lib/libx.so.1", "library"), NewFile("lib/new.dat", "fresh", 0600),
                 Dir("empty/inner")});
  base::Status s = Apply(delta);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(Read("bin/app"), new_app);
  EXPECT_EQ(Read("docs/readme"), "read me");
  EXPECT_EQ(Read("lib/libx.so.1"), "library");
  EXPECT_EQ(Read("lib/new.dat"), "fresh");
  EXPECT_TRUE(os::Stat(new_ + "/empty/inner")->IsDir());
  EXPECT_EQ(os::Stat(new_ + "/lib/new.dat")->Mode & 0777, testing_support::StoredMode(0600));
  // The old folder is only read.
  EXPECT_EQ(*os::ReadFile(old_ + "/bin/app"), old_app_);
}

TEST_F(ApplyDeltaTest, RefusesDamagedDeltasBeforeWritingAnything) {
  const auto q = [](std::string_view s) { return base::strconv::Quote(s); };
  // A valid delta that some cases cut or extend. The magic is 13 bytes long, so substr(13) keeps
  // everything after it, and its first 12 bytes lack only the newline.
  const std::string good = MakeDelta("1.0", "1.1", {NewFile("a", "x")});
  const std::string index = Deflate(R"({"from":"1.0","version":"1.1","entries":[]})");
  // Left with no old file, no data, no link and no folder flag, the entry says nothing about where
  // its content comes from.
  Block no_data = NewFile("a", "x");
  no_data.entry.data = 0;
  no_data.data.clear();
  Block negative = NewFile("a", "x");
  negative.entry.size = -1;
  Block dir_with_data = Dir("d");
  dir_with_data.entry.size = 1;
  Block link_with_from = Link("l", "a");
  link_with_from.entry.from = "a";
  Block too_much = NewFile("a", "x");
  // Claims 1000 bytes of data where the block holds just the few of a compressed "x", so the data
  // would run past the end of the delta.
  too_much.entry.data = 1000;
  struct Case {
    const char* name;
    std::string delta;
    std::string want;
  };
  const Case cases[] = {
      {"12 bytes", std::string(kDeltaMagic.substr(0, 12)), "not a delta update"},
      {"another format", "kivo delta 2\n" + good.substr(13), "not a delta update"},
      {"no index length", std::string(kDeltaMagic), "damaged delta update"},
      {"overlong index length", std::string(kDeltaMagic) + std::string(10, '\x80') + "\x01", "damaged delta update"},
      {"index longer than the file", std::string(kDeltaMagic) + Uvarint(index.size() + 1) + index,
       "damaged delta update"},
      {"index not deflate", std::string(kDeltaMagic) + Uvarint(4) + "\xff\xff\xff\xff", "damaged delta update"},
      {"index not JSON", std::string(kDeltaMagic) + Uvarint(Deflate("[1,").size()) + Deflate("[1,"),
       "damaged delta update"},
      {"index of the wrong types", std::string(kDeltaMagic) + Uvarint(Deflate(R"({"entries":7})").size()) +
                                       Deflate(R"({"entries":7})"),
       "damaged delta update"},
      {"other versions", MakeDelta("0.9", "1.1", {}), "the delta updates 0.9 to 1.1, not 1.0 to 1.1"},
      {"same path twice", MakeDelta("1.0", "1.1", {NewFile("a", "x"), NewFile("a", "y")}), "damaged delta update"},
      {"parent step", MakeDelta("1.0", "1.1", {NewFile("../x", "x")}), "damaged delta update"},
      {"absolute path", MakeDelta("1.0", "1.1", {NewFile("/x", "x")}), "damaged delta update"},
      {"empty element", MakeDelta("1.0", "1.1", {NewFile("a//x", "x")}), "damaged delta update"},
      {"backslash", MakeDelta("1.0", "1.1", {NewFile("a\\..\\..\\x", "x")}), "damaged delta update"},
      {"from outside", MakeDelta("1.0", "1.1", {Copied("a", "../x", "")}), "damaged delta update"},
      {"file without from and data", MakeDelta("1.0", "1.1", {no_data}), "damaged delta update"},
      {"negative size", MakeDelta("1.0", "1.1", {negative}), "damaged delta update"},
      {"folder with a size", MakeDelta("1.0", "1.1", {dir_with_data}), "damaged delta update"},
      {"link with from", MakeDelta("1.0", "1.1", {link_with_from}), "damaged delta update"},
      {"data beyond the file", MakeDelta("1.0", "1.1", {too_much}, /*keep_data=*/true), "damaged delta update"},
      {"trailing byte", good + "!", "damaged delta update"},
      {"missing data", good.substr(0, good.size() - 1), "damaged delta update"},
      {"link out", MakeDelta("1.0", "1.1", {Link("a/l", "../../x")}),
       "delta update link " + q("a/l") + " points outside the app"},
      {"absolute link", MakeDelta("1.0", "1.1", {Link("l", "/etc")}),
       "delta update link " + q("l") + " points outside the app"},
  };
  for (const Case& c : cases) {
    base::Status s = Apply(c.delta);
    ASSERT_FALSE(s.Ok()) << c.name;
    EXPECT_EQ(s.Err().Text(), c.want) << c.name;
    // The refusal must come before the folder is made. That is also why the loop can go on without
    // removing anything between cases.
    EXPECT_FALSE(fs::exists(new_)) << c.name;
  }
}

TEST_F(ApplyDeltaTest, FilesThatComeOutWrong) {
  // Old position 70000 is one past the end of the old file and counts as zero, so the added "!"
  // stands unchanged in the diff stream.
  const std::string patch_long = MakePatch(old_app_, old_app_ + "!", {{70001, 0, 0}});
  Block longer = Patched("app", "bin/app", old_app_ + "!", patch_long);
  longer.entry.size = 70000;  // the patch makes one byte more
  Block shorter = Copied("readme", "readme", "read me");
  shorter.entry.size = 8;  // the old file gives one byte less
  Block wrong_digest = Copied("readme", "readme", "read me");
  // "read ME" has the same 7 bytes in length as "read me", so the size check passes and only the
  // digest can catch it.
  wrong_digest.entry.sha256 = base::SHA256Hex("read ME");
  Block new_too_long = NewFile("n", "content");
  new_too_long.entry.size = 3;
  struct Case {
    const char* name;
    Block block;
    std::string want;
  };
  const Case cases[] = {
      {"one byte longer", longer, "the delta update made app wrong"},
      {"one byte shorter", shorter, "the delta update made readme wrong"},
      {"size right, digest wrong", wrong_digest, "the delta update made readme wrong"},
      {"new file longer than its size", new_too_long, "the delta update made n wrong"},
      {"from a folder", Copied("x", "bin", ""), "bin is not a file"},
      {"from a missing file", Copied("x", "gone", ""), ""},
  };
  for (const Case& c : cases) {
    // These deltas pass the checks up front and fail while files are being made, so a folder may
    // remain. It would make the next case fail for already existing.
    ASSERT_TRUE(os::RemoveAll(new_).Ok());
    base::Status s = Apply(MakeDelta("1.0", "1.1", {c.block}));
    ASSERT_FALSE(s.Ok()) << c.name;
    if (c.want.empty()) {
      // The missing file is matched by error kind, as the system's wording of it can differ.
      EXPECT_TRUE(s.Err().Is(os::ErrNotExist)) << c.name << ": " << s.Err().Text();
    } else {
      EXPECT_EQ(s.Err().Text(), c.want) << c.name;
    }
  }
  // A damaged patch makes the file wrong; an existing new folder is not built over.
  ASSERT_TRUE(os::RemoveAll(new_).Ok());
  // The patch ends before its header has all three numbers. The caller sees the file named as made
  // wrong, not the inner "damaged patch".
  base::Status s = Apply(MakeDelta("1.0", "1.1", {Patched("app", "bin/app", "x", "\x01\x00")}));
  EXPECT_EQ(s.Err().Text(), "the delta update made app wrong");
  // Relies on the new folder left by the failed run just above, so nothing may remove it in
  // between.
  s = Apply(MakeDelta("1.0", "1.1", {NewFile("a", "x")}));
  EXPECT_TRUE(s.Err().Is(os::ErrExist)) << s.Err().Text();
}

TEST_F(ApplyDeltaTest, Links) {
  if (!MakeLinks()) GTEST_SKIP() << "this system makes no symbolic links its file calls follow";
  // Links are made as the delta says, and an old file is read through a link to it.
  const std::string delta =
      MakeDelta("1.0", "1.1",
                {Copied("lib/libx.so.1", "lib/libx.so", "library"), Link("lib/current", "libx.so.1"),
                 Link("bin/lib", "../lib")});
  base::Status s = Apply(delta);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  // The path goes through both new links: bin/lib leads to lib, and current there leads to
  // libx.so.1, which was itself copied through the old link libx.so.
  EXPECT_EQ(Read("bin/lib/current"), "library");
  EXPECT_EQ(*os::Readlink(new_ + "/bin/lib"), "../lib");
  // An old link that leaves the folder is not read through.
  ASSERT_TRUE(os::RemoveAll(new_).Ok());
  s = Apply(MakeDelta("1.0", "1.1", {Copied("x", "lib/evil", "")}));
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(), "open lib/evil: path escapes from parent");
  // A link the delta made never carries a later entry, even to a place inside.
  ASSERT_TRUE(os::RemoveAll(new_).Ok());
  s = Apply(MakeDelta("1.0", "1.1", {Dir("sub"), Link("l", "sub"), NewFile("l/x", "x")}));
  // The failure comes from making the parent folder of "l/x", where "l" is already a link, so the
  // file is never opened.
  EXPECT_EQ(s.Err().Text(), "mkdir l: path runs through a symbolic link");
  EXPECT_FALSE(fs::exists(new_ + "/sub/x"));
}

}  // namespace
}  // namespace kivo::update
