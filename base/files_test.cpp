#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

namespace base {
namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmd-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    SetFaultHookForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::vector<std::string> Entries() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string dir_;
};

TEST_F(FilesTest, BoundedReadRefusesFoldersAndPipes) {
  std::string f = dir_ + "/a.txt";
  ASSERT_FALSE(WriteFilePlain(f, "hello world"));
  auto r = ReadFileBounded(f, 5);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "hello ");  // limit plus one byte
  EXPECT_EQ(*ReadFileBounded(f, 100), "hello world");

  auto d = ReadFileBounded(dir_, 100);
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().code, EISDIR);

  std::string fifo = dir_ + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(ReadFileBounded(fifo, 100).ok());  // must not block

  auto missing = ReadFileBounded(dir_ + "/none", 10);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().NotExist());
}

mode_t Mode(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A new file gets the mode asked for; a file rewritten keeps its own, and
// its owner, also through a link, so a private list stays private.
// A text file's size against its bound, a CR LF counted as one byte where
// asked; and a digest that tells whether the file still holds what was read.
TEST_F(FilesTest, TextFilesAreBoundedAndDigested) {
  const std::string f = dir_ + "/t.txt";
  ASSERT_FALSE(WriteFilePlain(f, "ab\r\ncd\r\n"));
  EXPECT_TRUE(ReadTextFile(f, 8).ok());
  EXPECT_EQ(ReadTextFile(f, 7).error().code, EFBIG);
  auto crlf = ReadTextFile(f, 6, SizeMeasure::crlfAsOne);
  ASSERT_TRUE(crlf.ok());
  EXPECT_EQ(crlf->text, "ab\r\ncd\r\n");
  EXPECT_EQ(ReadTextFile(f, 5, SizeMeasure::crlfAsOne).error().message,
            "read " + f + ": file is larger than 5 bytes");

  FileInfo info;
  EXPECT_EQ(*DigestFile(f, info), crlf->digest);
  EXPECT_EQ(info.ino, crlf->info.ino);
  std::string big(3 * 65536 + 7, 'x');
  ASSERT_FALSE(WriteFilePlain(f, big));
  EXPECT_EQ(*DigestFile(f, info), Digest(big));
  big[65536] = 'y';
  EXPECT_NE(*DigestFile(f, info), Digest(big));
  ASSERT_FALSE(WriteFilePlain(f, ""));
  EXPECT_EQ(*DigestFile(f, info), Digest(""));
}

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndKeepsModes) {
  std::string f = dir_ + "/x/y/list.txt";
  ASSERT_FALSE(WriteFileAtomic(f, "one\n"));
  EXPECT_EQ(*ReadFileBounded(f, 100), "one\n");
  EXPECT_EQ(Mode(f), 0600u);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ + "/x"));
  std::string g = dir_ + "/new.txt";
  ASSERT_FALSE(WriteFileAtomic(g, "new\n", 0644));
  EXPECT_EQ(Mode(g), 0644u);

  for (mode_t mode : {0600, 0640, 0604}) {
    ASSERT_EQ(chmod(g.c_str(), mode), 0);
    ASSERT_FALSE(WriteFileAtomic(g, "again\n", 0644));
    EXPECT_EQ(Mode(g), mode);
  }
  const std::string linked = dir_ + "/linked.txt";
  ASSERT_EQ(chmod(g.c_str(), 0640), 0);
  ASSERT_EQ(symlink(g.c_str(), linked.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(linked, "through\n", 0644));
  EXPECT_EQ(Mode(g), 0640u);
  EXPECT_EQ(*ReadFileBounded(g, 100), "through\n");

  // Another user's file stays theirs, where the program may say so.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(g.c_str(), 4321, 4321), 0);
    ASSERT_FALSE(WriteFileAtomic(linked, "root's save\n", 0644));
    struct stat st;
    ASSERT_EQ(stat(g.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }

  // A rewrite parts the file from its other names.
  const std::string other = dir_ + "/other-name.txt";
  ASSERT_FALSE(WriteFileAtomic(g, "shared\n", 0644));
  ASSERT_EQ(link(g.c_str(), other.c_str()), 0);
  ASSERT_FALSE(WriteFileAtomic(g, "parted\n", 0644));
  EXPECT_EQ(*ReadFileBounded(other, 100), "shared\n");
}

// A new file's mode is what a file made with open() gets: less the umask.
TEST_F(FilesTest, NewFilesTakeTheUmask) {
  const mode_t before = umask(077);
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/atomic.txt", "x", 0644));
  ASSERT_FALSE(AppendFile(dir_ + "/appended.txt", "x"));
  umask(before);
  EXPECT_EQ(Mode(dir_ + "/atomic.txt"), 0600u);
  EXPECT_EQ(Mode(dir_ + "/appended.txt"), 0600u);
  // A rewrite keeps the mode the file has, whatever the umask.
  ASSERT_EQ(chmod((dir_ + "/atomic.txt").c_str(), 0644), 0);
  umask(077);
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/atomic.txt", "y", 0644));
  umask(before);
  EXPECT_EQ(Mode(dir_ + "/atomic.txt"), 0644u);
}

// A pipe, a socket or a folder where a file should be is neither read,
// written over nor appended to, at once and with a reason a person
// understands; a pipe no one reads never holds the caller.
TEST_F(FilesTest, SpecialFilesAreRefusedInWords) {
  const std::string fifo = dir_ + "/pipe", sock = dir_ + "/socket", folder = dir_ + "/folder";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    std::string path, kind;
  } cases[] = {{fifo, "a named pipe"}, {sock, "a socket"}, {folder, "a folder"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string why = c.path + ": it is " + c.kind + ", not a regular file";
    if (c.kind != "a folder") {
      auto read = ReadFileBounded(c.path, 100);
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message, "read " + why);
    }
    auto written = WriteFileAtomic(c.path, "x");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->message, "write " + why);
    auto appended = AppendFile(c.path, "x");
    ASSERT_TRUE(appended);
    if (c.kind != "a folder") EXPECT_EQ(appended->message, "append " + why);
  }
  close(s);
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
  EXPECT_TRUE(std::filesystem::is_socket(sock));
}

