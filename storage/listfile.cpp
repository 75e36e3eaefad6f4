#include "storage/listfile.h"

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "base/files.h"
#include "base/text.h"

namespace storage {

namespace {

// Why no reading keeps the file whole, and how to let the app change it.
std::string flawText(base::TextFlaw flaw) {
  constexpr std::string_view kUnsure = ", so some of its characters cannot be known for sure. ";
  switch (flaw) {
    case base::TextFlaw::guessed:
    case base::TextFlaw::mixed:
    case base::TextFlaw::undefinedByte:
      return "it is not saved as UTF-8, so its characters cannot be known for sure. Save it as "
             "UTF-8 in a text editor to let the app change it.";
    case base::TextFlaw::brokenUtf16:
      return "it is UTF-16 with a broken end or a lone surrogate" + std::string(kUnsure) +
             "Save it again in UTF-8 to change it here.";
    case base::TextFlaw::nul:
    case base::TextFlaw::none:
      break;
  }
  return "it holds NUL bytes, so it may not be text at all" + std::string(kUnsure) +
         "Save it again in UTF-8 to change it here.";
}

}  // namespace

std::string reasonOnly(const std::string& path, std::string reason) {
  std::string named = path + ": ";
  if (size_t at = reason.find(named); at != std::string::npos) reason.erase(0, at + named.size());
  return reason;
}

base::Error unusableList(const std::string& path, const base::Error& err) {
  return err.kind == base::ErrorKind::sentence ? err : unreadList(path, err);
}

base::Error unreadList(const std::string& path, const base::Error& err) {
  return base::Sentence("The list file \"" + path +
                            "\" could not be read, so it is left as it is until it can be: " +
                            reasonOnly(path, err.message) + ".",
                        err.code);
}

int64_t fileStamp(const std::string& path) {
  struct stat st;
  uint64_t h = 0;
  if (::stat(path.c_str(), &st) != 0) {
    // A link to nothing has a stamp of its own, so that its target's
    // coming back shows.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    h = 1;
  }
  // The number of names too: a second hard link may make it another list's.
  for (uint64_t v :
       {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
        static_cast<uint64_t>(st.st_nlink), static_cast<uint64_t>(st.st_size),
        static_cast<uint64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_mtim.tv_nsec)}) {
    h = base::HashMix(h, v);
  }
  // 0 stands for "nothing there".
  return h == 0 ? 1 : static_cast<int64_t>(h);
}

ListFiles::ListFiles(std::function<std::vector<std::string>()> lists) : lists_(std::move(lists)) {}

base::Error ListFiles::busy(const std::string& path) {
  return base::Sentence("Another program is changing \"" + path +
                        "\" right now, so nothing was saved. Please try again in a moment.");
}

base::Status ListFiles::shared(const std::string& path) const {
  struct stat at;
  if (::stat(path.c_str(), &at) != 0) return std::nullopt;
  for (const auto& other : lists_()) {
    struct stat st;
    if (other == path || ::stat(other.c_str(), &st) != 0) continue;
    if (st.st_dev == at.st_dev && st.st_ino == at.st_ino) {
      return base::Sentence("The list file \"" + path + "\" leads to the same file as \"" + other +
                            "\", so it is not used and nothing is saved into it: give each list a "
                            "file of its own.");
    }
  }
  return std::nullopt;
}

base::Result<ListText> ListFiles::read(const std::string& path, size_t bound,
                                       base::SizeMeasure measure) {
  if (auto err = shared(path)) return *err;
  auto file = base::ReadTextFile(path, bound, measure);
  Seen& seen = seen_[path];
  if (!file.ok()) {
    if (file.error().NotExist()) {
      seen.known = Known{};
    } else {
      seen.known.reset();
    }
    return file.error();
  }
  seen.known = Known{file->info, file->digest};
  ListText out{std::move(file->text), std::nullopt};
  if (!file->whole) {
    out.keep =
        base::Sentence("The list file \"" + path +
                           "\" is used as well as it can be read, but nothing is saved into it: " +
                           flawText(file->flaw),
                       EILSEQ);
  }
  return out;
}

void ListFiles::observe(const std::string& path, int64_t stamp) {
  auto [at, fresh] = seen_.try_emplace(path);
  if (fresh || at->second.stamp != stamp) {
    at->second.stamp = stamp;
    at->second.since = std::chrono::steady_clock::now();
  }
}

bool ListFiles::still(const std::string& path) {
  auto at = seen_.find(path);
  // Compared this way round: a file of our own was seen "since ever".
  return at != seen_.end() && at->second.since <= std::chrono::steady_clock::now() - settleTime_;
}

bool ListFiles::missingForAMoment(const std::string& path) {
  auto at = seen_.find(path);
  if (at == seen_.end()) return false;
  const Seen& seen = at->second;
  return seen.stamp == 0 && seen.known && seen.known->info.exists &&
         seen.since > std::chrono::steady_clock::now() - goneTime();
}

