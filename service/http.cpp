#include "service/http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Response notAvailable(unsigned status) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, "not available\n"};
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a query part; nothing when an escape is broken.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

base::Error sysError(std::string_view what, int err) {
  return {std::string(what) + ": " + std::strerror(err), err};
}

}  // namespace

std::string queryValue(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto k = unescape(pair.substr(0, eq));
    auto v = unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!k || !v) continue;
    if (*k == name) return *v;
  }
  return {};
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

base::Result<std::string> makeKey() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != ENOSYS) return sysError("getrandom", errno);
      // Kernels without the call still have the device.
      int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
      if (fd < 0) return sysError("open /dev/urandom", errno);
      while (got < sizeof bytes) {
        ssize_t r = ::read(fd, bytes + got, sizeof bytes - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
          int err = r < 0 ? errno : EIO;
          ::close(fd);
          return sysError("read /dev/urandom", err);
        }
        got += static_cast<size_t>(r);
      }
      ::close(fd);
      break;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += kHex[b >> 4];
    key += kHex[b & 15];
  }
  return key;
}

Server::Server(Handler page, Handler api, size_t maxBody)
    : page_(std::move(page)), api_(std::move(api)), maxBody_(maxBody) {}

int Server::connections() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(open_.size());
}

int Server::untrusted() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(untrusted_.size());
}

void Server::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return open_.empty(); });
}

Server::~Server() {
  stop();
}

base::Status Server::listen() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return sysError("listen tcp 127.0.0.1:0: socket", errno);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return sysError("listen tcp 127.0.0.1:0", err);
  }
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    int err = errno;
    ::close(fd);
    return sysError("listen tcp 127.0.0.1:0", err);
  }
  auto key = makeKey();
  if (!key) {
    ::close(fd);
    return key.error();
  }
  listenFd_ = fd;
  key_ = std::move(*key);
  addr_ = "127.0.0.1:" + std::to_string(ntohs(sa.sin_port));
  return std::nullopt;
}

void Server::serve() {
  acceptor_ = std::thread([this] { acceptLoop(); });
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
  {
    // Wakes an accept loop waiting for room.
    std::lock_guard lock(mu_);
    changed_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::unique_lock lock(mu_);
  for (const auto& [fd, standing] : open_) ::shutdown(fd, SHUT_RDWR);
  changed_.wait(lock, [this] { return open_.empty(); });
}

void Server::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      // A connection reset before it was taken: on to the next. Anything
      // else, above all running out of descriptors, is waited out for a
      // moment, so that the loop neither spins nor ends.
      if (errno != EINTR && errno != ECONNABORTED)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!admit(fd)) {
      ::close(fd);
      return;
    }
    try {
      if (failSpawns_ > 0) {
        --failSpawns_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      std::thread([this, fd] { serveConnection(fd); }).detach();
    } catch (...) {
      // No thread for it: that connection is closed, the others go on.
      connectionDone(fd);
    }
  }
}

bool Server::admit(int fd) {
  std::unique_lock lock(mu_);
  // A socket shut down ends its thread at once; still, a flood of new
  // connections must not outrun those endings, or threads would pile up.
  changed_.wait(lock, [this] { return stopping_ || closing_ < kMaxUntrusted; });
  if (stopping_) return false;
  if (untrusted_.size() >= kMaxUntrusted) {
    int oldest = untrusted_.front();
    untrusted_.pop_front();
    open_[oldest] = Standing::closing;
    ++closing_;
    ::shutdown(oldest, SHUT_RDWR);
  }
  open_.emplace(fd, Standing::untrusted);
  untrusted_.push_back(fd);
  return true;
}

bool Server::carriesKey(const Request& req) const {
  return req.host == addr_ &&
         (sameSecret(req.key, key_) || sameSecret(queryValue(req.query, "k"), key_));
}

void Server::trust(int fd) {
  std::lock_guard lock(mu_);
  auto it = open_.find(fd);
  if (it == open_.end() || it->second != Standing::untrusted) return;
  it->second = Standing::trusted;
  untrusted_.erase(std::find(untrusted_.begin(), untrusted_.end(), fd));
}

void Server::connectionDone(int fd) {
  std::lock_guard lock(mu_);
  auto it = open_.find(fd);
  if (it->second == Standing::untrusted) {
    untrusted_.erase(std::find(untrusted_.begin(), untrusted_.end(), fd));
  } else if (it->second == Standing::closing) {
    --closing_;
  }
  open_.erase(it);
  ::close(fd);
  changed_.notify_all();
}

namespace {

// A connected socket as Beast's blocking stream: the one descriptor, and no
// event loop of its own.
class SocketStream {
 public:
  explicit SocketStream(int fd) : fd_(fd) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers);
         ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      for (;;) {
        ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) return static_cast<size_t>(n);
        if (n == 0) {
          ec = net::error::eof;
          return 0;
        }
        if (errno != EINTR) {
          ec.assign(errno, boost::system::system_category());
          return 0;
        }
      }
    }
    return 0;
  }

  template <class Buffers>
  size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    ec = {};
    iovec iov[16];
    size_t count = 0;
    for (auto it = net::buffer_sequence_begin(buffers);
         it != net::buffer_sequence_end(buffers) && count < std::size(iov); ++it) {
      net::const_buffer b = *it;
      if (b.size() > 0) iov[count++] = {const_cast<void*>(b.data()), b.size()};
    }
    if (count == 0) return 0;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    for (;;) {
      ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) {
        ec.assign(errno, boost::system::system_category());
        return 0;
      }
    }
  }

  // Beast's stream concept asks for these too; the server uses the ones above.
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  int fd_;
};

