// The file host over POSIX sockets: one thread accepts, one thread serves each connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <set>
#include <thread>

#include "testing/filehost/filehost.h"

#include "base/error.h"

namespace testing_support {

namespace {

// The source of one path's bytes: memory when `data` is set, otherwise the file named by `file`.
// `size` is measured once, when the path is registered, and each answer relies on it.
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
    // Covers the other statuses a Fault can ask for.
    default: return "Status";
  }
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into an error; otherwise SIGPIPE would by default end the
// whole test program.
bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    data += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}
bool SendAll(int fd, const std::string& s) { return SendAll(fd, s.data(), s.size()); }

std::string Lower(std::string s) {
  // Passing a negative char to std::tolower is undefined, so bytes above 127 go through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return "";
  // For "  abc " a is 2 and the last kept index is 4, which gives a length of 3.
  return s.substr(a, s.find_last_not_of(" \t") + 1 - a);
}

// "bytes=N-" or "bytes=N-M": the first byte and the last (or -1 for the end).
std::optional<std::pair<int64_t, int64_t>> ParseRange(const std::string& v) {
  if (v.rfind("bytes=", 0) != 0) return std::nullopt;
  std::string spec = v.substr(6);
  size_t dash = spec.find('-');
  // "bytes=-N", which asks for the last N bytes, has its dash at 0 and is treated like a missing
  // header: the answer is the whole file.
  if (dash == std::string::npos || dash == 0) return std::nullopt;
  try {
    int64_t first = std::stoll(spec.substr(0, dash));
    // Nothing after the dash, as in "bytes=100-", gives -1, which Respond turns into the last byte
    // of the file.
    int64_t last = dash + 1 < spec.size() ? std::stoll(spec.substr(dash + 1)) : -1;
    return std::make_pair(first, last);
  } catch (...) {
    // Reached when std::stoll finds no digits or the number does not fit.
    return std::nullopt;
  }
}

}  // namespace

// Everything the threads share. `mu` protects the members from `stopping` down, while `listener`
// and `port` are set by the constructor before the accepting thread exists. No thread keeps `mu`
// while it sends or receives, so connections do not wait for each other's clients.
struct FileHost::Impl {
  int listener = -1;
  int port = 0;
  std::thread acceptor;

  mutable std::mutex mu;
  std::condition_variable stopped_cv;
  bool stopping = false;
  std::map<std::string, Content> files;
  std::map<std::string, Fault> faults;
  std::vector<Seen> seen;
  // Descriptors that are still open and owned by a worker; the destructor shuts down exactly
  // these.
  std::set<int> conns;
  std::vector<std::thread> workers;

