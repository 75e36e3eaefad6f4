// File helpers: bounded reads that never block on a pipe or device, and
// writes that replace a file in one step.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/text.h"

namespace base {

// Where a path leads: the end of its chain of symbolic links (the path
// itself when it is no link), and whether that end is missing, a link to
// nothing. Only the last element is followed; a relative target is taken
// from the link's folder.
struct LinkEnd {
  std::string path;
  bool dangling = false;
};
Result<LinkEnd> ResolveLinks(const std::string& path);

struct FileInfo;

// Reads a regular file, at most `limit` bytes plus one, so that a caller can
// tell "larger than the limit" from the returned size. Opening a folder, pipe
// or device is an error; so is a missing file (code ENOENT) and a link to
// nothing (code ENOLINK, "the link's target … is missing"). `info`, when
// given, receives the status of the very file that was read.
Result<std::string> ReadFileBounded(const std::string& path, size_t limit,
                                    FileInfo* info = nullptr);

// Creates a folder and its missing parents with mode 0755 (less the umask).
Status MakeDirs(const std::string& path);

// Replaces `path` in one step: the folder is created, the bytes go to a fresh
// temporary file in that folder (".quillmend-", 16 random hex digits and
// ".tmp"), which is flushed to stable storage and renamed over the target.
// A symbolic link is written through: the file at the end of its chain is
// replaced, from a temporary file in that file's folder, and the link stays;
// a link to nothing is refused (code ENOLINK), and so is anything there that
// is not a regular file. A file that is there keeps its permission bits, and
// its owner and group where the process may set them; a new one gets
// `newMode` less the umask. `beforeRename`, when given, runs once the bytes
// are on disk, just before the rename, and an error from it stops the
// write. After the rename the folder is flushed too. A failure leaves the
// old file untouched and no temporary file behind; its error names `path`,
// never the temporary file. The rename parts the file from any other hard
// link it had.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t newMode = 0600,
                       const std::function<Status()>& beforeRename = nullptr);

// Whether `name` is one that WriteFileAtomic gives its temporary files.
bool IsAtomicTempName(std::string_view name);

// How old a temporary file must be before RemoveAtomicTemps takes it for
// the remains of a killed write: far longer than any save takes.
inline constexpr std::chrono::hours kStaleTempAge{1};

// Removes from `dir` the temporary files of writes that were killed before
// their rename: regular files with those names, one link only, last changed
// more than kStaleTempAge ago; links, folders and anything a running save
// (of this or another computer) may still be writing are left alone.
// Answers how many went.
int RemoveAtomicTemps(const std::string& dir);

// Appends to a file, creating it with mode 0644 (less the umask), and
// flushes it, and its folder when it was created. A link is written through
// to its target, but never through a link to nothing (code ENOLINK), which
// would create the missing file where it points. Only a regular file is
// written, and the open never waits (a pipe of that name is refused).
Status AppendFile(const std::string& path, std::string_view bytes);

// Writes a file in place (created 0644, truncated); used only where a format
// asks for a plain write.
Status WriteFilePlain(const std::string& path, std::string_view bytes);

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  // A symbolic link to nothing: exists is false, the rest is the link's.
  bool dangling = false;
  int64_t size = 0;
  // Seconds and nanoseconds apart: dates past 2262 do not fit in one count
  // of nanoseconds.
  int64_t mtimeSec = 0;
  int64_t mtimeNsec = 0;
  // Which file it is: a file put in another's place differs here.
  uint64_t dev = 0;
  uint64_t ino = 0;
};
// Status of a path (links followed); a missing path is exists=false, no error.
Result<FileInfo> Stat(const std::string& path);

// How a text file's size is held against its bound: a CR LF may count as
// the one byte it takes in the file's LF form.
enum class SizeMeasure { bytes, crlfAsOne };

// A text file read whole, its bytes made text by the one rule of
// base/text.h.
struct TextFile {
  std::string text;
  // False when no reading keeps every character: the text is the best
  // reading there is, and the file must never be written over; `flaw` says
  // why.
  bool whole = true;
  TextFlaw flaw = TextFlaw::none;
  // The very file that was read, and a digest of its bytes.
  FileInfo info;
  uint64_t digest = 0;
};
// Reads a text file of at most `bound` bytes, as ReadFileBounded does; a
// larger one is refused (code EFBIG, "file is larger than …").
Result<TextFile> ReadTextFile(const std::string& path, size_t bound,
                              SizeMeasure measure = SizeMeasure::bytes);

// "N MiB" for a whole number of mebibytes, else "N bytes".
std::string SizeText(size_t bytes);

// Mixes a value into a running hash (splitmix64's finaliser).
uint64_t HashMix(uint64_t h, uint64_t v);

// A digest of a file's bytes, to tell whether it still holds what it held:
// of bytes in memory, and of the file at a path (links followed) together
// with its status. Not for anything an attacker chooses.
uint64_t Digest(std::string_view bytes);
Result<uint64_t> DigestFile(const std::string& path, FileInfo& info);

Status RemoveFile(const std::string& path);

// Joins with "/" and cleans lexically: doubled separators, "." and ".."
// resolved, trailing separator removed (except for "/").
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view p);
std::string DirName(std::string_view p);
std::string BaseName(std::string_view p);

// Matches of a one-level pattern "dir/*part*": the folder is taken
// literally, "*" in the last element matches any run of characters but "/".
// Matches come sorted by bytes; an unreadable folder adds nothing.
std::vector<std::string> GlobOneLevel(const std::string& dir, std::string_view pattern);

// An error value for a failed system call: "<op> <path>: <reason>".
Error SysError(std::string_view op, std::string_view path, int err);

// Test hook: when set, consulted before each write step of the helpers
// above ("create", "write", "sync", "rename", "append"); a non-zero answer
// is taken as that step failing with that errno.
using FaultHook = std::function<int(std::string_view step, const std::string& path)>;
void SetFaultHookForTesting(FaultHook hook);

}  // namespace base
