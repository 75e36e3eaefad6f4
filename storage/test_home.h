// A fresh home folder per test, so that nothing touches the real one.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/engine.h"
#include "storage/store.h"

namespace storage {

// The comment lines every written replacement list begins with.
inline const std::string kHeader(engine::replacementsHeader);

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteText(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Writes a file as an editor would, with a modification time of its own so
// that the change shows even within the file system's time resolution.
inline void HandEdit(const std::string& path, std::string_view bytes) {
  static int64_t tick = 1'600'000'000;
  WriteText(path, bytes);
  struct timespec times[2] = {{++tick, 0}, {tick, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

inline std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    out.push_back(e.path().filename().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

inline bool RunningAsRoot() {
  return ::geteuid() == 0;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qmd-home-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    data = home + "/Library/Application Support/Quillmend";
    store = MakeStore();
  }
  ~StoreTest() override {
    base::SetFaultHookForTesting(nullptr);
    std::filesystem::permissions(home, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(home);
  }

  // A first start: data folder, settings and the lists loaded.
  void Start() {
    ASSERT_EQ(store->initData(), std::nullopt);
    store->loadLists(*eng);
  }

  // A later start of the program on the same home folder.
  void Restart() {
    store = MakeStore();
    Start();
  }

  // Saves do not wait for files written just now, as a test writes them,
  // unless a test asks for it.
  std::unique_ptr<Store> MakeStore() {
    auto s = std::make_unique<Store>(home);
    s->setSettleTimeForTesting(std::chrono::milliseconds(0));
    s->setMaxReplacementBytesForTesting(replacementBound);
    return s;
  }
  // The bound of "replacements.txt" in stores made from now on: tests of
  // lists too large to read lower it to keep their files small.
  size_t replacementBound = kMaxReplacementBytes;

  std::vector<engine::Replacement> Loaded() {
    std::lock_guard lock(store->stateMu);
    return store->loadedReplacements;
  }
  // The version of the replacement list a window would be shown now.
  int64_t ReplacementsVersion() {
    std::lock_guard lock(store->stateMu);
    return store->replacementsVersion;
  }
  std::string Problem() {
    std::lock_guard lock(store->stateMu);
    return store->syncProblem;
  }
  // What the engine makes of a typed word: its replacement, or "(none)".
  std::string Found(std::string_view word) {
    auto l = eng->Replacement(word);
    return l.found ? l.result : "(none)";
  }
  Settings Current() {
    std::lock_guard lock(store->stateMu);
    return store->settings;
  }
  std::string Path(std::string_view name) { return data + "/" + std::string(name); }

  std::string home;
  std::string data;
  std::unique_ptr<Store> store;
  std::unique_ptr<engine::Engine> eng = engine::New(engine::DefaultSettings(), {});
};

}  // namespace storage
