#include "desktop/sim/opener.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/files.h"
#include "base/unicode.h"

extern char** environ;

namespace desktop::sim {

namespace {

constexpr char kPageName[] = "settings-window.html";

using base::Fd;

bool onPath(const char* prog) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  for (auto dir : base::Split(path, ":")) {
    if (dir.empty()) continue;
    std::string full = std::string(dir) + "/" + prog;
    if (::access(full.c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Text for an attribute value in double quotes.
std::string htmlEscaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '"') {
      out += "&quot;";
    } else if (c == '<') {
      out += "&lt;";
    } else {
      out += c;
    }
  }
  return out;
}

// A page that sends the browser on to the address at once.
std::string pageText(std::string_view address) {
  const std::string a = htmlEscaped(address);
  std::string page = "<!DOCTYPE html>\n<meta charset=\"utf-8\">\n";
  page += "<meta name=\"referrer\" content=\"no-referrer\">\n";
  page += "<meta http-equiv=\"refresh\" content=\"0; url=" + a + "\">\n";
  page += "<title>Quillmend</title>\n";
  page += "<a id=\"go\" href=\"" + a + "\">Open the settings window</a>\n";
  page += "<script>location.replace(document.getElementById(\"go\").href)</script>\n";
  return page;
}

std::string quoted(std::string_view path) {
  return "\"" + std::string(path) + "\"";
}

// Why another user could change what lies in the folder open as fd;
// nothing when no one can.
std::optional<std::string> notPrivate(int fd, const std::string& path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return base::SysError("stat", path, errno).message;
  if (!S_ISDIR(st.st_mode)) return quoted(path) + " is not a folder";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return quoted(path) + " belongs to another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
    return quoted(path) + " can be changed by other users";
  }
  return std::nullopt;
}

struct Place {
  Fd fd;
  std::string path;  // with no link in it
};

// The place open, when it and every folder on its way from "/" serve. Each
// step is opened from the one before without following a link, so what was
// judged is what is kept open.
base::Result<Place> openPlace(const std::string& given) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(given.c_str(), nullptr), &std::free);
  if (!real) return base::SysError("open", given, errno);
  Place place{Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), "/"};
  if (!place.fd) return base::SysError("open", "/", errno);
  if (auto why = notPrivate(place.fd.get(), "/")) return base::Error{*why};
  std::string at;
  for (auto part : base::Split(real.get(), "/")) {
    if (part.empty()) continue;
    at.append("/").append(part);
    Fd next(::openat(place.fd.get(), std::string(part).c_str(),
                     O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return base::SysError("open", at, errno);
    if (auto why = notPrivate(next.get(), at)) return base::Error{*why};
    place.fd = std::move(next);
  }
  if (!at.empty()) place.path = at;
  return place;
}

// A name no other folder in the place is likely to have.
std::string folderName() {
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    // Only its being new matters, which mkdirat tells.
    auto t = std::chrono::steady_clock::now().time_since_epoch().count() ^ ::getpid();
    for (unsigned char& b : bytes) b = static_cast<unsigned char>(t >>= 7);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "quillmend-";
  for (unsigned char b : bytes) name.append({kHex[b >> 4], kHex[b & 15]});
  return name;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void runOpener(std::string_view what, std::chrono::milliseconds verdict,
               std::function<void()> failed) {
  if (!onPath("xdg-open")) {
    failed();
    return;
  }
  std::string arg(what);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Its complaints ("no method available") would land on the terminal's
  // screen, where the address is printed already; and it must never read
  // what the person types.
  posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  const auto started = std::chrono::steady_clock::now();
  int rc = posix_spawnp(&pid, "xdg-open", &files, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (rc != 0) {
    failed();
    return;
  }
  std::thread([pid, started, verdict, failed = std::move(failed)] {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    bool soon = std::chrono::steady_clock::now() - started < verdict;
    if (got == pid && soon && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failed();
  }).detach();
}

std::vector<std::string> pagePlaces() {
  std::vector<std::string> places;
  const char* const given[] = {std::getenv("XDG_RUNTIME_DIR"), std::getenv("TMPDIR"), "/tmp"};
  for (const char* place : given) {
    if (!place || place[0] != '/') continue;
    if (std::find(places.begin(), places.end(), place) == places.end()) places.emplace_back(place);
  }
  return places;
}

// Everything under mu. The helper's reaper holds the state as long as the
// helper runs, so it may outlive the page's owner.
struct ForwardingPage::State : std::enable_shared_from_this<State> {
  std::vector<std::string> places;
  mutable std::mutex mu;
  Place place;
  Fd folder;
  std::string name, path;  // the folder's name in the place, and the page's path
  pid_t helper = 0;
  Fd helperEnd;  // the writing end of the pipe the helper waits on

  // The folder is still where it was made, not removed or moved away.
  bool folderInPlace() const {
    struct stat inPlace, open;
    return ::fstat(folder.get(), &open) == 0 && open.st_nlink > 0 &&
           ::fstatat(place.fd.get(), name.c_str(), &inPlace, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(inPlace, open);
  }

  base::Status makeFolder() {
    std::string why;
    for (const auto& given : places) {
      auto err = makeFolderIn(given);
      if (!err) return std::nullopt;
      why += (why.empty() ? "" : "; ") + err->message;
    }
    if (places.empty()) why = "none was given";
    return base::Error{"no place could hold its page: " + why};
  }

  base::Status makeFolderIn(const std::string& given) {
    auto p = openPlace(given);
    if (!p) return p.error();
    std::string n;
    for (int tries = 0;; ++tries) {
      n = folderName();
      if (::mkdirat(p->fd.get(), n.c_str(), 0700) == 0) break;
      if (errno != EEXIST || tries == 100) return base::SysError("mkdir", p->path + "/" + n, errno);
    }
    const std::string at = (p->path == "/" ? "" : p->path) + "/" + n;
    // Exactly 0700, whatever the umask.
    Fd f(::openat(p->fd.get(), n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!f || ::fchmod(f.get(), 0700) != 0) {
      int err = errno;
      ::unlinkat(p->fd.get(), n.c_str(), AT_REMOVEDIR);
      return base::SysError("open", at, err);
    }
    place = std::move(*p);
    folder = std::move(f);
    name = std::move(n);
    path = at + "/" + kPageName;
    return std::nullopt;
  }

  // Removes the page and the folder, and lets the helper go.
  void retire() {
    if (folder) {
      ::unlinkat(folder.get(), kPageName, 0);
      if (folderInPlace()) ::unlinkat(place.fd.get(), name.c_str(), AT_REMOVEDIR);
    }
    folder.reset();
    place = Place{};
    name.clear();
    path.clear();
    helper = 0;  // its reaper then starts no other
    helperEnd.reset();
  }

  base::Status writePage(std::string_view address) {
    // Whatever has the page's name is taken away, never written through.
    if (::unlinkat(folder.get(), kPageName, 0) != 0 && errno != ENOENT && errno != EISDIR) {
      return base::SysError("remove", path, errno);
    }
    Fd f(::openat(folder.get(), kPageName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600));
    if (!f) return base::SysError("create", path, errno);
    std::string text = pageText(address);
    std::string_view rest = text;
    int err = ::fchmod(f.get(), 0600) == 0 ? 0 : errno;
    while (!err && !rest.empty()) {
      ssize_t n = ::write(f.get(), rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n > 0) rest.remove_prefix(static_cast<size_t>(n));
    }
    if (!err) return std::nullopt;
    ::unlinkat(folder.get(), kPageName, 0);
    return base::SysError("write", path, err);
  }

  // Starts the helper for the folder: it waits for the end of a pipe whose
  // writing end only this process holds, which the system closes however the
  // process ends, then removes the page and the folder through descriptors
  // of its own. Nothing when it cannot start: the program's orderly end
  // still removes them.
  void startHelper() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    const int placeFd = place.fd.get(), folderFd = folder.get();
    const char* folderAt = name.c_str();
    const long maxFd = ::sysconf(_SC_OPEN_MAX);
    pid_t pid = ::fork();
    if (pid == 0) {
      // A copy of one thread of a process with many: system calls only.
      ::prctl(PR_SET_NAME, "quillmend-page");
      // A session of its own, out of the program's process group, so that
      // ending the group (a shell's kill %1, a supervisor) leaves it to
      // remove the page; the pipe still tells it of the program's end.
      ::setsid();
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) ::sigaction(sig, &ignore, nullptr);
      // It holds nothing of the program's but what it needs, in known places
      // (moved above them first, so that none is overwritten): no terminal,
      // socket or pipe, not the data folder's lock (which would outlive a
      // killed program), and above all not the pipe's writing end.
      int in = ::fcntl(ends[0], F_DUPFD, 16), pl = ::fcntl(placeFd, F_DUPFD, 16),
          fo = ::fcntl(folderFd, F_DUPFD, 16);
      if (in < 0 || pl < 0 || fo < 0) ::_exit(1);
      ::dup2(in, 0);
      ::dup2(pl, 3);
      ::dup2(fo, 4);
      ::close(1);
      ::close(2);
      if (::close_range(5, ~0U, 0) != 0) {
        for (long fd = 5; fd < maxFd; ++fd) ::close(static_cast<int>(fd));
      }
      char c;
      for (;;) {
        ssize_t n = ::read(0, &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      ::unlinkat(4, kPageName, 0);
      ::unlinkat(3, folderAt, AT_REMOVEDIR);
      ::_exit(0);
    }
    ::close(ends[0]);
    if (pid < 0) {
      ::close(ends[1]);
      return;
    }
    helper = pid;
    helperEnd = Fd(ends[1]);
    try {
      std::thread([self = shared_from_this(), pid] { self->reap(pid); }).detach();
    } catch (...) {
      // Not reaped: it stays until the program ends, and still does its work.
    }
  }

  // Waits for the helper's end; one that ended while its folder is in use
  // is replaced, so that the folder is still removed whenever the program
  // ends.
  void reap(pid_t pid) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu);
    if (helper != pid) return;
    helper = 0;
    helperEnd.reset();
    if (folder) startHelper();
  }
};

ForwardingPage::ForwardingPage(std::vector<std::string> places)
    : state_(std::make_shared<State>()) {
  state_->places = std::move(places);
}

ForwardingPage::~ForwardingPage() {
  remove();
}

base::Result<std::string> ForwardingPage::write(std::string_view address) {
  State& s = *state_;
  std::lock_guard lock(s.mu);
  // Removed meanwhile (a clean-up of temporary files, a person tidying up):
  // made again, in the first place that serves now.
  if (s.folder && !s.folderInPlace()) s.retire();
  if (!s.folder) {
    if (auto err = s.makeFolder()) return *err;
  }
  if (!s.helper) s.startHelper();
  if (auto err = s.writePage(address)) return *err;
  return s.path;
}

void ForwardingPage::remove() {
  std::lock_guard lock(state_->mu);
  state_->retire();
}

pid_t ForwardingPage::helper() const {
  std::lock_guard lock(state_->mu);
  return state_->helper;
}

}  // namespace desktop::sim
