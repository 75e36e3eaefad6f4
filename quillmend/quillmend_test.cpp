// The real program, run with a temporary home folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "storage/test_home.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;
  std::string out, err;
  long peakKiB = 0;  // the largest resident size the program reached
};

class Program : public ::testing::Test {
 protected:
  Program() {
    std::string tmpl = (fs::temp_directory_path() / "qmd-prog-XXXXXX").string();
    home = mkdtemp(tmpl.data());
    data = home + "/Library/Application Support/Quillmend";
    io = home + "/.io";
  }
  ~Program() override { fs::remove_all(home); }

  // Runs the program with `input` on standard input (a pipe, never a
  // terminal) and HOME set to the test's folder, or unset.
  Ran Run(std::vector<std::string> args, std::string input = "", bool withHome = true) {
    return Wait(Launch(std::move(args), std::move(input), withHome));
  }

  // Run's start alone: the process, not yet waited for.
  pid_t Launch(std::vector<std::string> args, std::string input = "", bool withHome = true) {
    storage::WriteText(io + ".in", input);
    int in = open((io + ".in").c_str(), O_RDONLY);
    pid_t pid = Spawn(args, in, withHome);
    close(in);
    return pid;
  }

  // Starts the program with standard input read from `in` and standard
  // output and error going to files; `env` entries ("NAME=value") replace
  // the test's own. With `ownGroup` it leads a process group of its own, as
  // a job a shell started.
  pid_t Spawn(std::vector<std::string> args, int in, bool withHome = true,
              std::vector<std::string> env = {}, bool ownGroup = false) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (io + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&fa, 2, (io + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (withHome) env.push_back("HOME=" + home);
    auto replaced = [&](std::string_view v) {
      if (v.starts_with("HOME=")) return true;
      for (const auto& e : env)
        if (v.substr(0, v.find('=') + 1) == e.substr(0, e.find('=') + 1)) return true;
      return false;
    };
    for (char** e = environ; *e; ++e)
      if (!replaced(*e)) env.emplace_back(*e);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prog = QMD_PROGRAM;
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
      posix_spawnattr_setpgroup(&attr, 0);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    if (posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }

  Ran Wait(pid_t pid) {
    Ran r;
    if (pid < 0) return r;
    int st = 0;
    rusage use{};
    wait4(pid, &st, 0, &use);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.peakKiB = use.ru_maxrss;
    r.out = storage::ReadText(io + ".out");
    r.err = storage::ReadText(io + ".err");
    return r;
  }

  std::string File(std::string_view name, std::string_view bytes) {
    std::string path = home + "/" + std::string(name);
    storage::WriteText(path, bytes);
    return path;
  }

  // A stand-in for xdg-open on PATH, running `script`, in a folder of its
  // own that is answered, beside a "run" folder for the page.
  std::string StandInOpener(std::string_view script) {
    const std::string bin = home + "/bin";
    fs::create_directories(bin);
    fs::create_directories(home + "/run");
    File("bin/xdg-open", script);
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    return bin;
  }

  std::string home, data, io;
};

TEST_F(Program, VersionTouchesNothing) {
  for (auto args : std::vector<std::vector<std::string>>{{"--version"}, {"--version", "x", "y"}}) {
    Ran r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Quillmend 0.8.8\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(fs::exists(home + "/Library"));
}

TEST_F(Program, TypesStandardInputAndPrintsTheFixedField) {
  Ran r = Run({}, "teh freind recieve ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "the friend receive \n");
  EXPECT_TRUE(fs::exists(data + "/settings.json"));
}

TEST_F(Program, TypingALongTextKeepsMemoryFlat) {
  auto text = [](int lines) {
    std::string t;
    for (int i = 0; i < lines; ++i)
      t += "the quick brown fox jumps over the lazy dog and runs away\n";
    return t;
  };
  Ran small = Run({"--background"}, text(300));
  Ran large = Run({"--background"}, text(9000));  // about half a megabyte
  ASSERT_EQ(small.status, 0);
  ASSERT_EQ(large.status, 0);
  EXPECT_EQ(large.out, text(9000) + "\n");
  // The field holds the text itself; keeping every key event as well came
  // to about 30 MiB here.
  EXPECT_LT(large.peakKiB - small.peakKiB, 8 * 1024)
      << small.peakKiB << " KiB, then " << large.peakKiB << " KiB";
}

// Waits up to 10 seconds for `done`, and answers it.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return done();
}

TEST_F(Program, SaysWhenTheSettingsWindowCannotBeOpened) {
  const std::string address = "Settings window: http://127.0.0.1:";
  const std::string failed =
      "Could not open the settings window: open the address above in a browser.\n";
  struct Case {
    std::string name;
    std::optional<int> opener;  // the opener's exit status; none: there is none
  };
  for (const Case& c :
       std::vector<Case>{{"no browser behind it", 3}, {"no opener", {}}, {"opened", 0}}) {
    SCOPED_TRACE(c.name);
    std::string bin = home + "/bin-" + std::to_string(c.opener.value_or(-1));
    fs::create_directories(bin);
    if (c.opener) {
      File(bin.substr(home.size() + 1) + "/xdg-open",
           "#!/bin/sh\n: > \"$0.ran\"\nexit " + std::to_string(*c.opener) + "\n");
      fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    }
    // Standard input stays open, so the program runs until the opener's
    // outcome is known.
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);  // the program must not hold the writing end
    pid_t pid = Spawn({}, in[0], true, {"PATH=" + bin});
    close(in[0]);
    ASSERT_GT(pid, 0);
    auto done = [&] {
      std::string err = storage::ReadText(io + ".err");
      return c.opener == 0 ? fs::exists(bin + "/xdg-open.ran") && !err.empty()
                           : err.find(failed) != std::string::npos;
    };
    (void)WaitFor(done);
    close(in[1]);
    Ran r = Wait(pid);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.err.starts_with(address)) << r.err;
    std::string rest = r.err.substr(r.err.find('\n') + 1);
    EXPECT_EQ(rest, c.opener == 0 ? "" : failed);
  }
}

// Every process's command line that can be read here.
std::vector<std::string> commandLines() {
  std::vector<std::string> lines;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    lines.push_back(storage::ReadText(e.path().string() + "/cmdline"));
  }
  return lines;
}

