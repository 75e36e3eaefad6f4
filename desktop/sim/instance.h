// One copy of the program per data folder, as macOS's launch services keep
// one copy of an application: a second launch is no second process, the
// running copy gets the reopen event instead.
//
// - The copy that runs holds an open-file-description write lock on
//   ".quillmend.lock" in the data folder (mode 0600, so no other user can
//   open it and hold the lock). The system lets the lock go however the
//   process ends, and it is close-on-exec, so no child keeps it.
// - It listens on a Unix socket in the abstract namespace named after the
//   lock file's device and inode. A later start of the same user connects,
//   checks the listener is of its own user, and sends one byte; the running
//   copy, having checked the start is of its own user, reopens.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/fd.h"
#include "base/result.h"

namespace desktop::sim {

// The lock file's name in the data folder.
inline constexpr char kLockName[] = ".quillmend.lock";

class Instance;

// Takes the lock of `folder`, which must exist: the lock held, when this
// process is now the copy that runs there; nothing when another copy holds
// it, which has then been handed the reopen event if it could be reached
// (it cannot when its socket is gone, or is another user's). A copy just
// starting or ending is waited for up to `patience`. An error when the lock
// file cannot be opened or locked at all, or is not a regular file.
base::Result<std::optional<Instance>> claim(
    const std::string& folder, std::chrono::milliseconds patience = std::chrono::seconds(2));

// Whether a copy runs on `folder`, without taking its lock (nor creating its
// file). When that cannot be told, it is taken that one does. An error, as
// from claim, when something not a regular file stands in the lock file's
// place.
base::Result<bool> heldByAnother(const std::string& folder);

// The lock of a data folder, held by the copy that runs there.
class Instance {
 public:
  Instance(Instance&&) = default;
  Instance& operator=(Instance&&) = delete;
  // Stops serving and lets the lock go.
  ~Instance();

  // Calls `reopen` on a thread of its own for each later start handed over
  // to this copy, from now on; starts made before wait until then.
  void serve(std::function<void()> reopen);

 private:
  friend base::Result<std::optional<Instance>> claim(const std::string& folder,
                                                     std::chrono::milliseconds patience);
  Instance() = default;
  base::Fd lock_, listener_, wake_;
  std::thread server_;
};

}  // namespace desktop::sim
