#include "desktop/sim/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "base/files.h"

namespace desktop::sim {

namespace {

using base::Fd;

// A start waits this long between looks at a copy just starting or ending.
constexpr auto kLookAgain = std::chrono::milliseconds(50);
// How long a connected start has to send its byte.
constexpr int kByteWithinMs = 1000;

struct flock wholeFile(short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  return fl;
}

// The abstract socket of the copy holding the lock file: the file's
// identity, so every start that opens that file finds it.
struct Address {
  sockaddr_un addr{};
  socklen_t size = 0;
};

Address addressOf(const struct stat& lockFile) {
  const std::string name = "quillmend-" + std::to_string(static_cast<uint64_t>(lockFile.st_dev)) +
                           "-" + std::to_string(static_cast<uint64_t>(lockFile.st_ino));
  Address a;
  a.addr.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace, which leaves no file.
  std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
  a.size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return a;
}

// Whether the other end of a connected socket is of this user.
bool ofThisUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

// Nothing when it cannot listen (the name taken): the copy still runs, and
// a later start still ends, but without the reopen.
Fd listenAt(const Address& a) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.size) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    return Fd();
  }
  return fd;
}

// Sends the running copy the reopen: one byte, once the listener proved to
// be of this user. A listener that has not accepted yet still takes it.
bool handOver(const Address& a) {
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.size) != 0) {
    return false;
  }
  if (!ofThisUser(fd.get())) return false;
  return ::send(fd.get(), "r", 1, MSG_NOSIGNAL) == 1;
}

// Waits up to kByteWithinMs for the start's byte; false when `wake` fired.
bool readByte(int conn, int wake, bool& got) {
  pollfd fds[2] = {{conn, POLLIN, 0}, {wake, POLLIN, 0}};
  int n;
  do {
    n = ::poll(fds, 2, kByteWithinMs);
  } while (n < 0 && errno == EINTR);
  if (n > 0 && fds[1].revents) return false;
  char c;
  got = n > 0 && ::read(conn, &c, 1) == 1;
  return true;
}

void serveUntilWoken(int listener, int wake, const std::function<void()>& reopen) {
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents || (fds[0].revents & (POLLERR | POLLNVAL))) return;
    Fd conn(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!conn) {
      // Out of descriptors or memory: the start waits in the queue; no spin.
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) ::poll(nullptr, 0, 20);
      continue;
    }
    // Anyone may connect to an abstract name; only this user's starts count.
    if (!ofThisUser(conn.get())) continue;
    bool got = false;
    if (!readByte(conn.get(), wake, got)) return;
    if (got) reopen();
  }
}

// The lock file opened, its identity in `st`. Whatever stands in its place
// that is not a regular file (a named pipe, a socket, a folder, a link) is
// refused at once, never waited on; that error alone carries no code.
base::Result<Fd> openLock(const std::string& path, int flags, struct stat& st) {
  Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0600));
  const base::Error notAFile{"\"" + path + "\" is not a file"};
  if (!fd) {
    const int err = errno;
    if (err != ENOENT && ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return notAFile;
    return base::SysError("open", path, err);
  }
  if (::fstat(fd.get(), &st) != 0) return base::SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return notAFile;
  return fd;
}

}  // namespace

Instance::~Instance() {
  if (!server_.joinable()) return;
  const uint64_t one = 1;
  while (::write(wake_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
  server_.join();
}

void Instance::serve(std::function<void()> reopen) {
  if (!listener_ || server_.joinable()) return;
  wake_ = Fd(::eventfd(0, EFD_CLOEXEC));
  if (!wake_) return;
  try {
    server_ =
        std::thread([listener = listener_.get(), wake = wake_.get(), reopen = std::move(reopen)] {
          serveUntilWoken(listener, wake, reopen);
        });
  } catch (...) {
    // No thread: later starts still end, without the reopen.
  }
}

base::Result<std::optional<Instance>> claim(const std::string& folder,
                                            std::chrono::milliseconds patience) {
  const std::string path = base::JoinPath(folder, kLockName);
  struct stat st;
  auto opened = openLock(path, O_RDWR | O_CREAT, st);
  if (!opened) return opened.error();
  Fd lock = std::move(*opened);
  const Address address = addressOf(st);

  const auto until = std::chrono::steady_clock::now() + patience;
  for (;;) {
    struct flock fl = wholeFile(F_WRLCK);
    if (::fcntl(lock.get(), F_OFD_SETLK, &fl) == 0) {
      Instance held;
      held.listener_ = listenAt(address);
      held.lock_ = std::move(lock);
      return std::optional<Instance>(std::move(held));
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return base::SysError("lock", path, errno);
    }
    if (handOver(address) || std::chrono::steady_clock::now() >= until) {
      return std::optional<Instance>();
    }
    std::this_thread::sleep_for(kLookAgain);
  }
}

base::Result<bool> heldByAnother(const std::string& folder) {
  struct stat st;
  auto lock = openLock(base::JoinPath(folder, kLockName), O_RDONLY, st);
  if (!lock) {
    if (lock.error().code == 0) return lock.error();
    return !lock.error().NotExist();
  }
  struct flock fl = wholeFile(F_WRLCK);
  if (::fcntl(lock->get(), F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace desktop::sim
