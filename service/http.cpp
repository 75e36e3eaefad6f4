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
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <limits>
#include <list>
#include <new>
#include <sstream>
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

namespace {

using tcp = net::ip::tcp;
using HeaderParser = http::request_parser<http::empty_body>;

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

// A body is framed one way this server reads: by its Content-Length, or
// chunked as the last coding and only once. Anything else leaves the end of
// the body, and so the start of the next request, in doubt.
bool soundFraming(const HeaderParser& p) {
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
constexpr size_t kMaxDrop = 256 << 10;
constexpr std::chrono::milliseconds kLingerQuiet{500};

void lingerBeforeClose(int fd) {
  char sink[16384];
  size_t dropped = 0;
  while (dropped < kMaxDrop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(kLingerQuiet.count())) <= 0) return;
    ssize_t n = ::recv(fd, sink, sizeof sink, 0);
    if (n <= 0) return;
    dropped += static_cast<size_t>(n);
  }
}

// The response as Beast writes it.
http::response<http::string_body> message(const Response& r, unsigned version, bool keepAlive) {
  http::response<http::string_body> res;
  res.version(version == 10 ? 10 : 11);
  res.result(r.status);
  for (const auto& [name, value] : r.headers) res.set(name, value);
  res.body() = r.body;
  res.keep_alive(keepAlive);
  res.prepare_payload();
  return res;
}

// Writes one response; only the header for HEAD.
void send(SocketStream& sock, const Response& r, unsigned version, bool keepAlive, bool head,
          beast::error_code& ec) {
  auto res = message(r, version, keepAlive);
  http::response_serializer<http::string_body> sr(res);
  if (head) {
    http::write_header(sock, sr, ec);
  } else {
    http::write(sock, sr, ec);
  }
}

// The same as one block of text, for the event loop's short answers.
std::string render(const Response& r, unsigned version, bool keepAlive, bool head) {
  auto res = message(r, version, keepAlive);
  std::ostringstream out;
  if (head) {
    out << res.base();
  } else {
    out << res;
  }
  return std::move(out).str();
}

const Response kBadRequest{400, {{"Content-Type", "text/plain; charset=utf-8"}}, "bad request\n"};
const Response kTooLarge{
    431, {{"Content-Type", "text/plain; charset=utf-8"}}, "request header fields too large\n"};

// What a failed header read is answered, if anything: a client that hung up
// needs no answer.
std::optional<Response> answerToFailedHeader(const beast::error_code& ec) {
  if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return kTooLarge;
  if (ec == http::error::end_of_stream || ec == net::error::eof ||
      ec == http::error::partial_message || ec == net::error::connection_reset ||
      ec == net::error::operation_aborted) {
    return std::nullopt;
  }
  return kBadRequest;
}

Request requestOf(const HeaderParser& p) {
  const auto& h = p.get();
  Request req;
  req.method = std::string(h.method_string());
  std::string_view target(h.target().data(), h.target().size());
  size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  if (h.count(http::field::host) == 1) req.host = std::string(h[http::field::host]);
  if (auto it = h.find("X-QMD-Key"); it != h.end()) req.key = std::string(it->value());
  return req;
}

// Beast's parsers cannot be moved, so each lives on the heap and the
// pointer moves with the connection.
std::unique_ptr<HeaderParser> newParser() {
  auto p = std::make_unique<HeaderParser>();
  p->header_limit(Server::kMaxHeader);
  // The body's bound is applied when the handler reads it.
  p->body_limit(std::numeric_limits<std::uint64_t>::max());
  return p;
}

}  // namespace

struct Server::Loop {
  struct Session;

  explicit Loop(Server& s) : server(s) {}

  void accept();
  void admit(tcp::socket sock);
  // Serves a trusted connection on its own thread, from its first request.
  // It needs the server only, so the loop may end before it does.
  static void serveTrusted(Server& server, int fd, beast::flat_buffer buffer,
                           std::unique_ptr<HeaderParser> hp);

  Server& server;
  net::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  net::steady_timer backoff{ioc};
  std::list<std::shared_ptr<Session>> untrusted;  // oldest first
  char sink[16384];                               // what lingering connections still send
};

// A connection not yet trusted. Lives on the loop's thread only.
struct Server::Loop::Session : std::enable_shared_from_this<Session> {
  Session(Loop& l, tcp::socket s) : loop(l), sock(std::move(s)), linger(l.ioc) {}

