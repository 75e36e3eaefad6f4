#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "base/fd.h"

namespace base {

namespace {

std::mutex hookMu;
FaultHook faultHook;

int Fault(std::string_view step, const std::string& path) {
  FaultHook hook;
  {
    std::lock_guard<std::mutex> lock(hookMu);
    hook = faultHook;
  }
  // Called unlocked, so that a hook may itself write files.
  return hook ? hook(step, path) : 0;
}

int WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// Temporary files get a name no user file is likely to have, so that the
// clean-up never mistakes one for another: the prefix, 16 hex digits, the
// suffix.
constexpr std::string_view kTempPrefix = ".quillmend-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempDigits = 16;

std::string TempName() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  char digits[kTempDigits + 1];
  std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(gen()));
  std::string name(kTempPrefix);
  name.append(digits).append(kTempSuffix);
  return name;
}

// The folder part of a path as it is, without lexical clean-up: after a
// link ".." must be resolved by the system, not by us.
std::string FolderOf(const std::string& p) {
  size_t k = p.rfind('/');
  if (k == std::string::npos) return ".";
  if (k == 0) return "/";
  return p.substr(0, k);
}

void Fill(FileInfo& info, const struct stat& st) {
  info.size = st.st_size;
  info.mtimeSec = st.st_mtim.tv_sec;
  info.mtimeNsec = st.st_mtim.tv_nsec;
  info.dev = st.st_dev;
  info.ino = st.st_ino;
}

Error DanglingLink(std::string_view op, const std::string& path, const std::string& target) {
  return Error{std::string(op) + " " + path + ": the link's target " + target + " is missing",
               ENOLINK};
}

// What stands at a path that is no regular file, in words.
std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "a special file";
}

Error NotAFile(std::string_view op, const std::string& path, mode_t mode) {
  return Error{std::string(op) + " " + path + ": it is " + std::string(KindOf(mode)) +
                   ", not a regular file",
               S_ISDIR(mode) ? EISDIR : EINVAL};
}

// A failed open, in words: a socket, or a pipe no one reads, answers "no
// such device or address", which tells a person nothing.
Error OpenError(std::string_view op, const std::string& path, int e,
                std::string_view openOp = "open") {
  struct stat st;
  if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return NotAFile(op, path, st.st_mode);
  }
  return SysError(openOp, path, e);
}

// Flushes a folder's entries, so that a file just renamed or created in it
// is there after a power cut. Some file systems cannot flush a folder; the
// file itself is on disk by then, so that is not a failed write.
void SyncFolder(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

}  // namespace