// The last check before the rename can stop the write: nothing replaced,
// nothing left behind.
TEST_F(FilesTest, AWriteStoppedBeforeItsRenameLeavesTheOldFile) {
  const std::string f = dir_ + "/list.txt";
  ASSERT_FALSE(WriteFileAtomic(f, "old\n"));
  bool asked = false;
  auto err = WriteFileAtomic(f, "new\n", 0644, [&]() -> Status {
    asked = true;
    return Error{"changed", 0, ErrorKind::changed};
  });
  ASSERT_TRUE(asked);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->kind, ErrorKind::changed);
  EXPECT_EQ(*ReadFileBounded(f, 100), "old\n");
  EXPECT_EQ(Entries(), std::vector<std::string>{"list.txt"});
}

TEST_F(FilesTest, FailedAtomicWriteKeepsOldFileAndLeavesNoTemporary) {
  std::string f = dir_ + "/list.txt";
  ASSERT_FALSE(WriteFileAtomic(f, "old\n"));
  for (std::string step : {"create", "write", "sync", "rename"}) {
    SetFaultHookForTesting(
        [&](std::string_view s, const std::string&) { return s == step ? EIO : 0; });
    auto err = WriteFileAtomic(f, "new\n");
    ASSERT_TRUE(err) << step;
    EXPECT_EQ(err->code, EIO);
    // The file being written is named, never its temporary file.
    EXPECT_EQ(err->message, "write " + f + ": input/output error") << step;
    EXPECT_EQ(*ReadFileBounded(f, 100), "old\n") << step;
    EXPECT_EQ(Entries(), std::vector<std::string>{"list.txt"}) << step;
  }
}

