/*
 * Runs the downloader against a local file host and checks the destination, the part file beside
 * it, the requests the host saw and the progress reports. The fixture serves 100 known bytes; a
 * test puts a part file, a destination or a host fault in place, starts the download and compares
 * what is left. Disk contents and the host's request log last for a whole test, so a later call
 * meets what an earlier one left and request counts add up. The closing test checks verifyFile on
 * its own, without a host.
 */
#include "internal/download/downloader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/os/files.h"
#include "base/os/net.h"
#include "base/sha256.h"
#include "testing/file_mode.h"
#include "testing/filehost/filehost.h"
#include "testing/temp_dir.h"

namespace murlo::download {
namespace {

namespace os = base::os;
using testing_support::FileHost;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The i / 13 term shifts the letters as the offset grows, so bytes put at a wrong offset show up:
// index 0 gives 'a' and index 26 gives (182 + 2) % 26 = 2, 'c', where i * 7 alone would give 'a'
// again. The result holds lower-case letters, so a '#' put in by a test is sure to differ.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 13) % 26);
  return s;
}

class DownloaderTest : public ::testing::Test {
 protected:
  DownloaderTest() { host_.Serve("/f.bin", data_); }

  // An empty sha stands for the right digest, so a call without a digest has to go to Download
  // directly. Clearing progress_ first leaves it with the reports of the latest call alone.
  base::Status Get(int64_t size = 100, std::string sha = "", const base::Context& ctx = {}) {
    progress_.clear();
    return d_.Download(ctx, host_.URL("/f.bin"), dest_, sha.empty() ? sha_ : sha, size,
                       [this](const Progress& p) { progress_.push_back(p); });
  }
  void WritePart(std::string_view bytes) {
    ASSERT_TRUE(os::MkdirAll(tmp_.Join("models/x"), 0700).Ok());
    ASSERT_TRUE(os::WriteFileAtomic(part_, bytes).Ok());
  }
  // A failed read gives "<missing>", which keeps an absent file apart from an empty one, read as
  // "".
  std::string ReadOr(const std::string& path) {
    base::Result<std::string> r = os::ReadFile(path);
    return r.Ok() ? *r : "<missing>";
  }
  bool Exists(const std::string& path) { return os::Stat(path).Ok(); }
  // Three outcomes: "<no request>" when the host has seen nothing, "" when the last request had no
  // range header, otherwise the header's value.
  std::string LastRange() {
    auto seen = host_.Requests();
    if (seen.empty()) return "<no request>";
    auto it = seen.back().headers.find("range");
    return it == seen.back().headers.end() ? "" : it->second;
  }