// Writes one response; only the header for HEAD.
void send(SocketStream& sock, const Response& r, unsigned version, bool keepAlive, bool head,
          beast::error_code& ec) {
  http::response<http::string_body> res;
  res.version(version == 10 ? 10 : 11);
  res.result(r.status);
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.body() = r.body;
  res.keep_alive(keepAlive);
  res.prepare_payload();
  http::response_serializer<http::string_body> sr(res);
  if (head) {
    http::write_header(sock, sr, ec);
  } else {
    http::write(sock, sr, ec);
  }
}

// The answer to a request that is not served, after which the connection ends.
void refuse(SocketStream& sock, unsigned status, std::string body) {
  beast::error_code ec;
  send(sock, {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(body)}, 11, false,
       false, ec);
}

// A body is framed one way this server reads: by its Content-Length, or
// chunked as the last coding and only once. Anything else leaves the end of
// the body, and so the start of the next request, in doubt.
bool soundFraming(const http::request_parser<http::empty_body>& p) {
  const auto& h = p.get();
  if (h.count(http::field::transfer_encoding) == 0) return true;
  std::vector<std::string_view> codings;
  for (const auto& f : h) {
    if (f.name() != http::field::transfer_encoding) continue;
    std::string_view list(f.value().data(), f.value().size());
    while (!list.empty()) {
      size_t comma = list.find(',');
      std::string_view c = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      c.remove_prefix(std::min(c.find_first_not_of(" \t"), c.size()));
      c = c.substr(0, c.find_last_not_of(" \t") + 1);
      if (!c.empty()) codings.push_back(c);
    }
  }
  auto chunked = [](std::string_view c) {
    return beast::iequals(beast::string_view(c.data(), c.size()), "chunked");
  };
  return h.count(http::field::content_length) == 0 && !codings.empty() && chunked(codings.back()) &&
         std::count_if(codings.begin(), codings.end(), chunked) == 1 && p.chunked();
}

// Closing a socket with unread input resets the connection, and the client
// may then lose the answer just sent. So what the client still sends is read
// and dropped first, up to a bound and for a moment, as common servers do.
void lingerBeforeClose(int fd) {
  char sink[16384];
  size_t dropped = 0;
  while (dropped < (256 << 10)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    dropped += static_cast<size_t>(n);
  }
}

}  // namespace

void Server::serveConnection(int fd) {
  try {
    SocketStream sock(fd);
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
      http::request_parser<http::empty_body> hp;
      hp.header_limit(kMaxHeader);
      // The body's bound is applied when the handler reads it.
      hp.body_limit(std::numeric_limits<std::uint64_t>::max());
      http::read_header(sock, buffer, hp, ec);
      if (ec) {
        // A client that hung up needs no answer; a request too large or
        // malformed is told so, and the connection ends either way.
        if (ec == http::error::header_limit) {
          refuse(sock, 431, "request header fields too large\n");
        } else if (ec != http::error::end_of_stream && ec != net::error::eof &&
                   ec != http::error::partial_message && ec != net::error::connection_reset) {
          refuse(sock, 400, "bad request\n");
        }
        break;
      }
      if (!soundFraming(hp)) {
        refuse(sock, 400, "bad request\n");
        break;
      }
      const auto& h = hp.get();
      Request req;
      req.method = std::string(h.method_string());
      std::string_view target(h.target().data(), h.target().size());
      size_t q = target.find('?');
      req.path = std::string(target.substr(0, q));
      if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
      if (h.count(http::field::host) == 1) req.host = std::string(h[http::field::host]);
      if (auto it = h.find("X-QMD-Key"); it != h.end()) req.key = std::string(it->value());
      // Trusted before the handler runs: a handler may wait on the person
      // (a folder panel) for as long as they like.
      if (carriesKey(req)) trust(fd);
      const unsigned version = h.version();
      bool keepAlive = h.keep_alive();
      const bool head = h.method() == http::verb::head;
      const bool expectContinue = beast::iequals(h[http::field::expect], "100-continue");

      enum { unread, read, failed } body = hp.is_done() ? read : unread;
      std::optional<http::request_parser<http::string_body>> bp;
      req.readBody = [&]() -> std::optional<std::string> {
        if (body == read && !bp) return std::string();
        if (body != unread) return std::nullopt;
        body = failed;
        if (auto len = hp.content_length(); len && *len > maxBody_) return std::nullopt;
        if (expectContinue) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          net::write(sock, net::buffer(kContinue.data(), kContinue.size()), ec);
          if (ec) return std::nullopt;
        }
        bp.emplace(std::move(hp));
        bp->body_limit(maxBody_);
        http::read(sock, buffer, *bp, ec);
        if (ec) return std::nullopt;
        body = read;
        return std::move(bp->get().body());
      };

      Response res = req.path.starts_with("/api/") ? api_(req) : page_(req);
      // A body left unread or cut short leaves the stream at no request
      // boundary, so the connection ends after this answer.
      if (body != read) keepAlive = false;
      send(sock, res, version, keepAlive, head, ec);
      if (ec || !keepAlive) break;
    }
    ::shutdown(fd, SHUT_WR);
    lingerBeforeClose(fd);
  } catch (...) {
    // Nothing a request does may end the process.
  }
  connectionDone(fd);
}

}  // namespace service