Error SysError(std::string_view op, std::string_view path, int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z' &&
      !(reason.size() > 1 && reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  std::string msg;
  msg.append(op).append(" ").append(path).append(": ").append(reason);
  return Error{std::move(msg), err};
}

void SetFaultHookForTesting(FaultHook hook) {
  std::lock_guard<std::mutex> lock(hookMu);
  faultHook = std::move(hook);
}

Result<LinkEnd> ResolveLinks(const std::string& path) {
  // As many links in a row as the system itself follows.
  constexpr int kMaxLinks = 40;
  std::string p = path;
  for (int i = 0; i <= kMaxLinks; ++i) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return LinkEnd{p, i > 0};
      return SysError("stat", p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return LinkEnd{p, false};
    char buf[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n < 0) return SysError("readlink", p, errno);
    if (static_cast<size_t>(n) == sizeof buf) return SysError("readlink", p, ENAMETOOLONG);
    std::string target(buf, static_cast<size_t>(n));
    p = target.starts_with('/') ? target : FolderOf(p) + "/" + target;
  }
  return SysError("stat", path, ELOOP);
}

Result<std::string> ReadFileBounded(const std::string& path, size_t limit, FileInfo* info) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) {
    int e = errno;
    // A link to nothing is a file that is there but cannot be read, not a
    // missing one.
    if (e == ENOENT) {
      auto end = ResolveLinks(path);
      if (end.ok() && end->dangling) return DanglingLink("open", path, end->path);
    }
    return OpenError("read", path, e);
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (S_ISDIR(st.st_mode)) return SysError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return NotAFile("read", path, st.st_mode);
  if (info) {
    *info = FileInfo{};
    info->exists = info->isRegular = true;
    Fill(*info, st);
  }
  std::string out;
  size_t want = limit == SIZE_MAX ? limit : limit + 1;
  if (st.st_size > 0) out.reserve(std::min<size_t>(static_cast<size_t>(st.st_size), want));
  char buf[65536];
  while (out.size() < want) {
    size_t chunk = std::min(sizeof buf, want - out.size());
    ssize_t n = ::read(fd.get(), buf, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("read", path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status MakeDirs(const std::string& path) {
  std::string p = CleanPath(path);
  if (p.empty() || p == "/" || p == ".") return std::nullopt;
  struct stat st;
  if (::stat(p.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    return SysError("mkdir", p, ENOTDIR);
  }
  size_t slash = p.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeDirs(p.substr(0, slash))) return err;
  }
  if (::mkdir(p.c_str(), 0755) != 0) {
    int e = errno;
    if (e == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return std::nullopt;
    return SysError("mkdir", p, e);
  }
  return std::nullopt;
}

Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newMode,
                       const std::function<Status()>& beforeRename) {
  // Through a link to its target, so that the link stays; never through a
  // link to nothing, which would put a file where the user's one is missing.
  auto end = ResolveLinks(path);
  if (!end.ok()) return end.error();
  if (end->dangling) return DanglingLink("write", path, end->path);
  const std::string& target = end->path;
  std::string dir;
  if (target == path) {
    dir = DirName(path);
    if (auto err = MakeDirs(dir)) return err;
  } else {
    dir = FolderOf(target);
  }
  // A file the user made private stays so, whoever it belongs to. Nothing
  // but a regular file is replaced: a rename would put ours where a pipe or
  // socket of someone's was.
  struct stat old;
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && !S_ISREG(old.st_mode)) return NotAFile("write", path, old.st_mode);
  // Errors name the file being written: the temporary file's name means
  // nothing to a person.
  std::string tmp;
  int raw = -1;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    tmp = dir + "/" + TempName();
    if (int e = Fault("create", path)) return SysError("write", path, e);
    // A new file gets its mode less the umask, as any file made with open()
    // does; one that replaces another starts private and takes its mode.
    raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                 replacing ? 0600 : newMode);
    if (raw >= 0 || errno != EEXIST) break;
  }
  if (raw < 0) return SysError("write", path, errno);
  Fd fd(raw);
  Status err;
  if (int e = Fault("write", path)) {
    err = SysError("write", path, e);
  } else if (int e2 = WriteAll(fd.get(), bytes)) {
    err = SysError("write", path, e2);
  }
  if (!err && replacing) {
    // Only root may give a file away; a group of the user's own is kept
    // where it can be. Ownership first, as a change of owner clears bits.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) (void)::fchown(fd.get(), -1, old.st_gid);
    if (::fchmod(fd.get(), old.st_mode & 0777) != 0) err = SysError("write", path, errno);
  }
  if (!err) {
    int e = Fault("sync", path);
    if (e || ::fsync(fd.get()) != 0) err = SysError("write", path, e ? e : errno);
  }
  if (::close(fd.release()) != 0 && !err) err = SysError("write", path, errno);
  if (!err && beforeRename) err = beforeRename();
  if (!err) {
    int e = Fault("rename", path);
    if (e || ::rename(tmp.c_str(), target.c_str()) != 0) {
      err = SysError("write", path, e ? e : errno);
    }
  }
  if (err) {
    ::unlink(tmp.c_str());
    return err;
  }
  // The rename is only lasting once the folder's entries are.
  SyncFolder(dir);
  return std::nullopt;
}

bool IsAtomicTempName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempDigits + kTempSuffix.size() ||
      !name.starts_with(kTempPrefix) || !name.ends_with(kTempSuffix)) {
    return false;
  }
  std::string_view digits = name.substr(kTempPrefix.size(), kTempDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

int RemoveAtomicTemps(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return 0;
  // Whole seconds are fine enough for an hour, and do not overflow for far
  // dates.
  const int64_t staleBefore =
      std::chrono::duration_cast<std::chrono::seconds>(
          (std::chrono::system_clock::now() - kStaleTempAge).time_since_epoch())
          .count();
  int removed = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (!IsAtomicTempName(e->d_name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    // A second link is someone's file; a recent one (or one dated ahead, by
    // another computer's clock) may belong to a save still running.
    if (st.st_nlink != 1 || static_cast<int64_t>(st.st_mtim.tv_sec) >= staleBefore) continue;
    if (::unlinkat(::dirfd(d), e->d_name, 0) == 0) ++removed;
  }
  ::closedir(d);
  return removed;
}

Status AppendFile(const std::string& path, std::string_view bytes) {
  auto end = ResolveLinks(path);
  if (!end.ok()) return end.error();
  if (end->dangling) return DanglingLink("append", path, end->path);
  if (int e = Fault("append", path)) return SysError("append", path, e);
  // Never waits: a pipe of that name must not hold the caller for ever.
  const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  bool created = true;
  Fd fd(::open(end->path.c_str(), flags | O_CREAT | O_EXCL, 0644));
  if (fd.get() < 0 && errno == EEXIST) {
    created = false;
    fd = Fd(::open(end->path.c_str(), flags));
  }
  if (fd.get() < 0) return OpenError("append", path, errno, "append");
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SysError("append", path, errno);
  if (!S_ISREG(st.st_mode)) return NotAFile("append", path, st.st_mode);
  if (int e = WriteAll(fd.get(), bytes)) return SysError("append", path, e);
  if (::fsync(fd.get()) != 0) return SysError("append", path, errno);
  if (::close(fd.release()) != 0) return SysError("append", path, errno);
  if (created) SyncFolder(FolderOf(end->path));
  return std::nullopt;
}

Status WriteFilePlain(const std::string& path, std::string_view bytes) {
  if (int e = Fault("write", path)) return SysError("open", path, e);
  Fd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) return SysError("open", path, errno);
  if (int e = WriteAll(fd.get(), bytes)) return SysError("write", path, e);
  if (::close(fd.release()) != 0) return SysError("close", path, errno);
  return std::nullopt;
}

Result<FileInfo> Stat(const std::string& path) {
  struct stat st;
  FileInfo info;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return SysError("stat", path, errno);
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return info;
    info.dangling = true;
  } else {
    info.exists = true;
    info.isDir = S_ISDIR(st.st_mode);
    info.isRegular = S_ISREG(st.st_mode);
  }
  Fill(info, st);
  return info;
}