  FileHost host_;
  // Members are initialised in the order written: dest_ needs tmp_, part_ needs dest_ and sha_
  // needs data_, so moving one above its source would read an object that is not there yet.
  testing_support::TempDir tmp_;
  Downloader d_ = NewDownloader();
  const std::string data_ = Pattern(100);
  const std::string sha_ = base::SHA256Hex(data_);
  const std::string dest_ = tmp_.Join("models/x/f.bin");
  const std::string part_ = dest_ + ".part";
  std::vector<Progress> progress_;
};

TEST_F(DownloaderTest, FreshDownloadVerifiesThenMovesIntoPlace) {
  base::Status s = Get();
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(ReadOr(dest_), data_);
  EXPECT_FALSE(Exists(part_));
  EXPECT_THAT(progress_, ElementsAre(Progress{"Downloading", 100, 100, "f.bin"},
                                     Progress{"Verifying", 100, 100, "f.bin"},
                                     Progress{"Ready", 100, 100, "f.bin"}));
  ASSERT_EQ(host_.RequestCount(), 1u);
  auto headers = host_.Requests()[0].headers;
  EXPECT_EQ(headers["user-agent"], "Murlo/0.1");
  // Range offsets, sizes and the digest all count the file's own bytes; a compressed body would
  // not match them.
  EXPECT_EQ(headers["accept-encoding"], "identity");
  EXPECT_EQ(headers.count("range"), 0u);
  EXPECT_EQ(os::Stat(tmp_.Join("models/x"))->Mode & 0777, testing_support::StoredMode(0700, true));

  // Complete and verified: no request, no progress.
  ASSERT_TRUE(Get().Ok());
  EXPECT_EQ(host_.RequestCount(), 1u);
  EXPECT_TRUE(progress_.empty());
}

TEST_F(DownloaderTest, ResumesFromThePartFile) {
  WritePart(data_.substr(0, 40));
  base::Status s = Get();
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(LastRange(), "bytes=40-");
  EXPECT_EQ(ReadOr(dest_), data_);
  // Every report of the transfer says that it resumed, and from where.
  EXPECT_EQ(progress_.front(), (Progress{"Downloading", 100, 100, "f.bin", 40}));
  EXPECT_EQ(progress_.back(), (Progress{"Ready", 100, 100, "f.bin", 40}));
}

TEST_F(DownloaderTest, PartFileOfFullOrLargerSize) {
  // Whole and right: moved into place without a request.
  WritePart(data_);
  ASSERT_TRUE(Get().Ok());
  EXPECT_EQ(host_.RequestCount(), 0u);
  EXPECT_EQ(ReadOr(dest_), data_);

  // Whole but wrong, or larger than expected: downloaded again from zero.
  for (std::string part : {Pattern(100).replace(0, 1, "#"), data_ + "extra"}) {
    // The destination from the step before must go: a complete one is accepted without a request,
    // and the part file would then not be put to the test.
    ASSERT_TRUE(os::Remove(dest_).Ok());
    // One part has the right length of 100 but a wrong first byte, so the digest must reject it;
    // the other has 105 bytes, of which the first 100 are right.
    WritePart(part);
    base::Status s = Get();
    ASSERT_TRUE(s.Ok()) << s.Err().Text();
    EXPECT_EQ(LastRange(), "");
    EXPECT_EQ(ReadOr(dest_), data_);
  }
}

TEST_F(DownloaderTest, WholeFileAnswerToARangeRestarts) {
  // These 41 bytes are fewer than 100, so they look like the start of a transfer and a range is
  // requested. The host then sends the file from byte 0; appending that to the garbage would give
  // 141 bytes and a wrong digest.
  WritePart("garbage that is not the start of the file");
  host_.SetFault("/f.bin", {.ignore_range = true});
  base::Status s = Get();
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_THAT(LastRange(), StartsWith("bytes="));
  EXPECT_EQ(ReadOr(dest_), data_);
  // Not a resume after all: the whole file came again.
  EXPECT_EQ(progress_.back(), (Progress{"Ready", 100, 100, "f.bin", 0}));
}

TEST_F(DownloaderTest, UnknownSize) {
  // The stated length sets the total: start plus the length of the rest.
  WritePart(data_.substr(0, 40));
  // Size 0 stands for unknown. With 40 bytes on disk the host states 60 for the rest, which makes
  // the total 100.
  base::Status s = Get(0);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(progress_.back(), (Progress{"Ready", 100, 100, "f.bin", 40}));

  // No stated length: whatever arrives is accepted when it verifies.
  ASSERT_TRUE(os::Remove(dest_).Ok());
  host_.SetFault("/f.bin", {.no_length = true});
  s = Get(0);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(progress_.back(), (Progress{"Ready", 100, 0, "f.bin"}));
  EXPECT_EQ(ReadOr(dest_), data_);
}

TEST_F(DownloaderTest, DigestInAnyCaseAndReplacingABadDestination) {
  WritePart("");
  ASSERT_TRUE(os::Rename(part_, dest_).Ok());
  // Same length as the right file with one byte changed, so size alone cannot tell them apart; the
  // digest must.
  ASSERT_TRUE(os::WriteFileAtomic(dest_, Pattern(100).replace(5, 1, "#")).Ok());
  std::string upper = sha_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  base::Status s = Get(100, upper);
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  EXPECT_EQ(ReadOr(dest_), data_);
}

// Each failure names the file it was about (the checksum mismatch names the part file).
TEST_F(DownloaderTest, Failures) {
  struct Case {
    const char* name;
    std::string part;  // before the call
    FileHost::Fault fault;
    int64_t size;
    std::string sha;
    std::string want;
    std::string part_after;  // "<missing>" when it must be gone
  };
  const std::string p40 = data_.substr(0, 40);
  // After p40 the right answer would be "bytes 40-99/100"; the range rows each break one piece of
  // it or leave it out. A cut counts bytes of this answer's body: 20 on top of the 40 on disk give
  // "60 of 100". With a stated length the early end shows as an unexpected EOF; without one the
  // expected size reveals it. In the row with size 99 the 100th byte is one too many, and the part
  // file stays behind, but empty.
  const Case cases[] = {
      {"busy host", "", {.status = 503}, 100, sha_,
       "f.bin: download returned HTTP 503; retry later or check model access", "<missing>"},
      {"no access", p40, {.status = 401}, 100, sha_,
       "f.bin: download returned HTTP 401; retry later or check model access", p40},
      {"range starts elsewhere", p40, {.content_range = "bytes 41-99/100"}, 100, sha_,
       "f.bin: server returned an invalid download range", p40},
      {"range ends before it starts", p40, {.content_range = "bytes 40-39/100"}, 100, sha_,
       "f.bin: server returned an invalid download range", p40},
      {"range of another size", p40, {.content_range = "bytes 40-99/101"}, 100, sha_,
       "f.bin: server returned an invalid download range", p40},
      {"range of unknown size", p40, {.content_range = "bytes 40-99/*"}, 100, sha_,
       "f.bin: server returned an invalid download range", p40},
      {"range missing", p40, {.content_range = "none"}, 100, sha_,
       "f.bin: server returned an invalid download range", p40},
      {"connection drops", "", {.cut_after = 60}, 100, sha_,
       "f.bin: download interrupted (retry to resume): unexpected EOF", data_.substr(0, 60)},
      {"body ends early", p40, {.cut_after = 20, .no_length = true}, 100, sha_,
       "f.bin: incomplete download: 60 of 100 bytes", data_.substr(0, 60)},
      {"more than expected", "", {}, 99, sha_, "f.bin: download exceeded expected file size", ""},
      {"wrong digest", "", {}, 100, std::string(64, 'a'), "checksum mismatch for f.bin.part",
       "<missing>"},
  };
  // The rows share one folder, so each round starts by removing the part file of the one before;
  // 60 bytes left over would turn a fresh download into a resume.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)os::Remove(part_);
    if (!c.part.empty()) WritePart(c.part);
    host_.SetFault("/f.bin", c.fault);
    base::Status s = Get(c.size, c.sha);
    ASSERT_FALSE(s.Ok());
    EXPECT_EQ(s.Err().Text(), c.want);
    EXPECT_EQ(ReadOr(part_), c.part_after);
    EXPECT_FALSE(Exists(dest_));
  }
}

