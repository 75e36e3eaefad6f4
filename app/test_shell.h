// A shell on a fresh home folder with small word lists and a clock the test
// moves.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/app.h"
#include "app/test_ui.h"
#include "engine/test_access.h"
#include "storage/test_home.h"

namespace app::testing {

class ShellTest : public storage::StoreTest {
 protected:
  ShellTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    ui.home = home;
  }

  // Start-up up to the lists: data folder, word lists, engine, lists.
  void StartShell() {
    ASSERT_EQ(store->initData(), std::nullopt);
    shell = std::make_unique<Shell>(*store, *use);
    shell->now = [this] { return clock; };
    shell->loadDict = [this](std::string_view code) -> base::Result<engine::DictRef> {
      ++loads;
      if (missing.contains(std::string(code))) return base::Error{"no such list"};
      return engine::testing::MakeDict(code, {{"receive", 5000}, {"friend", 5000}, {"the", 60000}});
    };
    ASSERT_EQ(shell->loadWordLists(), std::nullopt);
    shell->configureEngine();
    store->loadLists(*shell->appEngine);
  }

  void SetSettings(auto change) {
    ASSERT_EQ(store->initData(), std::nullopt);
    std::lock_guard lock(store->stateMu);
    change(store->settings);
    ASSERT_EQ(store->saveSettings(), std::nullopt);
  }

  // 14 December 2026 at the given time, UTC.
  static WallClock::time_point At(int hour, int minute) {
    using namespace std::chrono;
    return sys_days(year(2026) / December / 14) + hours(hour) + minutes(minute);
  }

  FakeUi ui;
  Ui* use = &ui;  // what StartShell gives the shell
  std::unique_ptr<Shell> shell;
  WallClock::time_point clock = At(15, 4);
  std::set<std::string> missing;
  std::atomic<int> loads{0};  // word lists may be loaded from several threads
};

}  // namespace app::testing
