// The service on the real bridge over the simulated desktop: the panels,
// addresses and system defaults the actions reach are the desktop's own,
// answered on its main thread while the request's connection waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/ui.h"
#include "bridge/bridge.h"
#include "desktop/sim/sim.h"
#include "service/service.h"
#include "service/test_client.h"
#include "storage/test_home.h"

namespace service {
namespace {

class ServiceOnDesktopTest : public storage::StoreTest {
 protected:
  // Builds everything in dependency order: the desktop gets the test home, word lists load and the
  // engine is configured before the store loads its lists into it, and the service is built on the
  // finished shell. Each ASSERT ends the test when a step reports an error.
  void SetUp() override {
    desk.setHome(home);
    ASSERT_EQ(store->initData(), std::nullopt);
    shell = std::make_unique<app::Shell>(*store, ui);
    ASSERT_EQ(shell->loadWordLists(), std::nullopt);
    shell->configureEngine();
    store->loadLists(*shell->appEngine);
    svc = std::make_unique<Service>(*shell);
    ASSERT_TRUE(svc->start().ok());
  }
  // Drops the service before the fixture's members and base are destroyed, so its server is gone
  // while the shell and store still exist.
  void TearDown() override { svc.reset(); }

  // The request runs on a task of its own while this thread, the desktop's
  // main thread, serves the main queue as the program's main thread does.
  jsonfile::Value Request(std::string_view method, std::string_view path, std::string body = "") {
    // The request must carry the exact Host and the X-QMD-Key header that the server checks;
    // without them it would be answered 403.
    const std::string addr = svc->server().addr(), key = svc->server().key();
    // The lambda captures by reference, which holds because Request does not return before
    // answer.get().
    auto answer = std::async(std::launch::async, [&] {
      testing::Client c(addr);
      return c.request(method, path, {{"Host", addr}, {"X-QMD-Key", key}}, body);
    });
    // Polls with a zero wait, so this thread never blocks and keeps serving the main queue. The
    // panels and defaults the request reaches are answered here; waiting on get() first would
    // leave them unanswered while the request waits.
    desk.runUntil(
        [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // A missing response, a status other than 200 or a body that is not JSON fails the test, and
    // an empty Value is returned.
    auto r = answer.get();
    EXPECT_TRUE(r && r->status == 200);
    if (!r) return {};
    auto v = jsonfile::Parse(r->body);
    EXPECT_TRUE(v.ok());
    return v.ok() ? *v : jsonfile::Value();
  }
  // Quote escapes the action name, so any text makes valid JSON.
  jsonfile::Value Do(std::string_view what) {
    return Request("POST", "/api/do", "{\"what\":" + jsonfile::Quote(what) + "}");
  }
  static std::string Msg(const jsonfile::Value& v) { return v.find("msg")->text(); }
  static bool Ok(const jsonfile::Value& v) { return v.find("ok")->flag(); }

  // Members initialize in declaration order: native is built on desk and ui on native, so this
  // order must stay.
  desktop::sim::SimDesktop desk;
  bridge::Bridge native{desk};
  app::BridgeUi ui{native};
  std::unique_ptr<app::Shell> shell;
  std::unique_ptr<Service> svc;
};

// Cancelling the first panel leaves syncing off, with ok set and no message. The second panel
// picks a folder in the cloud drive.
TEST_F(ServiceOnDesktopTest, SyncFolderFromTheFolderPanel) {
  desk.answerOpenPanel(std::nullopt);
  auto v = Do("chooseSync");
  EXPECT_TRUE(Ok(v));
  EXPECT_EQ(Msg(v), "");

  std::string cloud = home + "/Library/Mobile Documents/com~apple~CloudDocs/Shared";
  // The folder must exist, since the service writes the whitelist into a subfolder of it.
  std::filesystem::create_directories(cloud);
  desk.answerOpenPanel(cloud);
  v = Do("chooseSync");
  EXPECT_TRUE(Ok(v));
  EXPECT_EQ(Msg(v), "Syncing is on. Choose the same folder on your other computers.");
  auto panels = desk.openPanels();
  // The cancelled panel counts too, so the folder panel is at index 1.
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[1].message,
            "Choose a folder in your cloud drive (iCloud Drive, OneDrive, Dropbox…). Pick the same "
            "folder on your other computers.");
  EXPECT_TRUE(panels[1].canChooseDirectories);
  EXPECT_FALSE(panels[1].canChooseFiles);
  EXPECT_EQ(v.find("state")->find("settings")->find("syncFolder")->text(), cloud);
  EXPECT_TRUE(storage::Exists(cloud + "/Quillmend Sync/whitelist.txt"));

  v = Do("stopSync");
  EXPECT_EQ(Msg(v), "Syncing is off. Your lists are kept on this computer.");
  EXPECT_EQ(v.find("state")->find("settings")->find("syncFolder")->text(), "");
}

TEST_F(ServiceOnDesktopTest, ExportAndImportThroughTheDesktopsPanels) {
  ASSERT_TRUE(Ok(Request("POST", "/api/whitelist/add", R"({"word":"zzyzx"})")));
  std::string out = home + "/Desktop/words.txt";
  std::filesystem::create_directories(home + "/Desktop");
  desk.answerSavePanel(out);
  auto v = Do("exportWhitelist");
  EXPECT_EQ(Msg(v), "Saved 1 words to words.txt.");
  ASSERT_EQ(desk.savePanels().size(), 1u);
  EXPECT_EQ(desk.savePanels()[0].nameFieldStringValue, "Quillmend whitelist.txt");
  EXPECT_THAT(storage::ReadText(out), ::testing::HasSubstr("zzyzx"));

  // Each system replacement is a dictionary of "replace" and "with" strings. The import reports
  // the trigger as field "t".
  desktop::DefaultsValue item{.kind = desktop::DefaultsValue::Kind::Dictionary};
  item.dictionary = {{"replace", {.string = "brb"}}, {"with", {.string = "be right back"}}};
  desk.setStandardDefaultsArray("NSUserDictionaryReplacementItems",
                                std::vector<desktop::DefaultsValue>{item});
  v = Do("importMacReplacements");
  EXPECT_TRUE(Ok(v));
  ASSERT_EQ(v.find("state")->find("replacements")->items().size(), 1u);
  EXPECT_EQ(v.find("state")->find("replacements")->items()[0].find("t")->text(), "brb");
}

TEST_F(ServiceOnDesktopTest, SystemSettingsAndSpellingFlag) {
  auto v = Do("keyboardSettings");
  EXPECT_TRUE(Ok(v));
  EXPECT_THAT(
      desk.openedURLs(),
      ::testing::Contains("x-apple.systempreferences:com.apple.Keyboard-Settings.extension"));
  EXPECT_TRUE(v.find("state")->find("status")->find("sysSpellfix")->flag());
  // Only the kind is set, so the Boolean keeps its default value, which the check below expects to
  // read as off.
  desk.setGlobalDefault("NSAutomaticSpellingCorrectionEnabled",
                        desktop::DefaultsValue{.kind = desktop::DefaultsValue::Kind::Boolean});
  // A plain GET shows the change, so the flag is read from the defaults when the state is
  // requested.
  v = Request("GET", "/api/state");
  EXPECT_FALSE(v.find("state")->find("status")->find("sysSpellfix")->flag());
}

}  // namespace
}  // namespace service