TEST_F(DownloaderTest, RefusesBeforeRequesting) {
  // No digest: refused before any byte is requested, not after the transfer.
  base::Status s = d_.Download({}, host_.URL("/f.bin"), dest_, "", 100, nullptr);
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(base::Is(s.Err(), MissingChecksum));
  EXPECT_EQ(s.Err().Text(), "f.bin: missing expected checksum");
  EXPECT_EQ(host_.RequestCount(), 0u);

  // Nothing listens on a port that is free, so the connection is refused and the failure comes
  // from dialing rather than from an answer.
  base::Result<int> port = os::FreeLoopbackPort();
  ASSERT_TRUE(port.Ok());
  std::string url = "http://127.0.0.1:" + std::to_string(*port) + "/f.bin";
  s = d_.Download({}, url, dest_, sha_, 100, nullptr);
  ASSERT_FALSE(s.Ok());
  // The system's words for the refused connection follow (Go's on each system).
  EXPECT_THAT(s.Err().Text(),
              StartsWith("f.bin: download: Get \"" + url + "\": dial tcp 127.0.0.1:" + std::to_string(*port) + ": "));
}

TEST_F(DownloaderTest, SlowHeadersTimeOut) {
  base::http::ClientOptions options;
  options.Proxy = base::http::ProxyMode::kNone;
  options.ResponseHeaderTimeout = std::chrono::milliseconds(100);
  d_.Client = std::make_shared<base::http::Client>(options);
  // The host never answers, so the time-out is the only way the call can end.
  host_.SetFault("/f.bin", {.hold_headers = true});
  base::Status s = Get();
  ASSERT_FALSE(s.Ok());
  EXPECT_EQ(s.Err().Text(),
            "f.bin: download: Get \"" + host_.URL("/f.bin") + "\": net/http: timeout awaiting response headers");
}

TEST_F(DownloaderTest, CancellationKeepsThePartForTheNextCall) {
  host_.SetFault("/f.bin", {.stall_after = 30, .times = 1});
  base::Cancelable c = base::WithCancel(base::Background());
  base::Status s = d_.Download(c.ctx, host_.URL("/f.bin"), dest_, sha_, 100,
                               [&](const Progress&) { c.cancel(); });
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(base::Is(s.Err(), base::Canceled)) << s.Err().Text();
  EXPECT_EQ(ReadOr(part_), data_.substr(0, 30));

  s = Get();
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  // The 30 bytes at offsets 0 to 29 were kept although the call was cancelled, so the next request
  // begins at 30.
  EXPECT_EQ(LastRange(), "bytes=30-");
  EXPECT_EQ(ReadOr(dest_), data_);
}