  void readHeader() {
    parser = newParser();
    http::async_read_header(
        sock, buffer, *parser,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
  }

  void onHeader(beast::error_code ec) {
    if (closed) return;
    if (ec) {
      if (auto answer = answerToFailedHeader(ec)) {
        write(render(*answer, 11, false, false), false);
      } else {
        close();
      }
      return;
    }
    if (!soundFraming(*parser)) {
      write(render(kBadRequest, 11, false, false), false);
      return;
    }
    const auto& h = parser->get();
    if (!loop.server.carriesKey(requestOf(*parser))) {
      // A body left unread leaves the stream at no request boundary.
      bool keepAlive = h.keep_alive() && parser->is_done();
      write(render(notAvailable(403), h.version(), keepAlive, h.method() == http::verb::head),
            keepAlive);
      return;
    }
    trust();
  }

  void write(std::string text, bool keepAlive) {
    out = std::move(text);
    net::async_write(sock, net::buffer(out),
                     [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                       if (self->closed) return;
                       if (ec) {
                         self->close();
                       } else if (keepAlive) {
                         self->readHeader();
                       } else {
                         beast::error_code ignored;
                         self->sock.shutdown(tcp::socket::shutdown_send, ignored);
                         self->drain();
                       }
                     });
  }

  // The last answer is written: what the client still sends is dropped
  // before the socket is closed, as lingerBeforeClose does on a thread.
  void drain() {
    linger.expires_after(kLingerQuiet);
    linger.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->close();
    });
    sock.async_read_some(net::buffer(loop.sink),
                         [self = shared_from_this()](beast::error_code ec, size_t n) {
                           if (self->closed) return;
                           self->dropped += n;
                           if (ec || self->dropped >= kMaxDrop) {
                             self->close();
                           } else {
                             self->drain();
                           }
                         });
  }

  // Off the loop's list, its timer stopped; its socket is closed or given away.
  void unlist() {
    loop.untrusted.erase(place);
    closed = true;
    linger.cancel();
  }

  void close() {
    if (closed) return;
    auto keep = shared_from_this();  // the list may hold the last reference
    unlist();
    beast::error_code ignored;
    sock.close(ignored);
    loop.server.countUntrusted(-1);
  }

  // The request carries the key: the connection leaves the loop, with what
  // has been read of it, for a thread of its own.
  void trust() {
    auto keep = shared_from_this();
    unlist();
    beast::error_code ec;
    int fd = sock.release(ec);
    if (ec) {
      loop.server.countUntrusted(-1);
      return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    Server& server = loop.server;
    {
      std::lock_guard lock(server.mu_);
      server.trusted_.insert(fd);
      --server.untrusted_;
    }
    try {
      if (server.failSpawns_ > 0) {
        --server.failSpawns_;
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      std::thread([&server, fd, b = std::move(buffer), p = std::move(parser)]() mutable {
        serveTrusted(server, fd, std::move(b), std::move(p));
      }).detach();
    } catch (...) {
      // No thread for it: that connection is closed, the others go on.
      server.trustedDone(fd);
    }
  }

  Loop& loop;
  tcp::socket sock;
  net::steady_timer linger;
  beast::flat_buffer buffer;
  std::unique_ptr<HeaderParser> parser;
  std::string out;
  size_t dropped = 0;
  bool closed = false;
  std::list<std::shared_ptr<Session>>::iterator place;
};

void Server::Loop::accept() {
  acceptor.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
    if (server.stopping_ || ec == net::error::operation_aborted) return;
    // Asio's own accept leaves close-on-exec off, and a program the process
    // starts meanwhile (the desktop's opener) would inherit the connection
    // and keep it open past the end of the process.
    int fd =
        ec ? -1
           : ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    const int err = ec ? ec.value() : fd < 0 ? errno : 0;
    if (fd >= 0) {
      bool owned = false;  // by the socket, which closes it
      try {
        tcp::socket sock(ioc);
        beast::error_code assigned;
        sock.assign(tcp::v4(), fd, assigned);
        owned = !assigned;
        if (owned) admit(std::move(sock));
      } catch (...) {
        // Above all running out of memory: that connection is closed, and
        // accepting goes on.
      }
      if (!owned) ::close(fd);
      accept();
    } else if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
      // Out of descriptors or memory: waited out for a moment, so that the
      // loop neither spins nor ends.
      backoff.expires_after(std::chrono::milliseconds(20));
      backoff.async_wait([this](beast::error_code ec) {
        if (!ec && !server.stopping_) accept();
      });
    } else {
      // The client went before it was taken, or nothing was waiting after all.
      accept();
    }
  });
}

void Server::Loop::admit(tcp::socket sock) {
  beast::error_code ignored;
  sock.set_option(tcp::no_delay(true), ignored);
  if (untrusted.size() >= kMaxUntrusted) untrusted.front()->close();
  auto session = std::make_shared<Session>(*this, std::move(sock));
  untrusted.push_back(session);
  session->place = std::prev(untrusted.end());
  server.countUntrusted(+1);
  try {
    if (server.failAdmits_ > 0) {
      --server.failAdmits_;
      throw std::bad_alloc();
    }
    session->readHeader();
  } catch (...) {
    session->close();
    throw;
  }
}

