/*
 * Tests the login item against a fresh temporary home folder in each test. The checks cover the
 * exact property list written, the file and folder modes, switching on or off twice, XML escaping,
 * and the errors from a missing executable and from an unwritable Library folder.
 */
#include "app/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "storage/test_home.h"

namespace app {
namespace {

namespace fs = std::filesystem;

class LoginItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template must be a writable array. TearDown
    // removes the whole tree.
    char tmpl[] = "/tmp/qmd-login-XXXXXX";
    home = mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(home); }
  std::string home;
};

TEST_F(LoginItem, WritesTheAgentForTheRunningProgram) {
  EXPECT_EQ(agentPath(home), home + "/Library/LaunchAgents/com.brindlewood.quillmend.plist");
  EXPECT_FALSE(loginItemEnabled(home));
  // No LaunchAgents folder yet: switching on makes it.
  ASSERT_EQ(setLoginItem(home, true, std::string("/Apps/Q.app/Contents/MacOS/quillmend")),
            std::nullopt);
  EXPECT_TRUE(loginItemEnabled(home));
  EXPECT_EQ(storage::ReadText(agentPath(home)),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
            "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
            "<plist version=\"1.0\"><dict>\n"
            "<key>Label</key><string>com.brindlewood.quillmend</string>\n"
            "<key>ProgramArguments</key><array><string>/Apps/Q.app/Contents/MacOS/quillmend"
            "</string><string>--background</string></array>\n"
            "<key>RunAtLoad</key><true/>\n"
            "<key>ProcessType</key><string>Interactive</string>\n"
            "</dict></plist>\n");
  struct stat st {};
  ASSERT_EQ(stat(agentPath(home).c_str(), &st), 0);
  // The file is readable by all and writable only by its owner; the LaunchAgents folder that was
  // made is searchable by all.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat((home + "/Library/LaunchAgents").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  // On again: the same one file.
  ASSERT_EQ(setLoginItem(home, true, std::string("/Apps/Q.app/Contents/MacOS/quillmend")),
            std::nullopt);
  // Exactly one entry: writing again replaces the file rather than adding a second one.
  EXPECT_EQ(std::distance(fs::directory_iterator(home + "/Library/LaunchAgents"),
                          fs::directory_iterator{}),
            1);

  // Off twice: no error either time.
  EXPECT_EQ(setLoginItem(home, false, base::Error{"unused"}), std::nullopt);
  EXPECT_FALSE(loginItemEnabled(home));
  EXPECT_EQ(setLoginItem(home, false, base::Error{"unused"}), std::nullopt);
}

TEST_F(LoginItem, EscapesThePathInOnePass) {
  // The é and the quotes pass through unchanged. Only &, < and > are replaced, and the & of "&lt;"
  // is escaped again.
  std::string plist = agentPlist("/a&b/<c>/&lt;/\"é\"");
  EXPECT_NE(plist.find("<string>/a&amp;b/&lt;c&gt;/&amp;lt;/\"é\"</string>"), std::string::npos)
      << plist;
}

TEST_F(LoginItem, NoExecutablePathWritesNothing) {
  auto err = setLoginItem(home, true, base::Error{"no executable path"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "no executable path");
  // No folder is made when the executable is an error.
  EXPECT_FALSE(fs::exists(home + "/Library"));
}

TEST_F(LoginItem, AnyFileThereCountsAsOn) {
  fs::create_directories(home + "/Library/LaunchAgents");
  // Only the file's presence matters, not its contents.
  std::ofstream(agentPath(home)) << "written by someone else";
  EXPECT_TRUE(loginItemEnabled(home));
}

TEST_F(LoginItem, AFolderThatCannotBeWrittenIsTheError) {
  // A file where the Library folder should be.
  std::ofstream(home + "/Library") << "x";
  // A Status is true when it holds an error: the LaunchAgents folder cannot be made beneath a
  // plain file.
  EXPECT_TRUE(setLoginItem(home, true, std::string("/bin/quillmend")));
  // Removing from under a file is no missing file: it is reported.
  EXPECT_TRUE(setLoginItem(home, false, base::Error{"unused"}));
}

}  // namespace
}  // namespace app