// Dates a path (the link itself when it is one) `secs` seconds from now.
void Age(const std::string& path, int secs) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec += secs;
  struct timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST_F(FilesTest, RemovesOnlyTheOldTemporariesOfKilledWrites) {
  const std::string own = ".quillmend-0123456789abcdef.tmp";
  const int hourAgo = -3600 - 60, hourAhead = 3600;
  struct Entry {
    std::string name;
    int age;  // seconds from now
    bool removed;
  };
  // What a write killed before its rename leaves, beside files that a
  // running save may still write, and look-alikes that are someone else's.
  const Entry files[] = {
      {own, hourAgo, true},
      {".quillmend-fedcba9876543210.tmp", 0, false},          // a save may be writing it
      {".quillmend-00000000000000ff.tmp", hourAhead, false},  // another computer's clock
      {".quillmend-0123.tmp", hourAgo, false},
      {".quillmend-0123456789ABCDEF.tmp", hourAgo, false},
      {"x.quillmend-0123456789abcdef.tmp", hourAgo, false},
      {own + ".txt", hourAgo, false},
      {".tmp-1", hourAgo, false},
      {".tmp-123456789012", hourAgo, false},
      {"keep.txt", hourAgo, false},
  };
  for (const auto& f : files) {
    ASSERT_FALSE(WriteFilePlain(dir_ + "/" + f.name, "x"));
    Age(dir_ + "/" + f.name, f.age);
  }
  // Old and with the right names, but a folder, a link and a file with a
  // second name.
  const std::string folder = ".quillmend-1111111111111111.tmp",
                    symbolic = ".quillmend-2222222222222222.tmp",
                    twoNames = ".quillmend-3333333333333333.tmp";
  ASSERT_FALSE(MakeDirs(dir_ + "/" + folder));
  ASSERT_EQ(symlink((dir_ + "/keep.txt").c_str(), (dir_ + "/" + symbolic).c_str()), 0);
  ASSERT_FALSE(WriteFilePlain(dir_ + "/" + twoNames, "x"));
  ASSERT_EQ(link((dir_ + "/" + twoNames).c_str(), (dir_ + "/hard.txt").c_str()), 0);
  for (const auto& name : {folder, symbolic, twoNames}) Age(dir_ + "/" + name, hourAgo);

  EXPECT_EQ(RemoveAtomicTemps(dir_), 1);
  std::vector<std::string> want{folder, symbolic, twoNames, "hard.txt"};
  for (const auto& f : files) {
    if (!f.removed) want.push_back(f.name);
  }
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Entries(), want);
  EXPECT_EQ(RemoveAtomicTemps(dir_ + "/missing"), 0);

  // Dated past 2262, beyond any count of nanoseconds: ahead, so not old.
  const std::string far = dir_ + "/.quillmend-4444444444444444.tmp";
  ASSERT_FALSE(WriteFilePlain(far, "x"));
  struct timespec times[2] = {{10'500'000'000, 0}, {10'500'000'000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, far.c_str(), times, 0), 0);
  EXPECT_EQ(RemoveAtomicTemps(dir_), 0);
  EXPECT_EQ(Stat(far)->mtimeSec, 10'500'000'000);
  ASSERT_EQ(unlink(far.c_str()), 0);

  // The names it removes are the ones a write makes.
  ASSERT_FALSE(WriteFileAtomic(dir_ + "/list.txt", "one\n"));
  std::vector<std::string> before = Entries();
  SetFaultHookForTesting([&](std::string_view s, const std::string&) {
    if (s != "rename") return 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      std::string name = e.path().filename();
      if (std::find(before.begin(), before.end(), name) == before.end()) {
        EXPECT_TRUE(IsAtomicTempName(name)) << name;
      }
    }
    return EIO;
  });
  EXPECT_TRUE(WriteFileAtomic(dir_ + "/list.txt", "two\n"));
}