TEST_F(DownloaderTest, OneTransferPerDestination) {
  // The first call holds the file while the host stalls; a second call for the same file
  // waits for it and gives up with its own context.
  host_.SetFault("/f.bin", {.stall_after = 10, .times = 1});
  base::Cancelable first_call = base::WithCancel(base::Background());
  std::atomic<bool> started{false};
  std::thread first([&] {
    (void)d_.Download(first_call.ctx, host_.URL("/f.bin"), dest_, sha_, 100,
                      [&](const Progress&) { started = true; });
  });
  while (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A copy of the downloader and a differently spelled path to the same file must still meet the
  // first call's hold; otherwise a second request would show up in the count.
  Downloader copy = d_;
  auto [waiting, cancel_waiting] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Status s = copy.Download(waiting, host_.URL("/f.bin"), tmp_.Join("models/x/../x/f.bin"), sha_,
                                 100, nullptr);
  ASSERT_FALSE(s.Ok());
  EXPECT_TRUE(base::Is(s.Err(), base::DeadlineExceeded)) << s.Err().Text();
  EXPECT_EQ(host_.RequestCount(), 1u);
  // Cancelling has to come before the join: the host has stalled, so the first call would not
  // return by itself.
  first_call.cancel();
  first.join();

  // Two calls at once: the second finds the file complete and asks for nothing.
  std::thread a([&] { EXPECT_TRUE(d_.Download({}, host_.URL("/f.bin"), dest_, sha_, 100, nullptr).Ok()); });
  std::thread b([&] { EXPECT_TRUE(d_.Download({}, host_.URL("/f.bin"), dest_, sha_, 100, nullptr).Ok()); });
  a.join();
  b.join();
  // One request from the cancelled call and one from whichever thread came first; that one resumed
  // behind the 10 bytes left in the part file.
  EXPECT_EQ(host_.RequestCount(), 2u);
  EXPECT_EQ(LastRange(), "bytes=10-");
  EXPECT_EQ(ReadOr(dest_), data_);
}

TEST_F(DownloaderTest, ProgressAtMostEvery150ms) {
  // 16 pieces 25 ms apart: the first is reported, then no report comes within 150 ms of the
  // one before. A loaded machine may read two pieces at once or see them far apart, so
  // neither the first report's size nor the number of reports is fixed.
  const std::string big = Pattern(16 << 10);
  host_.Serve("/big.bin", big);
  // 16 << 10 is 16384 bytes, which makes 16 pieces of 1024 and about 400 ms in all, long enough to
  // span the 150 ms interval more than once.
  host_.SetFault("/big.bin", {.chunk = 1024, .chunk_delay = std::chrono::milliseconds(25)});
  std::vector<std::chrono::steady_clock::time_point> when;
  std::vector<Progress> seen;
  base::Status s = d_.Download({}, host_.URL("/big.bin"), tmp_.Join("big.bin"), base::SHA256Hex(big),
                               static_cast<int64_t>(big.size()), [&](const Progress& p) {
                                 seen.push_back(p);
                                 if (p.Stage == "Downloading") when.push_back(std::chrono::steady_clock::now());
                               });
  ASSERT_TRUE(s.Ok()) << s.Err().Text();
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().Stage, "Downloading");
  EXPECT_EQ(seen.front().Done % 1024, 0);
  EXPECT_GT(seen.front().Done, 0);
  EXPECT_EQ(seen.front().Total, 16 << 10);
  for (size_t i = 1; i < when.size(); ++i) {
    EXPECT_GE(when[i] - when[i - 1], std::chrono::milliseconds(150));
  }
}

TEST(VerifyFile, Cases) {
  testing_support::TempDir tmp;
  const std::string path = tmp.Join("m.gguf");
  ASSERT_TRUE(os::WriteFileAtomic(path, "model").Ok());
  const std::string sha = base::SHA256Hex("model");
  // Cancelled before the first case runs, so verifyFile meets a context that has already ended.
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  struct Case {
    const char* name;
    base::Context ctx;
    std::string path, expected, want;
  };
  const Case cases[] = {
      {"match", {}, path, sha, ""},
      {"no digest", {}, path, "", "missing expected checksum"},
      {"mismatch", {}, path, std::string(64, '0'), "checksum mismatch for m.gguf"},
      {"cancelled", cancelled, path, sha, "context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    base::Status s = verifyFile(c.ctx, c.path, c.expected);
    EXPECT_EQ(s.Ok() ? "" : s.Err().Text(), c.want);
  }
  // Compared by the kind of error, so the wording for a file that cannot be found is left open.
  base::Status missing = verifyFile({}, tmp.Join("none"), sha);
  ASSERT_FALSE(missing.Ok());
  EXPECT_TRUE(base::Is(missing.Err(), os::ErrNotExist));
}

}  // namespace
}  // namespace murlo::download
