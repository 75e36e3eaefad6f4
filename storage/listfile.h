// The one reader and the one writer of the user's list files. Every list
// ("whitelist.txt", "replacements.txt", "excluded_apps.txt" and "replacements
// set aside.txt", in the data folder and in the sync folder) is read and
// written here and nowhere else, by these rules:
//
// - Reading: the bytes become text by one rule for every list: UTF-8 (a
//   byte-order mark dropped), UTF-16 with a mark or where its NUL bytes show
//   it, anything else as Windows-1252. A file that no reading keeps whole is
//   used as well as it can be read, but never written over.
// - A list file that leads to the same file as another (a link, or a second
//   hard link) is neither read as a list nor written: each list would
//   otherwise be saved over the other.
// - Writing waits until the file has been seen unchanged for a while, as
//   another program may be writing it; one that never is, is not written.
//   Right before the new file takes the old one's place, the old one must
//   still be the one last read or written here; otherwise nothing is
//   written and the caller takes the file in and applies its change again.
// - A link is written through to its target, and the link stays; a link to
//   nothing is never written through or created. A file rewritten keeps its
//   permission bits, and its owner and group where the program may set them;
//   one its owner made read-only is not written. Nothing is written that
//   would not read back as it is.
//
// Not thread-safe: the store calls it under its list lock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace storage {

// A list file's text as read, and why it must never be written over, when
// it must not (a sentence).
struct ListText {
  std::string text;
  base::Status keep;
};

// A file's identity, size and date in one number, only ever compared for
// equality: a file put in another's place, even with the same size and
// date, changes it. A link to nothing has one of its own; 0 when nothing is
// there.
int64_t fileStamp(const std::string& path);

// The sentence that stops a write over a list file that could not be read.
base::Error unreadList(const std::string& path, const base::Error& err);
// Why a list file that is there cannot be used, as a sentence: a read
// error's reason put in one, a sentence as it is.
base::Error unusableList(const std::string& path, const base::Error& err);
// A system error's reason alone, without the path it names.
std::string reasonOnly(const std::string& path, std::string reason);

class ListFiles {
 public:
  // `lists` answers every file a list may be kept in now, and the settings
  // file: a list file must not lead to the same file as any other of them.
  explicit ListFiles(std::function<std::vector<std::string>()> lists);

  // Reads a list file whole. Errors: a missing file (NotExist), the
  // system's reason why one that is there cannot be read, and a sentence
  // (kind sentence) for one that leads to the same file as another list.
  base::Result<ListText> read(const std::string& path, size_t bound,
                              base::SizeMeasure measure = base::SizeMeasure::bytes);

  // What the watcher and the writer's wait go by: the stamp a file has now,
  // and since when it has had it, as far as we have watched.
  void observe(const std::string& path, int64_t stamp);
  // Whether `path` has been seen unchanged for the settle time already.
  bool still(const std::string& path);
  // Waits until every path has been seen unchanged for the settle time. One
  // that keeps changing for three times as long is refused with a sentence,
  // and nothing should be written. One that was there when last read or
  // written and is missing now is waited for until it is back, or has been
  // missing for three times as long and counts as gone.
  base::Status settle(std::initializer_list<std::string> paths);
  // Whether `path`, seen missing at the last look, was there when last read
  // or written and has not yet been missing long enough to count as gone:
  // an editor or a sync client may be putting it back. Its list is kept.
  bool missingForAMoment(const std::string& path);

  // What a write may replace: the file last read or written here (a
  // missing one included), whatever is there, or nothing at all.
  enum class Expect { asRead, anything, nothing };
  // Writes a list file whole, in one step, by the rules above. When the
  // file is no longer what `expect` allows, nothing is written and the
  // error's kind is `changed`. Refused with a sentence, nothing written:
  // bytes the reader would not read back as they are, and a file its owner
  // made read-only. A failed write is told in a sentence that names the
  // list file.
  base::Status write(const std::string& path, std::string_view bytes, mode_t newMode,
                     Expect expect = Expect::asRead);
  // Appends to a list file, created with mode 0644 (less the umask) when
  // missing; never through a link to nothing, never to anything but a
  // regular file. Refused and told as write is.
  base::Status append(const std::string& path, std::string_view bytes);

  // The sentence that refuses a save of a file that another program keeps
  // changing.
  static base::Error busy(const std::string& path);

  // Tests only.
  void setSettleTime(std::chrono::milliseconds t) { settleTime_ = t; }
  struct SettleCounts {
    int waited = 0, gaveUp = 0;
  };
  SettleCounts settleCounts() const { return settleCounts_; }

 private:
  // What was last read from or written to a path: which file, and a digest
  // of its bytes.
  struct Known {
    base::FileInfo info;  // `exists` false: there was no file
    uint64_t digest = 0;
  };
  struct Seen {
    int64_t stamp = 0;
    std::chrono::steady_clock::time_point since;
    std::optional<Known> known;
  };
  // The sentence refusing a list file that leads to the same file as another.
  base::Status shared(const std::string& path) const;
  // Whether the file is still what `expect` allows (an error of kind
  // `changed` when not).
  base::Status unchanged(const std::string& path, Expect expect);
  // How long a busy file is waited for, and a missing one before it counts
  // as gone.
  std::chrono::steady_clock::duration goneTime() const { return 3 * settleTime_; }
  void noteWritten(const std::string& path, std::string_view bytes);
  // Why nothing may be written to `path`, by the rules above.
  base::Status refused(const std::string& path, std::string_view bytes) const;
  // Why the bytes must not be written to `path`: they would not read back
  // as they are.
  static base::Status readsBack(const std::string& path, std::string_view bytes);
  // Why a file its owner made read-only is not written over.
  static base::Status readOnly(const std::string& path);
  // A failed write as a sentence naming the list file.
  static base::Error unsaved(const std::string& path, const base::Error& err);

  std::function<std::vector<std::string>()> lists_;
  // Per list path; the paths are the few list files of the data and sync
  // folders.
  std::unordered_map<std::string, Seen> seen_;
  std::chrono::milliseconds settleTime_{1000};
  SettleCounts settleCounts_;
};

}  // namespace storage
