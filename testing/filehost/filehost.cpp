// The file host: one thread accepts, one thread serves each connection.
#include "testing/filehost/filehost.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/os/files.h"
#include "base/os/socket.h"

namespace testing_support {

namespace {

// What one path serves. A set `data` means the bytes are in memory; when it is null they are read
// from `file`. `size` is taken at registration, and ranges and Content-Length are worked out from
// it.
struct Content {
  std::shared_ptr<const std::string> data;  // in memory, or
  std::string file;                         // on disk
  int64_t size = 0;
};

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    // A Fault may set a status that is not listed, and the status line still gets a phrase.
    default: return "Status";
  }
}

using base::os::SocketHandle;

bool SendAll(SocketHandle fd, const char* data, size_t n) { return base::os::SendSocket(fd, data, n); }
bool SendAll(SocketHandle fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

std::string Lower(std::string s) {
  // std::tolower is undefined for negative values other than EOF, which a plain char can hold for
  // bytes above 127, hence the step through unsigned char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// "bytes=N-" or "bytes=N-M": the first byte and the last (or -1 for the end).
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& v) {
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = v.substr(6);
  // A leading dash is the suffix form ("bytes=-500", the last 500 bytes). It counts as no range,
  // so the whole file is sent.
  size_t dash = spec.find('-');
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  // std::stoll throws on text without a number and on overflow; either way the Range header is
  // treated as absent.
  try {
    int64_t first = std::stoll(spec.substr(0, dash));
    int64_t last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : -1;
    return std::make_pair(first, last);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

// State shared by the accepting thread, the connection threads and the callers of FileHost. `mu`
// guards everything from `stopping` down. `listener` and `port` are read without it, because they
// are set before the first thread starts. The lock is not held while sending or receiving, so a
// slow client does not block the others.
struct FileHost::Impl {
  SocketHandle listener = base::os::kInvalidSocket;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::map<std::string, Content> files;
  std::map<std::string, Fault> faults;
  std::vector<Seen> seen;
  std::set<SocketHandle> conns;
  // A finished thread stays here until the destructor joins it.
  std::vector<std::thread> workers;

  void Accept() {
    for (;;) {
      SocketHandle fd = base::os::AcceptSocket(listener);
      if (fd == base::os::kInvalidSocket) return;
      // One lock covers the check of `stopping` and the additions to `conns` and `workers`, so a
      // connection is either in the set the destructor shuts down or closed here.
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) {  // the connection that wakes this thread up, or one that came too late
        base::os::CloseSocket(fd);
        return;
      }
      conns.insert(fd);
      workers.emplace_back([this, fd] {
        Serve(fd);
        // Erasing and closing under one lock keeps the destructor from shutting down a handle that
        // is already closed and perhaps reused.
        std::lock_guard<std::mutex> guard(mu);
        conns.erase(fd);
        base::os::CloseSocket(fd);
      });
    }
  }

  // Waits up to `d`; false when the host stops first.
  bool Sleep(std::chrono::milliseconds d) {
    // The predicate catches a stop that came before the wait began and ignores spurious wakeups.
    // With a zero `d` this only tells whether the host is still running.
    std::unique_lock<std::mutex> lock(mu);
    return !stopped_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Holds the connection until the client closes it or the host stops (which shuts the
  // connection down); whatever the client sends meanwhile is dropped.
  void Stall(SocketHandle fd) {
    char scratch[4096];
    while (base::os::ReceiveSocket(fd, scratch, sizeof scratch) > 0) {
    }
  }

  // Sends bytes [from, from+n) of the content; false when the connection failed.
  bool SendBody(SocketHandle fd, const Content& c, int64_t from, int64_t n) {
    // Nothing is checked against the size here, so the caller must keep from+n within it.
    if (c.data) return SendAll(fd, c.data->data() + from, static_cast<size_t>(n));
    auto file = base::os::File::Open(c.file, base::os::File::kRead);
    if (!file.Ok()) return false;
    std::vector<char> buf(1 << 20);
    while (n > 0) {
      auto r = file->ReadAt(buf.data(), static_cast<size_t>(std::min<int64_t>(n, buf.size())), from);
      // Reading 0 bytes while n is positive means the file is now shorter than its recorded size;
      // the loop would not end without this test.
      if (!r.Ok() || *r == 0) return false;
      if (!SendAll(fd, buf.data(), *r)) return false;
      from += static_cast<int64_t>(*r);
      n -= static_cast<int64_t>(*r);
    }
    return true;
  }

  // Answers one request; false when the connection must close.
  bool Respond(SocketHandle fd, const Seen& req) {
    std::optional<Content> content;
    std::optional<Fault> fault;
    {
      // Content and fault are copied so that the lock can be dropped before sending, and because
      // Sleep takes the same lock. The copied shared pointer keeps the bytes alive if Serve
      // replaces the path meanwhile.
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req);
      if (auto it = files.find(req.path); it != files.end()) content = it->second;
      if (auto it = faults.find(req.path); it != faults.end()) {
        fault = it->second;
        // With times = 2 the first request leaves 1 and the second reaches 0 and erases the entry,
        // yet still uses the copy taken above. A count of -1 is not lowered.
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
      }
    }
    Fault f = fault.value_or(Fault{});
    if (f.hold_headers) {
      Stall(fd);
      return false;
    }

    // A fault's status wins over content that exists, and also replaces the 404 of a path that has
    // none.
    if (f.status != 0 || !content) {
      int status = f.status != 0 ? f.status : 404;
      std::string body = "status " + std::to_string(status) + "\n";
      std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
      if (!f.location.empty()) head += "Location: " + f.location + "\r\n";
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      return SendAll(fd, head + (req.method == "HEAD" ? "" : body));
    }

    int status = 200;
    int64_t first = 0, count = content->size;
    std::string range_header;
    auto range = req.headers.count("range") ? ParseRange(req.headers.at("range")) : std::nullopt;
    if (range && !f.ignore_range) {
      // An empty file has no first byte to give, so every range parsed for it ends here.
      if (range->first >= content->size) {
        return SendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                               std::to_string(content->size) + "\r\nContent-Length: 0\r\n\r\n");
      }
      // For a size of 1000, "bytes=200-" gives last 999 and count 800; "bytes=900-5000" is clamped
      // to 999 and gives count 100.
      int64_t last = range->second < 0 ? content->size - 1 : std::min(range->second, content->size - 1);
      status = 206;
      first = range->first;
      count = last - first + 1;
      range_header = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(content->size);
    }
    // Only the header text changes; the bytes sent and Content-Length still follow the real range.
    if (status == 206 && !f.content_range.empty()) range_header = f.content_range;

    // Without Content-Length the client can find the end of the body only by the connection
    // closing.
    bool close = f.no_length || (req.headers.count("connection") &&
                                 Lower(req.headers.at("connection")) == "close");
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    head += "Content-Type: application/octet-stream\r\n";
    if (!range_header.empty()) head += "Content-Range: " + range_header + "\r\n";
    if (!f.no_length) head += "Content-Length: " + std::to_string(count) + "\r\n";
    if (close) head += "Connection: close\r\n";
    head += "\r\n";
    if (!SendAll(fd, head)) return false;
    if (req.method == "HEAD") return !close;

    // The headers have already announced `count` bytes; lowering only `send` is what makes the
    // body fall short of them.
    int64_t send = count;
    if (f.cut_after >= 0) send = std::min(send, f.cut_after);
    if (f.stall_after >= 0) send = std::min(send, f.stall_after);
    if (f.chunk > 0) {
      // With send = 10 and chunk = 4 the pieces start at 0, 4 and 8 and hold 4, 4 and 2 bytes.
      for (int64_t at = 0; at < send; at += f.chunk) {
        if (!Sleep(f.chunk_delay)) return false;
        if (!SendBody(fd, *content, first + at, std::min(f.chunk, send - at))) return false;
      }
    } else if (!SendBody(fd, *content, first, send)) {
      return false;
    }
    // Tested before the cut, so when both limits are set the connection stalls first. A stall
    // point at or past the end of the body has no effect.
    if (f.stall_after >= 0 && f.stall_after < count) {
      Stall(fd);
      return false;
    }
    if (send < count) return false;  // cut: the connection closes mid-body
    return !close;
  }

  // Reads request heads one after another until the client leaves, a request line is malformed or
  // Respond returns false. Closing the handle is left to the thread's lambda in Accept.
  void Serve(SocketHandle fd) {
    std::string buf;
    char chunk[8192];
    for (;;) {
      size_t end;
      // The buffer is searched before receiving, since bytes left from the last read may already
      // hold the next request.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        int64_t n = base::os::ReceiveSocket(fd, chunk, sizeof chunk);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      Seen req;
      // A request without headers has no line break left in `head`; npos then makes the whole of
      // it the request line.
      size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      size_t sp1 = request_line.find(' ');
      size_t sp2 = request_line.find(' ', sp1 + 1);
      if (sp1 == std::string::npos || sp2 == std::string::npos) return;
      req.method = request_line.substr(0, sp1);
      // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the path is the 2 characters from 4.
      // It is the exact key into `files` and `faults`.
      req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        // The last header has no line break, as the search above cut it off.
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        req.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
      }
      if (!Respond(fd, req)) return;
    }
  }
};

FileHost::FileHost() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.listener = base::os::ListenLoopback(&d.port);
  if (d.listener == base::os::kInvalidSocket) base::Fatal("file host: cannot listen on 127.0.0.1");
  // Started last, since Accept uses the listener at once. The reference stays valid because the
  // destructor joins this thread before `impl_` is freed.
  d.acceptor = std::thread([&d] { d.Accept(); });
}