TEST_F(Program, TheWindowsKeyStaysWithItsUser) {
  // An opener that records what it was given and stays, as one that started
  // a browser does, until the test lets it end with a failure.
  const std::string bin = StandInOpener(
                        "#!/bin/sh\n"
                        "printf '%s\\n' \"$@\" > \"$0.args\"\n"
                        "while [ ! -e \"$0.end\" ]; do sleep 0.02; done\n"
                        ": > \"$0.ended\"\n"
                        "exit 1\n"),
                    run = home + "/run";
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  pid_t pid = Spawn(
      {}, in[0], true,
      {"PATH=" + bin + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run, "QMD_OPENER_VERDICT_MS=100"});
  close(in[0]);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(WaitFor([&] { return fs::exists(bin + "/xdg-open.args"); }));

  // The address is on the program's own standard error, and on no command line.
  std::string err = storage::ReadText(io + ".err");
  const std::string line = "Settings window: ";
  ASSERT_TRUE(err.starts_with(line + "http://127.0.0.1:")) << err;
  std::string address = err.substr(line.size(), err.find('\n') - line.size());
  std::string key = address.substr(address.find("?k=") + 3);
  ASSERT_EQ(key.size(), 32u) << address;
  for (const auto& cmdline : commandLines()) EXPECT_EQ(cmdline.find(key), std::string::npos);

  // The opener was given a page of this user's alone that leads there.
  std::string page = storage::ReadText(bin + "/xdg-open.args");
  ASSERT_TRUE(page.ends_with("\n"));
  page.pop_back();
  fs::path folder = fs::path(page).parent_path();
  EXPECT_EQ(folder.parent_path(), run);
  struct stat fileStat, folderStat;
  ASSERT_EQ(lstat(page.c_str(), &fileStat), 0) << page;
  ASSERT_EQ(lstat(folder.c_str(), &folderStat), 0);
  EXPECT_TRUE(S_ISREG(fileStat.st_mode));
  EXPECT_EQ(fileStat.st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISDIR(folderStat.st_mode));
  EXPECT_EQ(folderStat.st_mode & 07777, 0700u);
  EXPECT_EQ(fileStat.st_uid, getuid());
  EXPECT_EQ(folderStat.st_uid, getuid());
  EXPECT_NE(
      storage::ReadText(page).find("http-equiv=\"refresh\" content=\"0; url=" + address + "\""),
      std::string::npos);

  // The opener ends with a failure after its moment has passed: that tells
  // nothing of the window.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  File("bin/xdg-open.end", "");
  EXPECT_TRUE(WaitFor([&] { return fs::exists(bin + "/xdg-open.ended"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  close(in[1]);
  Ran r = Wait(pid);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, err.substr(0, err.find('\n') + 1));

  // Once the program has ended, the page and its folder are gone.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(folder); })) << folder;
}

// The program's children of that name, by what /proc/PID/stat says.
std::vector<pid_t> childrenNamed(pid_t parent, std::string_view name) {
  std::vector<pid_t> found;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string id = e.path().filename().string();
    if (id.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = storage::ReadText(e.path().string() + "/stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      found.push_back(std::stoi(id));
  }
  return found;
}

TEST_F(Program, APageHelperKilledIsReplacedAndThePageStillGoes) {
  const std::string bin = StandInOpener("#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args\"\n"),
                    run = home + "/run";
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  pid_t pid = Spawn({}, in[0], true, {"PATH=" + bin + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run},
                    /*ownGroup=*/true);
  close(in[0]);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return fs::exists(bin + "/xdg-open.args"); }));
  const fs::path folder = fs::path(storage::ReadText(bin + "/xdg-open.args")).parent_path();
  ASSERT_EQ(folder.parent_path(), run);

  std::vector<pid_t> helpers;
  ASSERT_TRUE(WaitFor([&] {
    helpers = childrenNamed(pid, "quillmend-page");
    return helpers.size() == 1;
  }));
  const pid_t first = helpers[0];
  ASSERT_EQ(kill(first, SIGKILL), 0);
  // Reaped, not left a zombie, and another in its place.
  EXPECT_TRUE(WaitFor([&] {
    helpers = childrenNamed(pid, "quillmend-page");
    return helpers.size() == 1 && helpers[0] != first;
  }));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(first)));

  // The program is killed with its process group, as a shell's "kill -9 %1"
  // does: it removes nothing itself; its new helper, in a session of its
  // own, does.
  kill(-pid, SIGKILL);
  Wait(pid);
  close(in[1]);
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(folder); })) << folder;
}