  void Accept() {
    for (;;) {
      // SOCK_CLOEXEC keeps the connection out of programs the test starts; a copy held there would
      // keep it open after the host closes its own.
      int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        // A signal only interrupts the call, so accepting goes on. Other errors end the thread,
        // including the one caused when the destructor shuts the listener down.
        if (errno == EINTR) continue;
        return;
      }
      // Held until the worker is stored, so the destructor's shutdown loop either finds this
      // connection in `conns` or has already set `stopping`.
      std::lock_guard<std::mutex> lock(mu);
      if (stopping) {
        ::close(fd);
        return;
      }
      conns.insert(fd);
      workers.emplace_back([this, fd] {
        Serve(fd);
        // Removing and closing form one step under the lock. Otherwise the destructor could shut
        // down a descriptor number that the system has already given to something else.
        std::lock_guard<std::mutex> guard(mu);
        conns.erase(fd);
        ::close(fd);
      });
    }
  }

  // Waits up to `d`; false when the host stops first.
  bool Sleep(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is also tested before waiting, so a stop that came earlier is not missed, and
    // a zero delay returns at once.
    return !stopped_cv.wait_for(lock, d, [this] { return stopping; });
  }

  // Holds the connection until the client closes it or the host stops.
  void Stall(int fd) {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (stopping) return;
      }
      // The 20 ms timeout bounds how long a stop goes unnoticed when the client is silent.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char c;
        // A result of 0 means the client closed its side, a negative one that the connection
        // failed. MSG_PEEK looks without taking the byte out.
        if (::recv(fd, &c, 1, MSG_PEEK) <= 0) return;
      }
    }
  }

  // Sends bytes [from, from+n) of the content; false when the connection failed.
  bool SendBody(int fd, const Content& c, int64_t from, int64_t n) {
    if (c.data) return SendAll(fd, c.data->data() + from, static_cast<size_t>(n));
    // Each call opens its own descriptor, so connections that serve the same file do not affect
    // each other.
    int file = ::open(c.file.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return false;
    std::vector<char> buf(1 << 20);
    bool ok = true;
    while (n > 0 && ok) {
      // Reads at most 1 MiB at an explicit offset; a body of 2.5 MiB takes three rounds if each
      // read is full.
      ssize_t r = ::pread(file, buf.data(), std::min<int64_t>(n, buf.size()), from);
      // A result of 0 means the file ended before its recorded size. The connection then closes,
      // as the promised length cannot be met.
      if (r <= 0) {
        ok = false;
        break;
      }
      ok = SendAll(fd, buf.data(), static_cast<size_t>(r));
      from += r;
      n -= r;
    }
    ::close(file);
    return ok;
  }

  // Answers one request; false when the connection must close.
  bool Respond(int fd, const Seen& req) {
    std::optional<Content> content;
    std::optional<Fault> fault;
    {
      // Both entries are copied under the lock and used after it is released, because sending can
      // block and Sleep locks `mu` itself. Replacing the path during a send does no harm: the copy
      // shares ownership of the old bytes.
      std::lock_guard<std::mutex> lock(mu);
      seen.push_back(req);
      if (auto it = files.find(req.path); it != files.end()) content = it->second;
      if (auto it = faults.find(req.path); it != faults.end()) {
        fault = it->second;
        // The copy above comes first, so the request that uses up the count still gets the fault.
        // With times = 1 one request sees it and the next is served normally.
        if (it->second.times > 0 && --it->second.times == 0) faults.erase(it);
      }
    }
    Fault f = fault.value_or(Fault{});
    if (f.header_delay.count() > 0 && !Sleep(f.header_delay)) return false;

    if (f.status != 0 || !content) {
      int status = f.status != 0 ? f.status : 404;
      std::string body = "status " + std::to_string(status) + "\n";
      std::string head = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
      if (!f.location.empty()) head += "Location: " + f.location + "\r\n";
      head += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      // The body has a Content-Length, so the connection stays usable for the next request. A HEAD
      // answer states the same length but leaves the body out.
      return SendAll(fd, head + (req.method == "HEAD" ? "" : body));
    }

    int status = 200;
    int64_t first = 0, count = content->size;
    std::string range_header;
    auto range = req.headers.count("range") ? ParseRange(req.headers.at("range")) : std::nullopt;
    if (range && !f.ignore_range) {
      // For a file of 500 bytes "bytes=500-" already lies past the end, since the last byte is
      // 499.
      if (range->first >= content->size) {
        return SendAll(fd, "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" +
                               std::to_string(content->size) + "\r\nContent-Length: 0\r\n\r\n");
      }
      // With 500 bytes, "bytes=100-" gives last 499 and count 400, and "bytes=100-149" gives count
      // 50 and "bytes 100-149/500".
      int64_t last = range->second < 0 ? content->size - 1 : std::min(range->second, content->size - 1);
      status = 206;
      first = range->first;
      count = last - first + 1;
      range_header = "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                     std::to_string(content->size);
    }
    if (status == 206 && !f.content_range.empty()) range_header = f.content_range;

    // A body of unstated length is ended by closing, so `no_length` forces a close whatever the
    // client asked for.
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

    // Content-Length has already promised `count`. With count = 100 and cut_after = 30, 30 bytes
    // go out and the return below closes the connection 70 bytes short.
    int64_t send = count;
    if (f.cut_after >= 0) send = std::min(send, f.cut_after);
    if (f.stall_after >= 0) send = std::min(send, f.stall_after);
    if (f.chunk > 0) {
      // Each piece waits first, so the delay also comes before the first byte. With send = 25 and
      // chunk = 10 the pieces are 10, 10 and 5 bytes.
      for (int64_t at = 0; at < send; at += f.chunk) {
        if (!Sleep(f.chunk_delay)) return false;
        if (!SendBody(fd, *content, first + at, std::min(f.chunk, send - at))) return false;
      }
    } else if (!SendBody(fd, *content, first, send)) {
      return false;
    }
    // Comes before the cut test, which would otherwise close the connection at once instead of
    // holding it open.
    if (f.stall_after >= 0 && f.stall_after < count) {
      Stall(fd);
      return false;
    }
    if (send < count) return false;  // cut: the connection closes mid-body
    return !close;
  }

  // Runs on the connection's own thread and answers its requests in order. Returning ends the
  // connection: the lambda in Accept closes the descriptor.
  void Serve(int fd) {
    std::string buf;
    char chunk[8192];
    for (;;) {
      size_t end;
      // One recv can bring part of a head or several requests, so the buffer is searched first and
      // what follows the blank line is kept for the next round.
      while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<size_t>(n));
      }
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      Seen req;
      size_t line_end = head.find("\r\n");
      std::string request_line = head.substr(0, line_end);
      size_t sp1 = request_line.find(' ');
      size_t sp2 = request_line.find(' ', sp1 + 1);
      // Without any space sp1 is npos and sp1 + 1 wraps to 0, so the second search is still well
      // defined and also fails.
      if (sp1 == std::string::npos || sp2 == std::string::npos) return;
      req.method = request_line.substr(0, sp1);
      req.path = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
      // A request line alone leaves no line break in `head`, and the header loop is then skipped.
      size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
      while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string line = head.substr(pos, e - pos);
        pos = e + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        // Lower-case keys let Respond look up "range" and "connection" however the client wrote
        // them. The last of several equal headers wins.
        req.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
      }
      if (!Respond(fd, req)) return;
    }
  }
};

