/*
 * Takes buffers of received bytes through a bounded queue to a writer thread that appends them,
 * while a hasher thread reads the same file back and digests it. The two meet in written_, which
 * the writer raises after each good write and the hasher chases. Finish drains the queue and, if
 * no write failed, marks the end, which lets the hasher complete; Digest waits for that, so it
 * belongs after Finish. The counters and flags the threads share are guarded by mu_, and cv_ wakes
 * the hasher.
 */
#include "internal/download/part_file.h"

#include "base/sha256.h"

namespace murlo::download {

using base::Error;
using base::Result;
using base::Status;
namespace os = base::os;

namespace {
constexpr size_t kHashRead = 1 << 20;
}  // namespace

PartFile::PartFile(const base::Context& ctx, os::File file, std::string path, int64_t start)
    : ctx_(ctx), file_(std::move(file)), path_(std::move(path)), written_(start) {
  writer_ = std::thread([this] { WriteLoop(); });
  hasher_ = std::thread([this] { HashLoop(); });
}

PartFile::~PartFile() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  StopWriter();
  if (hasher_.joinable()) hasher_.join();
  if (file_.IsOpen()) (void)file_.Close();
}

std::vector<char> PartFile::Buffer() {
  std::lock_guard<std::mutex> lock(mu_);
  if (free_.empty()) return std::vector<char>(kChunk);
  std::vector<char> b = std::move(free_.back());
  free_.pop_back();
  return b;
}

// A failed write shows up on a later call, because the bytes are written after this returns;
// errors of the last buffers come out in Finish.
Status PartFile::Write(std::vector<char> buffer, size_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (write_err_) return *write_err_;
  }
  return queue_.Push(ctx_, Chunk{std::move(buffer), n});
}

void PartFile::WriteLoop() {
  for (;;) {
    std::optional<Chunk> chunk;
    {
      Result<Chunk> popped = queue_.Pop(base::Background());
      if (!popped.Ok()) return;  // closed and drained
      chunk = std::move(*popped);
    }
    bool failed;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // After a failure the loop keeps taking buffers without writing them, so a caller waiting
      // for room in the queue is not stuck and nothing lands behind a gap.
      failed = write_err_.has_value();
    }
    Status s = failed ? Status() : file_.Write(std::string_view(chunk->bytes.data(), chunk->n));
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!failed && !s.Ok()) write_err_ = s.Err();
      if (!failed && s.Ok()) written_ += static_cast<int64_t>(chunk->n);
      free_.push_back(std::move(chunk->bytes));
    }
    cv_.notify_all();
  }
}

void PartFile::StopWriter() {
  queue_.Close();
  if (writer_.joinable()) writer_.join();
}

void PartFile::Abandon() {
  StopWriter();
  if (file_.IsOpen()) (void)file_.Close();
}

Status PartFile::Finish() {
  StopWriter();
  std::optional<Error> write_err;
  {
    std::lock_guard<std::mutex> lock(mu_);
    write_err = write_err_;
  }
  if (write_err) {
    (void)file_.Close();
    return *write_err;
  }
  Status synced = file_.Sync();
  // Closed even when the flush failed; the flush error is the one returned then.
  Status closed = file_.Close();
  {
    std::lock_guard<std::mutex> lock(mu_);
    finished_ = true;
  }
  cv_.notify_all();
  if (!synced.Ok()) return synced;
  return closed;
}

Result<std::string> PartFile::Digest() {
  if (hasher_.joinable()) hasher_.join();
  std::lock_guard<std::mutex> lock(mu_);
  if (!digest_) return Error("part file: hashing did not finish");
  return *digest_;
}

void PartFile::HashLoop() {
  auto done = [this](Result<std::string> r) {
    std::lock_guard<std::mutex> lock(mu_);
    digest_ = std::move(r);
  };
  Result<os::File> in = os::File::Open(path_, os::File::kRead);
  if (!in.Ok()) return done(in.Err());
  base::Sha256 hash;
  std::vector<char> buf(kHashRead);
  int64_t hashed = 0;
  for (;;) {
    int64_t available;
    {
      std::unique_lock<std::mutex> lock(mu_);
      // With a start of 40 and 60 more bytes to come, the hasher passes at once for the first 40,
      // then waits until written_ exceeds 40. finished_ alone does not end the loop: the bytes up
      // to written_ are hashed first.
      cv_.wait(lock, [&] { return stop_ || finished_ || written_ > hashed; });
      if (stop_) return;
      available = written_ - hashed;
      if (available == 0 && finished_) break;
    }
    while (available > 0) {
      if (auto err = ctx_.Err()) return done(*err);
      Result<size_t> n = in->Read(buf.data(), std::min<int64_t>(available, buf.size()));
      if (!n.Ok()) return done(n.Err());
      if (*n == 0) return done(Error("part file: shorter than written"));
      hash.Update(buf.data(), *n);
      hashed += static_cast<int64_t>(*n);
      available -= static_cast<int64_t>(*n);
    }
  }
  done(hash.FinalHex());
}

}  // namespace murlo::download