// Whether some process holds a lock on the file, asked without taking one.
bool LockHeld(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  bool held = fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
  close(fd);
  return held;
}

// A file's identity, size, date and bytes.
std::string Stamp(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  std::string s = std::to_string(st.st_ino) + " " + std::to_string(st.st_size) + " " +
                  std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  return S_ISREG(st.st_mode) ? s + " " + storage::ReadText(path.string()) : s;
}

// A folder and everything in it, stamped.
std::string Listing(const std::string& dir) {
  std::vector<std::string> lines = {". " + Stamp(dir)};
  for (const auto& e : fs::recursive_directory_iterator(dir))
    lines.push_back(fs::relative(e.path(), dir).string() + " " + Stamp(e.path()));
  std::sort(lines.begin(), lines.end());
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return all;
}

TEST_F(Program, ASecondStartHandsOverToTheRunningCopy) {
  const std::string bin = StandInOpener("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$0.runs\"\n"),
                    run = home + "/run";
  auto opened = [&] {
    std::string runs = storage::ReadText(bin + "/xdg-open.runs");
    return std::count(runs.begin(), runs.end(), '\n');
  };
  int in[2];
  ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
  const pid_t first = Spawn({"--background"}, in[0], true,
                            {"PATH=" + bin + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=" + run});
  close(in[0]);
  ASSERT_GT(first, 0);
  const std::string firstIo = io;
  io = home + "/.second";
  ASSERT_TRUE(WaitFor([&] { return LockHeld(data + "/.quillmend.lock"); }));

  // A start while the copy is still starting is heard once it is ready.
  const std::string already = "Quillmend is already running.\n";
  Ran r = Run({}, "teh ");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, already);
  EXPECT_TRUE(WaitFor([&] { return opened() == 1; }));

  // Typing, in the background, without Accessibility: each start hands the
  // copy the reopen, which opens its window, and writes nothing.
  for (int n = 2; auto args : std::vector<std::vector<std::string>>{
                      {}, {"--background"}, {"--untrusted"}, {"--import-whitelist"}}) {
    SCOPED_TRACE(args.empty() ? "no arguments" : args[0]);
    const std::string before = Listing(data);
    r = Run(args, "teh ");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, already);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Listing(data), before);
    EXPECT_TRUE(WaitFor([&] { return opened() == n; }));
    ++n;
  }

  // A job runs beside it and leaves the settings to it.
  const std::string settings = Stamp(data + "/settings.json");
  r = Run({"--import-whitelist", File("words.txt", "zyx\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "added 1, already there 0, skipped 0\n");
  EXPECT_NE(storage::ReadText(data + "/whitelist.txt").find("zyx"), std::string::npos);
  EXPECT_EQ(Stamp(data + "/settings.json"), settings);

  // Killed, it holds the folder no more, though its page's helper, stopped
  // here, lives on: the next start runs.
  std::vector<pid_t> helpers = childrenNamed(first, "quillmend-page");
  EXPECT_EQ(helpers.size(), 1u);
  for (pid_t h : helpers) kill(h, SIGSTOP);
  kill(first, SIGKILL);
  io = firstIo;
  Wait(first);
  close(in[1]);
  r = Run({}, "teh ");
  for (pid_t h : helpers) kill(h, SIGCONT);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "the \n");
  EXPECT_FALSE(LockHeld(data + "/.quillmend.lock"));
}

// The lock held with no copy to answer (its listener gone): the start still
// ends, as it must not run beside the holder.
TEST_F(Program, AHeldLockWithoutACopyToAnswerStillEndsTheStart) {
  fs::create_directories(data);
  int lock = open((data + "/.quillmend.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(lock, F_OFD_SETLK, &fl), 0);
  const std::string before = Listing(data);
  Ran r = Run({}, "teh ");
  close(lock);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Quillmend is already running.\n");
  EXPECT_EQ(Listing(data), before);
}

// Anything but a regular file in the lock file's place is refused at once,
// by a start and by a job alike, and nothing is written: a named pipe, which
// an opening that waits would wait on for ever, a socket, a folder, a link.
TEST_F(Program, NoFileInTheLockFilesPlaceIsRefusedAtOnce) {
  const std::string lock = data + "/.quillmend.lock";
  const std::string refused =
      "Could not open the settings folder: \"" + lock + "\" is not a file\n";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"named pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
      {"socket",
       [&] {
         int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(lock.size(), sizeof addr.sun_path);
         std::copy(lock.begin(), lock.end(), addr.sun_path);
         EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
         close(fd);
       }},
      {"folder", [&] { fs::create_directory(lock); }},
      {"link to a file", [&] { fs::create_symlink(File("target", ""), lock); }},
  };
  for (const auto& [name, make] : cases) {
    for (auto args :
         std::vector<std::vector<std::string>>{{}, {"--export-whitelist", io + ".txt"}}) {
      SCOPED_TRACE(name + (args.empty() ? ", a start" : ", a job"));
      fs::remove_all(data);
      fs::create_directories(data);
      make();
      const std::string before = Listing(data);
      const pid_t pid = Launch(args, "teh ");
      ASSERT_GT(pid, 0);
      // Ended, not yet reaped; a copy still waiting after 10 s is stopped.
      siginfo_t info{};
      if (!WaitFor([&] {
            return waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == pid;
          })) {
        ADD_FAILURE() << "still waiting";
        kill(pid, SIGKILL);
      }
      Ran r = Wait(pid);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refused);
      EXPECT_EQ(Listing(data), before);
      EXPECT_FALSE(fs::exists(io + ".txt"));
    }
  }
}

TEST_F(Program, OtherArgumentsStartTheProgram) {
  // "--version" in second place, a job without its path, a job with one
  // argument too many: each starts the program as usual.
  for (auto args : std::vector<std::vector<std::string>>{
           {"--background", "--version"},
           {"--import-whitelist"},
           {"--import-whitelist", File("w.txt", "zyx\n"), "more"},
           // Started without Accessibility, it asks; the user grants it.
           {"--background", "--untrusted"},
       }) {
    Ran r = Run(args, "teh ");
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, "the \n") << args[0];
  }
  EXPECT_EQ(storage::ReadText(data + "/whitelist.txt"), "");
}

