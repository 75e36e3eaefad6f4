// The settings window's page is put only where no other user can change it
// or the path to it, is written anew at each opening and never through a
// link, and its helper is replaced when it ends early; the opener holds
// nothing of the program's.
#include "desktop/sim/opener.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace desktop::sim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAddress = "http://127.0.0.1:4000/?k=0123456789abcdef0123456789abcdef";
// A user id that is not this process's.
constexpr uid_t kOtherUser = 65534;

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void Write(const std::string& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 250 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

class PageTest : public ::testing::Test {
 protected:
  PageTest() {
    std::string tmpl = (fs::temp_directory_path() / "qmd-page-XXXXXX").string();
    root = fs::canonical(::mkdtemp(tmpl.data())).string();
  }
  ~PageTest() override { fs::remove_all(root); }

  // A folder under the test's own, with the given mode.
  std::string Folder(const std::string& name, mode_t mode = 0700) {
    std::string path = root + "/" + name;
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
  }

  // The page's path is one of ours: a regular file of mode 0600 in a folder
  // of mode 0700 in the place, both this user's, leading to the address.
  void ExpectPage(const std::string& page, const std::string& place) {
    fs::path folder = fs::path(page).parent_path();
    EXPECT_EQ(folder.parent_path().string(), place);
    EXPECT_TRUE(folder.filename().string().starts_with("quillmend-")) << page;
    struct stat file, dir;
    ASSERT_EQ(::lstat(page.c_str(), &file), 0) << page;
    ASSERT_EQ(::lstat(folder.c_str(), &dir), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISDIR(dir.st_mode));
    EXPECT_EQ(dir.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_uid, ::geteuid());
    EXPECT_EQ(dir.st_uid, ::geteuid());
    EXPECT_NE(Read(page).find("content=\"0; url=" + std::string(kAddress) + "\""),
              std::string::npos);
  }

  std::string root;
};

TEST_F(PageTest, OnlyAPlaceNoOtherUserCanChangeIsUsed) {
  struct Case {
    std::string name;
    std::function<std::vector<std::string>()> places;
    std::string used;      // the place the page is in; empty: none
    std::string why = "";  // the reason given when none is used
  };
  std::vector<Case> cases = {
      {"a folder of this user's", [&] { return std::vector{Folder("mine")}; }, "mine"},
      {"writable by all, with the sticky bit, as /tmp is",
       [&] { return std::vector{Folder("sticky", 01777)}; }, "sticky"},
      {"writable by all without the sticky bit", [&] { return std::vector{Folder("open", 0777)}; },
       "", "no place could hold its page: \"" + root + "/open\" can be changed by other users"},
      {"writable by the group", [&] { return std::vector{Folder("group", 0770)}; }, "",
       "no place could hold its page: \"" + root + "/group\" can be changed by other users"},
      {"a folder of this user's in one writable by all",
       [&] {
         Folder("hall", 0777);
         return std::vector{Folder("hall/mine")};
       },
       "", "no place could hold its page: \"" + root + "/hall\" can be changed by other users"},
      {"a link to a folder writable by all",
       [&] {
         fs::create_directory_symlink(Folder("open", 0777), root + "/link");
         return std::vector{root + "/link"};
       },
       "", "no place could hold its page: \"" + root + "/open\" can be changed by other users"},
      {"a link to a folder of this user's: the opener gets the folder's own path",
       [&] {
         fs::create_directory_symlink(Folder("mine"), root + "/link");
         return std::vector{root + "/link"};
       },
       "mine"},
      {"the first place fails, the next serves",
       [&] {
         return std::vector{root + "/missing", Folder("open", 0777), Folder("mine")};
       },
       "mine"},
      {"none serves",
       [&] {
         return std::vector{root + "/missing", Folder("open", 0777)};
       },
       "",
       "no place could hold its page: open " + root + "/missing: no such file or directory; \"" +
           root + "/open\" can be changed by other users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directory(root);
    ForwardingPage page(c.places());
    auto file = page.write(kAddress);
    if (c.used.empty()) {
      ASSERT_FALSE(file.ok()) << *file;
      EXPECT_EQ(file.error().message, c.why);
      EXPECT_EQ(page.helper(), 0);
      continue;
    }
    ASSERT_TRUE(file.ok()) << file.error().message;
    ExpectPage(*file, root + "/" + c.used);
    page.remove();
    EXPECT_FALSE(fs::exists(fs::path(*file).parent_path()));
  }
}

TEST_F(PageTest, AnotherUsersPlaceIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user needs root";
  for (std::string step : {"place", "folder on its way"}) {
    SCOPED_TRACE(step);
    std::string theirs = Folder(step == "place" ? "theirs" : "theirs/run");
    std::string owned = step == "place" ? theirs : root + "/theirs";
    ASSERT_EQ(::chown(owned.c_str(), kOtherUser, kOtherUser), 0);
    std::string mine = Folder("mine");
    ForwardingPage page({theirs, mine});
    auto file = page.write(kAddress);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ExpectPage(*file, mine);
    ForwardingPage none({theirs});
    auto refused = none.write(kAddress);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message,
              "no place could hold its page: \"" + owned + "\" belongs to another user");
    fs::remove_all(root + "/theirs");
  }
}

TEST_F(PageTest, IsWrittenAnewAndNeverThroughALink) {
  ForwardingPage page({Folder("run")});
  auto first = page.write(kAddress);
  ASSERT_TRUE(first.ok());
  const std::string folder = fs::path(*first).parent_path();

  // A link put where the page was: the user's file it leads to is left alone.
  const std::string precious = root + "/precious.txt";
  Write(precious, "mine\n");
  fs::remove(*first);
  fs::create_symlink(precious, *first);
  auto again = page.write(kAddress);
  ASSERT_TRUE(again.ok()) << again.error().message;
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(Read(precious), "mine\n");
  ExpectPage(*again, root + "/run");

  // The page removed: written again where it was.
  fs::remove(*first);
  again = page.write(kAddress);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  ExpectPage(*again, root + "/run");

  // Its folder removed, or moved away: a new one is made.
  for (bool moved : {false, true}) {
    SCOPED_TRACE(moved ? "folder moved away" : "folder removed");
    std::string was = fs::path(*again).parent_path();
    if (moved) {
      fs::rename(was, root + "/away");
    } else {
      fs::remove_all(was);
    }
    again = page.write(kAddress);
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_NE(fs::path(*again).parent_path(), was);
    ExpectPage(*again, root + "/run");
  }
  // The one moved away was let go, its page taken out of it.
  EXPECT_TRUE(WaitFor([&] { return !fs::exists(root + "/away/settings-window.html"); }));
  page.remove();
  EXPECT_TRUE(fs::is_empty(root + "/run"));
}

// A state of /proc/PID/stat: "Z" for a process ended but not reaped; empty
// when it is gone.
std::string ProcessState(pid_t pid) {
  std::string stat = Read("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren == std::string::npos || paren + 2 >= stat.size() ? "" : stat.substr(paren + 2, 1);
}

TEST_F(PageTest, AHelperThatEndsEarlyIsReapedAndReplaced) {
  ForwardingPage page({Folder("run")});
  auto file = page.write(kAddress);
  ASSERT_TRUE(file.ok());
  const pid_t first = page.helper();
  ASSERT_GT(first, 0);
  const std::string name = "/proc/" + std::to_string(first) + "/comm";
  EXPECT_TRUE(WaitFor([&] { return Read(name) == "quillmend-page\n"; })) << Read(name);
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return page.helper() != first && page.helper() > 0; }));
  EXPECT_TRUE(WaitFor([&] { return ProcessState(first).empty(); }))
      << "state " << ProcessState(first);
  EXPECT_TRUE(fs::exists(*file));
  // Once the page is removed, its helper ends and is reaped too.
  const pid_t second = page.helper();
  page.remove();
  EXPECT_FALSE(fs::exists(fs::path(*file).parent_path()));
  EXPECT_TRUE(WaitFor([&] { return ProcessState(second).empty(); }));
}