base::Status ListFiles::settle(std::initializer_list<std::string> paths) {
  using namespace std::chrono;
  // A file written without a pause must not hold a save for ever.
  const auto giveUp = steady_clock::now() + goneTime();
  // Looks often enough that a change is noticed soon after it lands.
  const auto step = std::max<steady_clock::duration>(settleTime_ / 10, milliseconds(1));
  bool waited = false;
  while (true) {
    // Stillness is what we have watched ourselves: a file's date may come
    // from another computer's clock.
    std::vector<const std::string*> there;
    // A file that was there and is missing now may be on its way back (an
    // editor or a sync client replacing it): until it has stayed away as
    // long as a busy file is waited for, it is not taken as gone.
    std::optional<steady_clock::time_point> backBy;
    for (const auto& path : paths) {
      int64_t stamp = fileStamp(path);
      observe(path, stamp);
      if (stamp) {
        there.push_back(&path);
      } else if (missingForAMoment(path)) {
        auto by = seen_[path].since + goneTime();
        backBy = backBy ? std::max(*backBy, by) : by;
      }
    }
    auto now = steady_clock::now();
    auto stillAt = now - settleTime_;
    const std::string* moving = nullptr;
    for (const std::string* path : there) {
      if (auto since = seen_[*path].since; since > stillAt) {
        stillAt = since;
        moving = path;
      }
    }
    auto left = stillAt + settleTime_ - now;
    if (backBy) left = std::max(left, *backBy - now);
    if (left <= steady_clock::duration::zero()) return std::nullopt;
    if (moving && now >= giveUp) {
      ++settleCounts_.gaveUp;
      return busy(*moving);
    }
    if (!waited) ++settleCounts_.waited;
    waited = true;
    auto wait = std::min(left, step);
    if (moving) wait = std::min(wait, giveUp - now);
    std::this_thread::sleep_for(wait);
  }
}

base::Status ListFiles::unchanged(const std::string& path, Expect expect) {
  const base::Error changed{"\"" + path + "\" changed while it was being saved", 0,
                            base::ErrorKind::changed};
  if (expect == Expect::anything) return std::nullopt;
  base::FileInfo info;
  auto digest = base::DigestFile(path, info);
  if (!digest.ok() && !digest.error().NotExist()) return digest.error();
  const bool exists = digest.ok();
  if (expect == Expect::nothing) return exists ? base::Status(changed) : std::nullopt;
  auto at = seen_.find(path);
  if (at == seen_.end() || !at->second.known) return changed;
  const Known& k = *at->second.known;
  if (exists != k.info.exists) return changed;
  if (!exists) return std::nullopt;
  // The digest catches an edit in place that kept size and date.
  if (info.dev != k.info.dev || info.ino != k.info.ino || info.size != k.info.size ||
      info.mtimeSec != k.info.mtimeSec || info.mtimeNsec != k.info.mtimeNsec ||
      *digest != k.digest) {
    return changed;
  }
  return std::nullopt;
}

void ListFiles::noteWritten(const std::string& path, std::string_view bytes) {
  auto info = base::Stat(path);
  Seen& seen = seen_[path];
  // What we wrote is no one else's write in progress: never waited for.
  seen.stamp = fileStamp(path);
  seen.since = std::chrono::steady_clock::time_point::min();
  if (info.ok() && info->exists) {
    seen.known = Known{*info, base::Digest(bytes)};
  } else {
    seen.known.reset();
  }
}

base::Status ListFiles::write(const std::string& path, std::string_view bytes, mode_t newMode,
                              Expect expect) {
  if (auto err = refused(path, bytes)) return err;
  auto err = base::WriteFileAtomic(path, bytes, newMode, [&] { return unchanged(path, expect); });
  if (err) return unsaved(path, *err);
  noteWritten(path, bytes);
  return std::nullopt;
}

base::Status ListFiles::append(const std::string& path, std::string_view bytes) {
  if (auto err = refused(path, bytes)) return err;
  if (auto err = base::AppendFile(path, bytes)) return unsaved(path, *err);
  return std::nullopt;
}

base::Status ListFiles::refused(const std::string& path, std::string_view bytes) const {
  if (auto err = shared(path)) return err;
  if (auto err = readsBack(path, bytes)) return err;
  return readOnly(path);
}

base::Status ListFiles::readsBack(const std::string& path, std::string_view bytes) {
  std::string store;
  base::TextReading back = base::ReadText(bytes, store);
  // The reader drops a NUL, and a byte-order mark at the start.
  if (back.whole && back.encoding == base::TextEncoding::utf8 && back.text.size() == bytes.size()) {
    return std::nullopt;
  }
  std::string_view what = back.flaw == base::TextFlaw::nul ? "a NUL character"
                          : back.whole                     ? "a byte-order mark at its start"
                                                           : "bytes that are not UTF-8";
  return base::Sentence("Nothing was saved into the list file \"" + path + "\": it would hold " +
                            std::string(what) + ", so it would not read back as it was saved.",
                        EILSEQ);
}

base::Status ListFiles::readOnly(const std::string& path) {
  struct stat st;
  // Only the owner's own bit: the program may be root, whom no bit stops.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR)) {
    return std::nullopt;
  }
  return base::Sentence("The list file \"" + path +
                            "\" is read-only, so nothing was saved into it. Allow writing to it "
                            "to change it here.",
                        EACCES);
}

base::Error ListFiles::unsaved(const std::string& path, const base::Error& err) {
  if (err.kind != base::ErrorKind::phrase) return err;
  return base::Sentence(
      "The list file \"" + path + "\" could not be saved: " + reasonOnly(path, err.message) + ".",
      err.code);
}

}  // namespace storage