TEST_F(Program, WhitelistJobs) {
  Ran r = Run({"--import-whitelist", File("words.txt", "zyx\nQwv\nnot one\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "added 2, already there 0, skipped 1\n");
  r = Run({"--import-whitelist", home + "/words.txt"});
  EXPECT_EQ(r.out, "added 0, already there 2, skipped 1\n");
  r = Run({"--import-whitelist", home + "/missing.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("import failed: ")) << r.out;

  r = Run({"--export-whitelist", home + "/out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "exported 2 words\n");
  EXPECT_EQ(storage::ReadText(home + "/out.txt"), "qwv\r\nzyx\r\n");
  File("afile", "x");
  r = Run({"--export-whitelist", home + "/afile/out.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("export failed: ")) << r.out;
}

// The largest whitelist its file holds, with LF line ends, exports with
// CR LF to a larger file; that export imports back.
TEST_F(Program, TheLargestWhitelistExportsAndImportsBack) {
  // 762,599 words of ten letters and digits: 8,388,589 bytes.
  std::string saved;
  char word[16];
  for (int i = 0; i < 762'599; ++i) {
    std::snprintf(word, sizeof word, "w%09d\n", i);
    saved += word;
  }
  ASSERT_EQ(saved.size(), 8'388'589u);
  storage::WriteText(data + "/whitelist.txt", saved);
  Ran r = Run({"--export-whitelist", home + "/out.txt"});
  EXPECT_EQ(r.out, "exported 762599 words\n");
  EXPECT_EQ(fs::file_size(home + "/out.txt"), 9'151'188u);
  r = Run({"--import-whitelist", home + "/out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "added 0, already there 762599, skipped 0\n");
  // Into a whitelist of its own it comes back whole, as it was saved.
  fs::remove(data + "/whitelist.txt");
  r = Run({"--import-whitelist", home + "/out.txt"});
  EXPECT_EQ(r.out, "added 762599, already there 0, skipped 0\n");
  EXPECT_TRUE(storage::ReadText(data + "/whitelist.txt") == saved);
}

TEST_F(Program, ReplacementsJob) {
  Ran r = Run({"--import-replacements", File("mine.txt", "zz1=first\nzz2=second\n")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Imported mine.txt. New: 2. Updated: 0.\n");
  EXPECT_NE(storage::ReadText(data + "/replacements.txt").find("zz2=second"), std::string::npos);
  // A failed import ends with status 1.
  r = Run({"--import-replacements", home + "/missing.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "That file could not be opened.\n");
  // Read, but not saved: a folder stands where the list should be.
  fs::remove(data + "/replacements.txt");
  fs::create_directories(data + "/replacements.txt/x");
  r = Run({"--import-replacements", home + "/mine.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with("The replacements were read but could not be saved: ")) << r.out;
  r = Run({"--import-replacements", File("empty.txt", "zz1=\n")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "No replacements were found in that file. Each line should look like  omw=On my way\n");
}

TEST_F(Program, ADamagedSettingsFileIsSetAside) {
  fs::create_directories(data);
  File("Library/Application Support/Quillmend/settings.json", "{\"enabled\": nope");
  Ran r = Run({"--export-whitelist", home + "/out.txt"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "exported 0 words\n");
  EXPECT_TRUE(r.err.starts_with("settings.json could not be read")) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  bool aside = false;
  for (const auto& e : fs::directory_iterator(data))
    aside |= e.path().filename().string().starts_with("settings.json.unreadable-");
  EXPECT_TRUE(aside);
  EXPECT_NE(storage::ReadText(data + "/settings.json").find("\"enabled\": true"),
            std::string::npos);
}

TEST_F(Program, WithoutAHomeFolderItEnds) {
  Ran r = Run({}, "teh ", false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Could not open the settings folder: $HOME is not defined\n");
}

}  // namespace
