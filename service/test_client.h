// A small blocking HTTP/1.1 client over a loopback socket, for the tests and
// the benchmark: it sends exactly the bytes it is given and reads one
// response at a time. Also what the process holds, to see what a server
// costs.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace service::testing {

struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

class Client {
 public:
  // addr is "127.0.0.1:port". The socket is made at once; it is connected
  // at once too unless the caller connects it later.
  explicit Client(std::string_view addr, bool connectNow = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = static_cast<uint16_t>(std::atoi(addr.substr(addr.find(':') + 1).data()));
    if (connectNow) connect();
  }
  bool connect() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(port_);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) close();
    int one = 1;
    // A server that never answers fails the test rather than hanging it.
    timeval patience{10, 0};
    if (fd_ >= 0) {
      ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    return fd_ >= 0;
  }
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // No more bytes from this side; the server still answers.
  void endWrite() { ::shutdown(fd_, SHUT_WR); }

  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One response; nothing when the server closed the connection first.
  // A HEAD response has no body whatever its Content-Length says.
  std::optional<Reply> read(bool head = false) {
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return std::nullopt;
    }
    Reply r;
    std::string_view head_(buf_.data(), end);
    size_t eol = head_.find("\r\n");
    std::string_view status = head_.substr(0, eol);
    if (status.size() < 12) return std::nullopt;
    r.status = std::atoi(std::string(status.substr(9, 3)).c_str());
    while (eol != std::string_view::npos) {
      head_.remove_prefix(eol + 2);
      eol = head_.find("\r\n");
      std::string_view line = head_.substr(0, eol);
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string name(line.substr(0, colon));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      r.headers[name] = std::string(value);
    }
    buf_.erase(0, end + 4);
    size_t len = head ? 0 : static_cast<size_t>(std::atoll(r.header("content-length").c_str()));
    while (buf_.size() < len) {
      if (!fill()) return std::nullopt;
    }
    r.body = buf_.substr(0, len);
    buf_.erase(0, len);
    return r;
  }

  // The server closed the connection: no more bytes will come.
  bool closedByPeer() {
    if (!buf_.empty()) return false;
    return !fill();
  }

  std::optional<Reply> request(std::string_view method, std::string_view target,
                               const std::vector<std::pair<std::string, std::string>>& headers,
                               std::string_view body = {}) {
    std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
    for (const auto& [n, v] : headers) req += n + ": " + v + "\r\n";
    if (!body.empty() || method == "POST")
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    req += "\r\n";
    req += body;
    if (!send(req)) return std::nullopt;
    return read(method == "HEAD");
  }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::string buf_;
};

// The process's threads, open descriptors and resident size now.
struct Footprint {
  int threads = 0;
  int fds = 0;
  size_t residentBytes = 0;
};

inline Footprint footprint() {
  auto entries = [](const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
      while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
      ::closedir(d);
    }
    return n;
  };
  Footprint f;
  f.threads = entries("/proc/self/task");
  f.fds = entries("/proc/self/fd") - 1;  // less the listing's own
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    unsigned long size = 0, resident = 0;
    if (std::fscanf(statm, "%lu %lu", &size, &resident) == 2)
      f.residentBytes = resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::fclose(statm);
  }
  return f;
}

}  // namespace service::testing
