// The program's way out to the system on Linux: the desktop's opener
// (xdg-open), and the page that leads the browser to the settings window.
//
// The rules, in one place:
// - The opener is started with an argument vector, never through a shell.
//   Its standard input, output and error are /dev/null; it is a session of
//   its own, with no terminal, default signal handling and no blocked
//   signals; and it holds no other descriptor of the program's: every
//   descriptor the program opens is close-on-exec, and the opener's start
//   closes any other all the same.
// - The settings window's address carries the key, and every user can read
//   every process's command line, so the opener is given the path of a page
//   that leads there, never the address.
// - The page is kept in a folder of the program's own (mode 0700), made in
//   the first place that serves of $XDG_RUNTIME_DIR, $TMPDIR and /tmp. A
//   place serves when it and every folder on its way from "/" belong to this
//   user or to root, and none of them can be written by other users unless
//   it has the sticky bit: then no one else can rename the program's folder
//   away, nor change what the path handed to the opener leads to. A place
//   given as a link is judged by the folder it leads to, and that folder's
//   own path is what the opener is given. When no place serves, the page is
//   not written, and the reason says why of each.
// - The folder is kept open, and the page (mode 0600) is created through it
//   anew at each opening: exclusively, never through a link. So a page
//   removed meanwhile is there again, and whatever took its name is not
//   written through; a folder that is gone is made again.
// - The page and its folder are removed through the open folder when the
//   program ends, however it ends: `quillmend-page`, a small process in a
//   session of its own (so ending the program's process group spares it),
//   waits for the program's end and removes them. The program reaps it
//   and starts another when it ends first, and removes them itself at an
//   orderly end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace desktop::sim {

// An opener's failure counts when it ends this soon after it started.
inline constexpr std::chrono::milliseconds kOpenerVerdict = std::chrono::seconds(5);

// Opens an address or a file with xdg-open, found on PATH, as above.
// `failed` runs when there is no opener or it cannot be started (at once),
// or when it ends with a failure within `verdict`, as xdg-open does with no
// browser behind it (on a task of its own). An opener that started a
// browser may stay until the browser ends and then end with the browser's
// status, which tells nothing of the opening.
void runOpener(std::string_view what, std::chrono::milliseconds verdict,
               std::function<void()> failed);

// The places tried for the page, in order: $XDG_RUNTIME_DIR, $TMPDIR and
// /tmp, those given as absolute paths, each once.
std::vector<std::string> pagePlaces();

// The page that leads the browser to the settings window. Thread-safe.
class ForwardingPage {
 public:
  explicit ForwardingPage(std::vector<std::string> places = pagePlaces());
  // Removes the page and its folder.
  ~ForwardingPage();
  ForwardingPage(const ForwardingPage&) = delete;
  ForwardingPage& operator=(const ForwardingPage&) = delete;

  // Writes the page that leads to `address`, anew, and answers its path; or
  // why it could not be written, a phrase.
  base::Result<std::string> write(std::string_view address);
  // Removes the page and its folder now, at the program's orderly end.
  void remove();
  // The process that removes them should the program end otherwise; 0 while
  // there is none.
  pid_t helper() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace desktop::sim