void Server::Loop::serveTrusted(Server& server, int fd, beast::flat_buffer buffer,
                                std::unique_ptr<HeaderParser> hp) {
  try {
    SocketStream sock(fd);
    beast::error_code ec;
    for (bool firstRequest = true;; firstRequest = false) {
      if (!firstRequest) {
        hp = newParser();
        http::read_header(sock, buffer, *hp, ec);
        if (ec) {
          if (auto answer = answerToFailedHeader(ec)) send(sock, *answer, 11, false, false, ec);
          break;
        }
      }
      if (!soundFraming(*hp)) {
        send(sock, kBadRequest, 11, false, false, ec);
        break;
      }
      const auto& h = hp->get();
      Request req = requestOf(*hp);
      const unsigned version = h.version();
      bool keepAlive = h.keep_alive();
      const bool head = h.method() == http::verb::head;
      const bool expectContinue = beast::iequals(h[http::field::expect], "100-continue");

      enum { unread, read, failed, pastHeaderBound } body = hp->is_done() ? read : unread;
      std::optional<http::request_parser<http::string_body>> bp;
      req.readBody = [&]() -> std::optional<std::string> {
        if (body == read && !bp) return std::string();
        if (body != unread) return std::nullopt;
        body = failed;
        if (auto len = hp->content_length(); len && *len > server.maxBody_) return std::nullopt;
        if (expectContinue) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          net::write(sock, net::buffer(kContinue.data(), kContinue.size()), ec);
          if (ec) return std::nullopt;
        }
        bp.emplace(std::move(*hp));
        bp->body_limit(server.maxBody_);
        // Beast bounds neither a chunk's line (its extensions) nor the
        // trailer, and keeps what it has of either in the buffer; so the
        // buffer is bounded as a header block is. The parser takes the
        // chunks' data out as it comes, so only such a line, or what came
        // with the header, is ever held.
        buffer.max_size(std::max(Server::kMaxHeader, buffer.size()));
        http::read(sock, buffer, *bp, ec);
        if (ec == http::error::buffer_overflow) body = pastHeaderBound;
        if (ec) return std::nullopt;
        body = read;
        return std::move(bp->get().body());
      };

      // Later requests on a trusted connection are held to the key too.
      Response res = !server.carriesKey(req)         ? notAvailable(403)
                     : req.path.starts_with("/api/") ? server.api_(req)
                                                     : server.page_(req);
      if (body == pastHeaderBound) res = kTooLarge;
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
  server.trustedDone(fd);
}

Server::Server(Handler page, Handler api, size_t maxBody)
    : page_(std::move(page)), api_(std::move(api)), maxBody_(maxBody) {}

Server::~Server() {
  stop();
}

int Server::connections() const {
  std::lock_guard lock(mu_);
  return untrusted_ + static_cast<int>(trusted_.size());
}

int Server::untrusted() const {
  std::lock_guard lock(mu_);
  return untrusted_;
}

void Server::waitIdle() {
  std::unique_lock lock(mu_);
  changed_.wait(lock, [this] { return untrusted_ == 0 && trusted_.empty(); });
}

void Server::countUntrusted(int change) {
  std::lock_guard lock(mu_);
  untrusted_ += change;
  changed_.notify_all();
}

void Server::trustedDone(int fd) {
  std::lock_guard lock(mu_);
  trusted_.erase(fd);
  ::close(fd);
  changed_.notify_all();
}

bool Server::carriesKey(const Request& req) const {
  return req.host == addr_ &&
         (sameSecret(req.key, key_) || sameSecret(queryValue(req.query, "k"), key_));
}

base::Status Server::listen() {
  // Non-blocking, so that taking a connection whose client has gone never
  // stops the event loop.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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

base::Status Server::serve() {
  std::optional<int> failed;  // the error number
  try {
    loop_ = std::make_unique<Loop>(*this);
    loop_->acceptor.assign(tcp::v4(), listenFd_);
    listenFd_ = -1;  // the acceptor's now
    loop_->accept();
    if (failLoops_ > 0) {
      --failLoops_;
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    loopThread_ = std::thread([this] {
      // Nothing a client does may end the loop.
      for (;;) {
        try {
          loop_->ioc.run();
          return;
        } catch (...) {
        }
      }
    });
  } catch (const boost::system::system_error& e) {
    failed = e.code().value();
  } catch (const std::system_error& e) {
    failed = e.code().value();
  } catch (const std::bad_alloc&) {
    failed = ENOMEM;
  }
  if (!failed) return std::nullopt;
  // Nothing is left to take connections that nobody would answer.
  loop_.reset();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  return sysError("serve tcp " + addr_, *failed);
}

void Server::stop() {
  if (stopping_.exchange(true)) return;
  if (loopThread_.joinable()) {
    net::post(loop_->ioc, [this] {
      beast::error_code ignored;
      loop_->acceptor.close(ignored);
      loop_->backoff.cancel();
      while (!loop_->untrusted.empty()) loop_->untrusted.front()->close();
    });
    loopThread_.join();
  }
  loop_.reset();
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  std::unique_lock lock(mu_);
  for (int fd : trusted_) ::shutdown(fd, SHUT_RDWR);
  changed_.wait(lock, [this] { return trusted_.empty(); });
}

}  // namespace service