FileHost::~FileHost() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.stopping = true;
    // Shutting down ends the workers' blocked calls but leaves the handles open; each worker
    // closes its own.
    for (SocketHandle fd : d.conns) base::os::ShutdownSocket(fd);
  }
  d.stopped_cv.notify_all();
  // The accepting thread sees `stopping` once this connection reaches it.
  SocketHandle wake = base::os::ConnectLoopback(d.port);
  if (d.acceptor.joinable()) d.acceptor.join();
  if (wake != base::os::kInvalidSocket) base::os::CloseSocket(wake);
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // The acceptor has ended, so no worker can be added after this. They are joined without the
    // lock because each needs it to finish.
    workers.swap(d.workers);
  }
  for (auto& t : workers) t.join();
  base::os::CloseSocket(d.listener);
}

void FileHost::Serve(const std::string& path, std::string data) {
  Content c;
  // Taken before the move below, which leaves `data` unspecified.
  c.size = static_cast<int64_t>(data.size());
  c.data = std::make_shared<const std::string>(std::move(data));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[path] = std::move(c);
}

void FileHost::ServeFile(const std::string& path, const std::string& file_path) {
  Content c;
  c.file = file_path;
  // A missing file is reported here, at registration, and not at the first request.
  auto info = base::os::Stat(file_path);
  if (!info.Ok()) base::Fatal("file host: cannot open " + file_path);
  c.size = static_cast<int64_t>(info->Size);
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[path] = std::move(c);
}

void FileHost::SetFault(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Replaces an earlier fault whole, its remaining count included. A request already being
  // answered keeps its own copy.
  impl_->faults[path] = std::move(fault);
}

void FileHost::ClearFault(const std::string& path) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->faults.erase(path);
}

std::string FileHost::URL(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + path;
}

std::vector<FileHost::Seen> FileHost::Requests() const {
  // Respond records a request before answering it, so a client that has its answer will find the
  // request here.
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen;
}

size_t FileHost::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen.size();
}

}  // namespace testing_support