FileHost::FileHost() : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port in `addr` stays 0, which lets the system pick a free one; getsockname then reads back
  // its number for URL. The loopback address is reachable only from this machine.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (d.listener < 0 || ::bind(d.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(d.listener, 64) != 0 ||
      ::getsockname(d.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    base::Fatal("file host: cannot listen on 127.0.0.1");
  }
  d.port = ntohs(addr.sin_port);
  // Needs the listener ready, so it comes last. `d` lives on the heap until the destructor has
  // joined the thread.
  d.acceptor = std::thread([&d] { d.Accept(); });
}

FileHost::~FileHost() {
  Impl& d = *impl_;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Set before the shutdowns, so a connection accepted from now on is refused in Accept.
    d.stopping = true;
    for (int fd : d.conns) ::shutdown(fd, SHUT_RDWR);
  }
  d.stopped_cv.notify_all();
  // On Linux this makes a blocked accept4 return with an error. Closing is left until the threads
  // are joined, as the number could be reused while accept4 still used it.
  if (d.listener >= 0) ::shutdown(d.listener, SHUT_RDWR);
  if (d.acceptor.joinable()) d.acceptor.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    // Complete, because the acceptor was joined above. The joins below run without `mu`, which
    // each worker takes as it ends.
    workers.swap(d.workers);
  }
  for (auto& t : workers) t.join();
  if (d.listener >= 0) ::close(d.listener);
}

void FileHost::Serve(const std::string& path, std::string data) {
  Content c;
  // Read before std::move takes the string's contents.
  c.size = static_cast<int64_t>(data.size());
  c.data = std::make_shared<const std::string>(std::move(data));
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[path] = std::move(c);
}

void FileHost::ServeFile(const std::string& path, const std::string& file_path) {
  Content c;
  c.file = file_path;
  int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // The offset of the end is the size. It is not measured again, so the file should not shrink
    // while it is served.
    c.size = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
  } else {
    base::Fatal("file host: cannot open " + file_path);
  }
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->files[path] = std::move(c);
}

void FileHost::SetFault(const std::string& path, Fault fault) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Overwrites any fault already set for the path and applies from the next request looked up.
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
  std::lock_guard<std::mutex> lock(impl_->mu);
  // Returns a copy, as workers may go on adding entries once the lock is released.
  return impl_->seen;
}

size_t FileHost::RequestCount() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->seen.size();
}

}  // namespace testing_support