// The opener's descriptors as a stand-in opener lists them: number, what it
// leads to.
std::vector<std::pair<int, std::string>> Descriptors(const std::string& listing) {
  std::vector<std::pair<int, std::string>> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    size_t space = line.rfind(' ', arrow - 1);
    out.emplace_back(std::stoi(line.substr(space + 1, arrow - space - 1)), line.substr(arrow + 4));
  }
  return out;
}

TEST_F(PageTest, TheOpenerHoldsNothingOfTheProgramsOwn) {
  // A stand-in opener that lists its descriptors, its session and the
  // signals it ignores, then says what it read.
  const std::string bin = Folder("bin");
  Write(bin + "/xdg-open",
        "#!/bin/sh\n"
        "ls -l /proc/$$/fd > \"$0.fds\"\n"
        "cut -d' ' -f6 /proc/$$/stat > \"$0.session\"\n"
        "grep SigIgn /proc/$$/status > \"$0.ignored\"\n"
        "cat > \"$0.read\"\n"
        "echo \"$1\" > \"$0.args\"\n");
  fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
  // Descriptors this process left open to children, as a library might.
  int leaky[2], pair[2];
  ASSERT_EQ(::pipe(leaky), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &before);
  const char* path = std::getenv("PATH");
  const std::string oldPath = path ? path : "";
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  bool failed = false;
  runOpener(root + "/page.html", std::chrono::seconds(5), [&] { failed = true; });
  EXPECT_TRUE(WaitFor([&] { return fs::exists(bin + "/xdg-open.args"); }));

  ::setenv("PATH", oldPath.c_str(), 1);
  ::sigaction(SIGUSR1, &before, nullptr);
  for (int fd : {leaky[0], leaky[1], pair[0], pair[1]}) ::close(fd);
  EXPECT_FALSE(failed);
  EXPECT_EQ(Read(bin + "/xdg-open.args"), root + "/page.html\n");
  EXPECT_EQ(Read(bin + "/xdg-open.read"), "");
  // Besides its standard three, only the shell's own: its script, and its
  // copies of descriptors it redirects; no pipe, socket or terminal.
  const std::string listing = Read(bin + "/xdg-open.fds");
  auto fds = Descriptors(listing);
  ASSERT_GE(fds.size(), 3u) << listing;
  for (const auto& [fd, to] : fds) {
    if (fd == 0 || fd == 2) {
      EXPECT_EQ(to, "/dev/null") << fd;
    }
    EXPECT_TRUE(to == "/dev/null" || to == bin + "/xdg-open" || to == bin + "/xdg-open.fds")
        << fd << " -> " << to;
  }
  // A session of its own has its own number as the session's.
  EXPECT_NE(Read(bin + "/xdg-open.session"), std::to_string(::getsid(0)) + "\n");
  // It takes signals as a program started afresh does.
  std::string ignored = Read(bin + "/xdg-open.ignored");
  ASSERT_TRUE(ignored.starts_with("SigIgn:")) << ignored;
  EXPECT_EQ(std::stoull(ignored.substr(7), nullptr, 16) & (1ull << (SIGUSR1 - 1)), 0u) << ignored;
}

}  // namespace
}  // namespace desktop::sim
