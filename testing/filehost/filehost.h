// A file host on 127.0.0.1 for tests and benchmarks of downloads: it serves files from memory
// or from disk over HTTP/1.1 with keep-alive and byte ranges ("Range: bytes=N-" and
// "bytes=N-M" answered with 206 and Content-Range), and can misbehave on purpose per path:
// another status, a Range request answered with the whole file, a wrong Content-Range, a
// body cut short or stalled, no Content-Length, headers held back. It records every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testing_support {

class FileHost {
 public:
  // How the host answers requests for one path instead of serving the file properly.
  struct Fault {
    int status = 0;                  // answer this status (and `location`) with a short body
    std::string location;            // the Location header of a redirect status
    bool ignore_range = false;       // answer 200 with the whole file even to a Range request
    std::string content_range;       // the Content-Range of a 206 answer, right or not
    int64_t cut_after = -1;          // close the connection after this many body bytes
    int64_t stall_after = -1;        // after this many body bytes, send nothing more until the
                                     // client goes away or the host stops
    bool no_length = false;          // no Content-Length: the body ends when the connection does
    bool hold_headers = false;       // send nothing, not even the headers, until the client
                                     // goes away or the host stops
    int times = -1;                  // requests the fault applies to; -1 for all
    int64_t chunk = 0;               // send the body in pieces of this many bytes,
    std::chrono::milliseconds chunk_delay{0};  // waiting this long before each piece
  };

  // A request as the host received it; header names in lower case.
  struct Seen {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;
  };

  // Starts listening on a free port of 127.0.0.1 (the program stops when it cannot).
  FileHost();
  // Stops listening, ends every connection and joins the threads.
  ~FileHost();
  FileHost(const FileHost&) = delete;
  FileHost& operator=(const FileHost&) = delete;

  // Serves `data` at `path` ("/dir/file").
  void Serve(const std::string& path, std::string data);
  // Serves the file at `file_path` at `path`, read from disk as it is sent.
  void ServeFile(const std::string& path, const std::string& file_path);
  void SetFault(const std::string& path, Fault fault);
  void ClearFault(const std::string& path);

  // "http://127.0.0.1:<port>" followed by `path`.
  std::string URL(const std::string& path = "") const;
  std::vector<Seen> Requests() const;
  size_t RequestCount() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace testing_support
