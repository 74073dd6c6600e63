// The writing side of one transfer: the part file is written on a thread of its own and, on
// another, read back and hashed as it grows, so that receiving, writing and hashing a file of
// many gigabytes overlap instead of following one another. The digest is still that of the
// bytes in the file, from its first byte (a resumed part included), not of the bytes received.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/os/files.h"
#include "base/sync.h"

namespace murlo::download {

class PartFile {
 public:
  // The size of one buffer of received bytes.
  static constexpr size_t kChunk = 256 << 10;

  // `file` is the part file at `path`, opened for writing at its end, which is `start` bytes
  // from its beginning. Hashing reads it from its first byte and ends when `ctx` does.
  PartFile(const base::Context& ctx, base::os::File file, std::string path, int64_t start);
  // Stops both threads; whatever was queued and not yet written is lost.
  ~PartFile();
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  // A buffer of kChunk bytes to receive into.
  std::vector<char> Buffer();
  // Queues the first `n` bytes of `buffer` to be appended. Fails with the first write error
  // once there has been one, or with the context's error while waiting for room.
  base::Status Write(std::vector<char> buffer, size_t n);
  // Appends what is queued and closes the file without flushing it: the way out that keeps
  // the part for a later resume.
  void Abandon();
  // Appends what is queued, flushes the file to stable storage and closes it; the first
  // write, flush or close error.
  base::Status Finish();
  // After Finish: the SHA-256 of the whole file as lower-case hexadecimal, once hashing has
  // caught up; a read error, or the context's error when it ended first.
  base::Result<std::string> Digest();

 private:
  struct Chunk {
    std::vector<char> bytes;
    size_t n = 0;
  };

  void WriteLoop();
  void HashLoop();
  // Closes the queue and joins the writer; afterwards the file belongs to the caller again.
  void StopWriter();

  const base::Context ctx_;
  base::os::File file_;
  const std::string path_;

  base::BoundedQueue<Chunk> queue_{16};
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::vector<char>> free_;  // buffers to reuse
  std::optional<base::Error> write_err_;
  int64_t written_ = 0;   // bytes in the file so far
  bool finished_ = false;  // nothing more will be written
  bool stop_ = false;      // the hasher must give up
  std::optional<base::Result<std::string>> digest_;

  std::thread writer_;
  std::thread hasher_;
};

}  // namespace murlo::download
