#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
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

TEST_F(FilesTest, AtomicWriteCreatesFoldersAndSetsMode) {
  std::string f = dir_ + "/x/y/list.txt";
  ASSERT_FALSE(WriteFileAtomic(f, "one\n"));
  EXPECT_EQ(*ReadFileBounded(f, 100), "one\n");
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_FALSE(WriteFileAtomic(f, "two\n", 0644));
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((dir_ + "/x").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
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
    EXPECT_EQ(*ReadFileBounded(f, 100), "old\n") << step;
    EXPECT_EQ(Entries(), std::vector<std::string>{"list.txt"}) << step;
  }
}

TEST_F(FilesTest, RemovesOnlyTheTemporariesOfKilledWrites) {
  // What a write killed before its rename leaves, beside look-alikes that
  // are someone else's.
  for (std::string name : {".tmp-1", ".tmp-123456789012", "keep.txt", ".tmp-", ".tmp-12a",
                           "x.tmp-1", ".tmp-1.txt", "tmp-1"}) {
    ASSERT_FALSE(WriteFilePlain(dir_ + "/" + name, "x"));
  }
  ASSERT_FALSE(MakeDirs(dir_ + "/.tmp-7"));
  ASSERT_EQ(symlink((dir_ + "/keep.txt").c_str(), (dir_ + "/.tmp-8").c_str()), 0);
  EXPECT_EQ(RemoveAtomicTemps(dir_), 2);
  EXPECT_EQ(Entries(), (std::vector<std::string>{".tmp-", ".tmp-1.txt", ".tmp-12a", ".tmp-7",
                                                 ".tmp-8", "keep.txt", "tmp-1", "x.tmp-1"}));
  EXPECT_EQ(RemoveAtomicTemps(dir_ + "/missing"), 0);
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