std::string SizeText(size_t bytes) {
  if (bytes % (1 << 20) != 0) return std::to_string(bytes) + " bytes";
  return std::to_string(bytes >> 20) + " MiB";
}

uint64_t HashMix(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  return h ^ (h >> 31);
}

namespace {

// Bytes are taken in blocks of this size, in memory and from a file alike,
// so that both give the same digest.
constexpr size_t kDigestBlock = 1 << 16;

uint64_t DigestBlock(uint64_t h, std::string_view block) {
  return HashMix(h, std::hash<std::string_view>{}(block) ^ block.size());
}

}  // namespace

Result<TextFile> ReadTextFile(const std::string& path, size_t bound, SizeMeasure measure) {
  // A file of nothing but CR LF counts half its size.
  const size_t most = measure == SizeMeasure::crlfAsOne ? 2 * bound : bound;
  TextFile out;
  auto bytes = ReadFileBounded(path, most, &out.info);
  if (!bytes.ok()) return bytes.error();
  size_t size = bytes->size();
  if (measure == SizeMeasure::crlfAsOne && size <= most) {
    for (size_t at = 0; (at = bytes->find("\r\n", at)) != std::string::npos; at += 2) --size;
  }
  if (bytes->size() > most || size > bound) {
    return Error{"read " + path + ": file is larger than " + SizeText(bound), EFBIG};
  }
  out.digest = Digest(*bytes);
  std::string store;
  TextReading reading = ReadText(*bytes, store);
  out.whole = reading.whole;
  out.flaw = reading.flaw;
  if (reading.text.data() == store.data()) {
    out.text = std::move(store);
  } else {
    // A view of the bytes: UTF-8, less its byte-order mark.
    size_t from = static_cast<size_t>(reading.text.data() - bytes->data());
    size_t n = reading.text.size();
    out.text = std::move(*bytes);
    out.text.erase(0, from);
    out.text.resize(n);
  }
  return out;
}

uint64_t Digest(std::string_view bytes) {
  uint64_t h = 0;
  do {
    h = DigestBlock(h, bytes.substr(0, kDigestBlock));
    bytes.remove_prefix(std::min(bytes.size(), kDigestBlock));
  } while (!bytes.empty());
  return h;
}

Result<uint64_t> DigestFile(const std::string& path, FileInfo& info) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return OpenError("read", path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return SysError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return NotAFile("read", path, st.st_mode);
  info = FileInfo{};
  info.exists = info.isRegular = true;
  Fill(info, st);
  std::string block(kDigestBlock, '\0');
  uint64_t h = 0;
  bool any = false;
  while (true) {
    size_t got = 0;
    while (got < block.size()) {
      ssize_t n = ::read(fd.get(), block.data() + got, block.size() - got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return SysError("read", path, errno);
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == 0 && any) break;
    h = DigestBlock(h, std::string_view(block.data(), got));
    any = true;
    if (got < block.size()) break;
  }
  return h;
}

Status RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return SysError("remove", path, errno);
  return std::nullopt;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t k = p.find('/', i);
    if (k == std::string_view::npos) k = p.size();
    std::string_view part = p.substr(i, k - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = k + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t j = 0; j < parts.size(); ++j) {
    if (j > 0) out += '/';
    out.append(parts[j]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += '/';
  s.append(b);
  return CleanPath(s);
}

std::string DirName(std::string_view p) {
  size_t k = p.rfind('/');
  if (k == std::string_view::npos) return ".";
  if (k == 0) return "/";
  return CleanPath(p.substr(0, k));
}

std::string BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t k = p.rfind('/');
  if (k != std::string_view::npos && p.size() > 1) p.remove_prefix(k + 1);
  return std::string(p);
}

namespace {
bool MatchStar(std::string_view pat, std::string_view name) {
  // Only "*" is special; it never matches "/" since names hold none.
  size_t star = pat.find('*');
  if (star == std::string_view::npos) return pat == name;
  std::string_view head = pat.substr(0, star);
  if (name.substr(0, head.size()) != head) return false;
  std::string_view rest = pat.substr(star + 1);
  for (size_t k = head.size(); k <= name.size(); ++k) {
    if (MatchStar(rest, name.substr(k))) return true;
  }
  return false;
}
}  // namespace

std::vector<std::string> GlobOneLevel(const std::string& dir, std::string_view pattern) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (MatchStar(pattern, name)) out.push_back(JoinPath(dir, name));
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace base