// A list kept elsewhere (dotfiles, another drive) and linked in: a write
// replaces the file at the end of the links and the links stay; a link to
// nothing is a file that cannot be read, and is never written.
TEST_F(FilesTest, WritesGoThroughLinksAndNeverThroughALinkToNothing) {
  const std::string dots = dir_ + "/dotfiles", data = dir_ + "/data";
  ASSERT_FALSE(MakeDirs(dots));
  ASSERT_FALSE(MakeDirs(data));
  ASSERT_FALSE(WriteFilePlain(dots + "/list.txt", "old\n"));
  const std::string rel = data + "/list.txt", chain = dir_ + "/chain.txt";
  ASSERT_EQ(symlink("../dotfiles/list.txt", rel.c_str()), 0);
  ASSERT_EQ(symlink(rel.c_str(), chain.c_str()), 0);
  auto isLink = [](const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  };
  for (const std::string& path : {rel, chain}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(WriteFileAtomic(path, path, 0644), std::nullopt);
    EXPECT_TRUE(isLink(rel));
    EXPECT_TRUE(isLink(chain));
    EXPECT_EQ(*ReadFileBounded(dots + "/list.txt", 100), path);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dots), {}), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data), {}), 1);
  }

  // The drive is away.
  ASSERT_EQ(rename(dots.c_str(), (dir_ + "/away").c_str()), 0);
  const std::string missing = data + "/../dotfiles/list.txt";
  for (const std::string& path : {rel, chain}) {
    SCOPED_TRACE(path);
    auto err = WriteFileAtomic(path, "new\n");
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "write " + path + ": the link's target " + missing + " is missing");
    auto read = ReadFileBounded(path, 100);
    ASSERT_FALSE(read.ok());
    EXPECT_FALSE(read.error().NotExist());
    EXPECT_EQ(read.error().message,
              "open " + path + ": the link's target " + missing + " is missing");
    auto info = Stat(path);
    ASSERT_TRUE(info.ok());
    EXPECT_FALSE(info->exists);
    EXPECT_TRUE(info->dangling);
  }
  EXPECT_TRUE(isLink(rel));
  EXPECT_FALSE(std::filesystem::exists(dots));
  // A plain missing file is no link.
  EXPECT_TRUE(ReadFileBounded(data + "/none", 100).error().NotExist());
  EXPECT_FALSE(Stat(data + "/none")->dangling);

  // Links in a ring lead nowhere either.
  ASSERT_EQ(symlink("b", (dir_ + "/a").c_str()), 0);
  ASSERT_EQ(symlink("a", (dir_ + "/b").c_str()), 0);
  EXPECT_EQ(WriteFileAtomic(dir_ + "/a", "x")->code, ELOOP);
  EXPECT_TRUE(isLink(dir_ + "/a"));
}

TEST_F(FilesTest, AtomicWriteIntoReadOnlyFolderFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  std::string ro = dir_ + "/ro";
  ASSERT_FALSE(MakeDirs(ro));
  chmod(ro.c_str(), 0555);
  EXPECT_TRUE(WriteFileAtomic(ro + "/f", "x"));
  chmod(ro.c_str(), 0755);
}

TEST_F(FilesTest, MakeDirsRefusesAFileInTheWay) {
  ASSERT_FALSE(WriteFilePlain(dir_ + "/f", "x"));
  EXPECT_TRUE(MakeDirs(dir_ + "/f/sub"));
  EXPECT_FALSE(MakeDirs(dir_ + "/a/b/c"));
  EXPECT_FALSE(MakeDirs(dir_ + "/a/b/c"));
}

TEST(Paths, CleanAndJoin) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {{"a//b/./c/..", "a/b"}, {"/../x/", "/x"}, {"", "."}, {"/", "/"}, {"../a", "../a"}};
  for (auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
  EXPECT_EQ(JoinPath("/home/u/", "Library/x"), "/home/u/Library/x");
  EXPECT_EQ(DirName("/a/b/c.txt"), "/a/b");
  EXPECT_EQ(BaseName("/a/b/c.txt"), "c.txt");
}

TEST_F(FilesTest, GlobOneLevelSortsAndMatchesDotFiles) {
  for (auto n : {"CloudStorage", "GoogleDrive-a@x", "GoogleDrive-b@x", ".GoogleDrive-c"})
    ASSERT_FALSE(MakeDirs(dir_ + "/" + n));
  auto m = GlobOneLevel(dir_, "*GoogleDrive-*");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(BaseName(m[0]), ".GoogleDrive-c");
  EXPECT_EQ(BaseName(m[2]), "GoogleDrive-b@x");
  EXPECT_TRUE(GlobOneLevel(dir_ + "/missing", "*").empty());
}

}  // namespace
}  // namespace base
