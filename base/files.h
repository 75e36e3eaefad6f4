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

// Reads a regular file, at most `limit` bytes plus one, so that a caller can
// tell "larger than the limit" from the returned size. Opening a folder, pipe
// or device is an error; so is a missing file (code ENOENT) and a link to
// nothing (code ENOLINK, "the link's target … is missing").
Result<std::string> ReadFileBounded(const std::string& path, size_t limit);

// Creates a folder and its missing parents with mode 0755 (less the umask).
Status MakeDirs(const std::string& path);

// Replaces `path` in one step: the folder is created, the bytes go to a fresh
// temporary file in that folder (".quillmend-", 16 random hex digits and
// ".tmp", mode 0600), which is flushed to stable storage and renamed over the
// target. A symbolic link is written through: the file at the end of its
// chain is replaced, from a temporary file in that file's folder, and the
// link stays; a link to nothing is refused (code ENOLINK). A failure leaves
// the old file untouched and no temporary file behind. `mode` other than
// 0600 is set on the temporary file before the rename.
Status WriteFileAtomic(const std::string& path, std::string_view bytes, mode_t mode = 0600);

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

// Appends to a file, creating it with mode 0644, and flushes it.
Status AppendFile(const std::string& path, std::string_view bytes);

// Writes a file in place (created 0644, truncated); used only where a format
// asks for a plain write.
Status WriteFilePlain(const std::string& path, std::string_view bytes);

struct FileInfo {
  bool exists = false;
  bool isDir = false;
  bool isRegular = false;
  // A symbolic link to nothing: exists is false, size and time are the link's.
  bool dangling = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};
// Status of a path (links followed); a missing path is exists=false, no error.
Result<FileInfo> Stat(const std::string& path);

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
