/*
 * Drives the settings service end to end over real loopback sockets. Each test gets a store on a
 * fresh home folder, a shell with a scripted desktop and a fixed clock, and a started service,
 * then sends requests through a client. The fixture's Raw fills in the server's own Host and key
 * headers and opens a new connection whenever the server closes one; Post also checks a JSON
 * reply's headers and parses it. Tests check both the state in the reply and what reached the
 * files on disk, the engine or the fake desktop, often while a hook makes one file step fail. The
 * last test runs single requests in a child process to measure their memory.
 */
#include "service/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/test_ui.h"
#include "service/settings_page.h"
#include "service/test_child.h"
#include "service/test_client.h"
#include "storage/test_home.h"

namespace service {
namespace {

using testing::Client;
using ::testing::ElementsAre;
using testing::Reply;

// A started program on a fresh home folder: store, shell with a scripted
// desktop, and the service on a loopback port; requests go over sockets.
class ServiceTest : public storage::StoreTest {
 protected:
  // The zone is set to UTC and tzset is called before anything formats a time, so the labelled
  // date and time formats and the preview render the same on any machine.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The fake desktop needs the home folder and an executable path before the shell is built; the
    // login item test later empties exe to make the login item fail.
    ui.home = home;
    ui.exe = "/Applications/Quillmend.app/Contents/MacOS/quillmend";
    // Each step uses what the one before made: data folder, shell, word lists, engine, lists
    // loaded into that engine, and only then the service.
    ASSERT_EQ(store->initData(), std::nullopt);
    shell = std::make_unique<app::Shell>(*store, ui);
    // 5 March 2026, 14:07:09 UTC.
    shell->now = [] { return app::WallClock::time_point(std::chrono::seconds(1772719629)); };
    // ASSERT ends the setup at the first step that fails, so no test runs against a half-built
    // program.
    ASSERT_EQ(shell->loadWordLists(), std::nullopt);
    shell->configureEngine();
    store->loadLists(*shell->appEngine);
    svc = std::make_unique<Service>(*shell);
    // start answers the full window address, kept in window for the address test; the client
    // connects to the server's bare host and port instead.
    auto addr = svc->start();
    ASSERT_TRUE(addr.ok());
    window = *addr;
    client = std::make_unique<Client>(svc->server().addr());
  }
  // The client goes before the service, so no open connection of the fixture outlives the server.
  void TearDown() override {
    client.reset();
    svc.reset();
  }

  // Both are read from the running server on each call rather than copied at setup.
  const std::string& Addr() { return svc->server().addr(); }
  const std::string& Key() { return svc->server().key(); }

  // key and host default to the server's own. Passing "" as the key leaves the X-QMD-Key header
  // out entirely, which is how keyless requests are sent; any other string is sent as it is, so
  // Raw("GET", "/api/state", "", "0123") sends a wrong key.
  Reply Raw(std::string_view method, std::string_view path, std::string_view body = {},
            std::optional<std::string> key = std::nullopt,
            std::optional<std::string> host = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers{{"Host", host.value_or(Addr())}};
    if (key.value_or(Key()) != "") headers.push_back({"X-QMD-Key", key.value_or(Key())});
    auto r = client->request(method, path, headers, body);
    // No reply means the connection ended; a new client is made and a default Reply is returned,
    // so the caller's status checks fail instead of crashing.
    if (!r) {
      // The server ended that connection; the next request gets a new one.
      client = std::make_unique<Client>(Addr());
      ADD_FAILURE() << "no answer to " << method << " " << path;
      return {};
    }
    // A "connection: close" header says the server drops the socket after this answer, so a new
    // client is ready for the next request.
    if (r->header("connection") == "close") client = std::make_unique<Client>(Addr());
    return *r;
  }

  // A JSON answer, parsed.
  jsonfile::Value Post(std::string_view path, std::string_view body) {
    // Every JSON answer must be a 200 with a UTF-8 JSON type, no-store caching and a body ending
    // in "}\n"; a body that does not parse gives an empty Value.
    Reply r = Raw("POST", path, body);
    EXPECT_EQ(r.status, 200) << path << " " << body;
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("cache-control"), "no-store");
    EXPECT_TRUE(r.body.ends_with("}\n"));
    auto v = jsonfile::Parse(r.body);
    EXPECT_TRUE(v.ok()) << r.body;
    return v.ok() ? *v : jsonfile::Value();
  }
  // The reply's "msg" when "ok" is false, or "" when it is true.
  std::string Error(const jsonfile::Value& v) {
    // A reply with ok true gives ""; one without a msg gives "(no msg)", which never equals an
    // expected "" and so fails loudly.
    if (v.find("ok") && v.find("ok")->flag()) return "";
    return v.find("msg") ? v.find("msg")->text() : "(no msg)";
  }
  // Dereferences without a check: the reply must carry a "state" member.
  static const jsonfile::Value& State(const jsonfile::Value& v) { return *v.find("state"); }
  // Collects the text of each array item in order, for comparing lists with ElementsAre.
  static std::vector<std::string> Texts(const jsonfile::Value& array) {
    std::vector<std::string> out;
    for (const auto& i : array.items()) out.push_back(i.text());
    return out;
  }
  static std::string Quote(std::string_view s) { return jsonfile::Quote(s); }

  // Decodes settings.json from disk, so a test checks what was saved and not only what the reply
  // shows.
  storage::Settings SavedSettings() {
    storage::Settings s;
    EXPECT_EQ(jsonfile::Decode(storage::ReadText(Path("settings.json")), s), std::nullopt);
    return s;
  }

  // The scripted desktop is shared by the shell and the tests, which set its clipboard, spellfix
  // flag, executable and next panel answer before sending a request.
  app::testing::FakeUi ui;
  std::unique_ptr<app::Shell> shell;
  std::unique_ptr<Service> svc;
  std::unique_ptr<Client> client;
  std::string window;
};

// The key in the address is the one the server checks, and it is 32 characters long.
TEST_F(ServiceTest, WindowAddressCarriesAddressAndKey) {
  EXPECT_EQ(window, "http://" + Addr() + "/?k=" + Key());
  EXPECT_EQ(Key().size(), 32u);
}

// A second service on the same shell; with one serve loop made to fail, start answers an error
// naming the loopback listener instead of an address.
TEST_F(ServiceTest, AServerThatCannotServeDoesNotStart) {
  Service other(*shell);
  Server::failLoopsForTesting(1);
  auto started = other.start();
  ASSERT_FALSE(started.ok());
  EXPECT_THAT(started.error().message, ::testing::StartsWith("serve tcp 127.0.0.1:"));
}

// The port is cut from the colon on, so "localhost" + port names the same socket under another
// host name, which must be refused.
TEST_F(ServiceTest, PageNeedsExactPathKeyAndHost) {
  std::string port = Addr().substr(Addr().find(':'));
  // An upper-cased key shows the key comparison is case-sensitive.
  std::string upper = Key();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string method, target, host;
    bool page;
  } cases[] = {
      {"GET", "/?k=" + Key(), Addr(), true},
      {"POST", "/?k=" + Key(), Addr(), true},
      {"DELETE", "/?k=" + Key(), Addr(), true},
      {"GET", "/?k=" + Key() + "&k=x", Addr(), true},
      {"GET", "/?k=x&k=" + Key(), Addr(), false},
      {"GET", "/?k=" + Key(), "localhost" + port, false},
      {"GET", "/?k=" + upper, Addr(), false},
      {"GET", "/", Addr(), false},
      {"GET", "/?k=", Addr(), false},
      {"GET", "/favicon.ico?k=" + Key(), Addr(), false},
      {"GET", "/index.html?k=" + Key(), Addr(), false},
      {"GET", "//?k=" + Key(), Addr(), false},
      {"GET", "/api/?k=" + Key(), Addr(), false},
      {"GET", "/" + std::string(3000, 'a') + "?k=" + Key(), Addr(), false},
  };
  // The method does not matter for the page, only the first k counts ("/?k=KEY&k=x" is served,
  // "/?k=x&k=KEY" is not), and the path must be exactly "/".
  for (const auto& c : cases) {
    // An empty key drops the header: the page is judged by the query key alone.
    Reply r = Raw(c.method, c.target, "", "", c.host);
    SCOPED_TRACE(c.method + " " + c.target.substr(0, 60) + " " + c.host);
    if (c.page) {
      // The served page is settingsPage byte for byte, with no-store caching and a content policy
      // limiting scripts, images and connections.
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.body, settingsPage);
      EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(r.header("cache-control"), "no-store");
      EXPECT_EQ(r.header("content-security-policy"),
                "default-src 'self' 'unsafe-inline'; img-src data:; connect-src 'self'");
    } else {
      // Whatever check failed, the refusal is the same 403 with the same body.
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, "not available\n");
    }
  }
}

// The interface needs the key header and the right Host (403), GET only for state and POST for the
// rest (405), and a known path (404); "/api" without a trailing part is refused like a bad key.
TEST_F(ServiceTest, InterfaceStatuses) {
  std::string port = Addr().substr(Addr().find(':'));
  struct Case {
    std::string method, path, body;
    std::optional<std::string> key, host;
    int status;
    std::string error;  // for 200: the reply's error
  } cases[] = {
      {"GET", "/api/state", "", {}, {}, 200, ""},
      {"GET", "/api/state", "", "0123", {}, 403, ""},
      {"GET", "/api/state", "", "", {}, 403, ""},
      {"GET", "/api/state", "", {}, "localhost" + port, 403, ""},
      {"POST", "/api/set", R"({"key":"sound","value":true})", "nope", {}, 403, ""},
      {"GET", "/api/set", "", {}, {}, 405, ""},
      {"PUT", "/api/state", "", {}, {}, 405, ""},
      {"HEAD", "/api/state", "", {}, {}, 405, ""},
      {"POST", "/api/state", "{}", {}, {}, 404, ""},
      {"POST", "/api/nothing", "{}", {}, {}, 404, ""},
      {"POST", "/api", "{}", {}, {}, 403, ""},
      {"POST", "/api/nothing", "not json", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/set", "", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/set", "[1]", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/language", R"({"on":"yes"})", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/excluded", R"({"apps":"Mail"})", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/replacements", R"({"list":[{"t":1}]})", {}, {}, 200, std::string(kUnreadable)},
      {"POST", "/api/do", R"({"what":"nothing"})", {}, {}, 200, "unknown action"},
      {"POST", "/api/do", R"({})", {}, {}, 200, "unknown action"},
      // Only the first value counts, and names match in any letter case.
      {"POST", "/api/do", R"({"WHAT":"nothing"} trailing garbage)", {}, {}, 200, "unknown action"},
  };
  // A body that cannot be decoded into the request record still answers 200, with ok false,
  // kUnreadable and the state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
    Reply r = Raw(c.method, c.path, c.body, c.key, c.host);
    EXPECT_EQ(r.status, c.status);
    if (c.status != 200) {
      // A HEAD refusal carries no body; the others carry the same plain-text line.
      EXPECT_EQ(r.body, c.method == "HEAD" ? "" : "not available\n");
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      continue;
    }
    auto v = jsonfile::Parse(r.body);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(Error(*v), c.error);
    // Every 200 reply carries a state object, errors included.
    EXPECT_TRUE(v->find("state")->isObject());
  }
}

// An empty excluded list is saved first, so the state's excluded member is an empty array.
TEST_F(ServiceTest, StateIsCompleteInOrderWithEmptyArrays) {
  ASSERT_EQ(Error(Post("/api/excluded", R"({"apps":[]})")), "");
  // Three values that must appear in the status record: the system spell-fix flag off, a fix count
  // of 7 and watching on.
  ui.spellfix = false;
  shell->fixCount = 7;
  shell->watching = true;
  Reply r = Raw("GET", "/api/state");
  ASSERT_EQ(r.status, 200);
  // One compact line, members in their stored order.
  EXPECT_EQ(r.body.find('\n'), r.body.size() - 1);
  // Members come in their stored order: msg, ok, then state opening with app, version and support.
  EXPECT_TRUE(r.body.starts_with(
      R"({"msg":"","ok":true,"state":{"app":"Quillmend","version":"0.8.8","support":")"))
      << r.body.substr(0, 200);
  EXPECT_THAT(
      r.body,
      ::testing::HasSubstr(
          R"("status":{"watching":true,"enabled":true,"fixes":7,"sysSpellfix":false,"recent":[]},"settings":{"enabled":true,"languages":["en"],"englishVariant":"en-GB")"));
  for (std::string_view empty : {R"("whitelist":[])", R"("replacements":[])", R"("excluded":[])"}) {
    EXPECT_THAT(r.body, ::testing::HasSubstr(empty));
  }
  EXPECT_THAT(r.body, ::testing::HasSubstr(R"("syncProblem":"","login":false}})"));
  auto v = jsonfile::Parse(r.body);
  ASSERT_TRUE(v.ok());
  const auto& st = State(*v);
  // Twenty-two languages; the first, en, is tested and ticked, and the second is not ticked.
  ASSERT_EQ(st.find("languages")->items().size(), 22u);
  const auto& en = st.find("languages")->items()[0];
  // Quoting both texts compares code and name in one string.
  EXPECT_EQ(Quote(en.find("code")->text()) + Quote(en.find("name")->text()), R"("en""English")");
  EXPECT_TRUE(en.find("tested")->flag());
  EXPECT_TRUE(en.find("on")->flag());
  EXPECT_FALSE(st.find("languages")->items()[1].find("on")->flag());
  EXPECT_THAT(
      r.body,
      ::testing::HasSubstr(
          R"("variants":[{"Code":"en-GB","Name":"British"},{"Code":"en-US","Name":"American"})"));
  std::vector<std::string> undo;
  // Each undo key is compared as code=label, in order.
  for (const auto& u : st.find("undoKeys")->items())
    undo.push_back(u.find("code")->text() + "=" + u.find("label")->text());
  EXPECT_THAT(undo, ElementsAre("shift=Tap Shift twice", "option=Tap Option (⌥) twice",
                                "control=Tap Control (⌃) twice", "command=Tap Command (⌘) twice",
                                "none=No double tap (Ctrl+Option+Z only)"));
  std::vector<std::string> dates, times;
  for (const auto& d : st.find("dateFormats")->items())
    dates.push_back(d.find("code")->text() + "=" + d.find("label")->text());
  for (const auto& t : st.find("timeFormats")->items())
    times.push_back(t.find("code")->text() + "=" + t.find("label")->text());
  // Each format's label is the fixed clock rendered in that pattern, one per entry of the date and
  // time tables.
  EXPECT_THAT(
      dates,
      ElementsAre("D MMMM YYYY=5 March 2026", "MMMM D, YYYY=March 5, 2026", "DD-MM-YYYY=05-03-2026",
                  "DD/MM/YYYY=05/03/2026", "MM/DD/YYYY=03/05/2026", "YYYY-MM-DD=2026-03-05",
                  "D MMM YYYY=5 Mar 2026", "dddd, D MMMM YYYY=Thursday, 5 March 2026"));
  EXPECT_THAT(times,
              ElementsAre("h:mm A=2:07 PM", "HH:mm=14:07", "h:mm a=2:07 pm", "hh:mm A=02:07 PM"));
}

TEST_F(ServiceTest, StateShowsRecentFixesListsAndSyncProblem) {
  {
    // Recent fixes and stored settings are shared with connection threads, so they are changed
    // only under stateMu.
    std::lock_guard lock(store->stateMu);
    shell->recentFixes.push_back({"teh", "the", "2:07 PM"});
    // A date pattern that is not in dateFormatTable, stored directly.
    store->settings.DateFormat = "YYYY";
  }
  // A whitelist word and a replacement are saved before the excluded list, so the last reply
  // carries all three lists.
  ASSERT_EQ(Error(Post("/api/whitelist/add", R"({"word":"zzyzx"})")), "");
  ASSERT_EQ(
      Post("/api/replacements", R"({"list":[{"t":"omw","r":"on my way"}]})").find("msg")->text(),
      "Saved.");
  auto v = Post("/api/excluded", R"({"apps":["Mail","com.apple.Terminal"]})");
  const auto& st = State(v);
  const auto& fix = st.find("status")->find("recent")->items().at(0);
  EXPECT_EQ(fix.find("from")->text() + fix.find("to")->text() + fix.find("at")->text(),
            "tehthe2:07 PM");
  EXPECT_THAT(Texts(*st.find("whitelist")), ElementsAre("zzyzx"));
  EXPECT_THAT(Texts(*st.find("excluded")), ElementsAre("Mail", "com.apple.Terminal"));
  {
    // Every list save reloads the snapshot, so the problem is set last.
    std::lock_guard lock(store->stateMu);
    // Set after every list save, since each save reloads the state the problem lives in.
    store->syncProblem = "far away";
  }
  // A fresh GET shows the problem that was set after the last save.
  auto again = jsonfile::Parse(Raw("GET", "/api/state").body);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(State(*again).find("syncProblem")->text(), "far away");
  // A stored pattern outside the table is sent; the table is not extended.
  EXPECT_EQ(st.find("settings")->find("dateFormat")->text(), "YYYY");
  // The table still has its eight rows, the size of dateFormatTable.
  EXPECT_EQ(st.find("dateFormats")->items().size(), 8u);
  const auto& r = st.find("replacements")->items().at(0);
  EXPECT_EQ(r.find("t")->text() + "=" + r.find("r")->text(), "omw=on my way");
}

// Each case posts one key and value; an empty value leaves the value member out. minLength takes
// only integers 3 to 8, so 2, 9, 5.0, 5e0, a string and an overflowing number are refused.
// Enumerated values are case-sensitive, booleans must be JSON true or false (not null, 1 or
// "true"), and unknown keys, an empty key and syncFolder are refused.
TEST_F(ServiceTest, SetOneValidatesEverySetting) {
  const std::string refused(kCannotChange);
  struct Case {
    std::string key, value;  // value as raw JSON; empty means the member is left out
    std::string error;
  } cases[] = {
      {"minLength", "3", ""},
      {"minLength", "8", ""},
      {"minLength", "2", refused},
      {"minLength", "9", refused},
      {"minLength", "5.5", refused},
      {"minLength", "5.0", refused},
      {"minLength", "5e0", refused},
      {"minLength", "-5", refused},
      {"minLength", "123456789012345678901234567890", refused},
      {"minLength", R"("5")", refused},
      {"undoKey", R"("Shift")", refused},
      {"undoKey", R"("none")", ""},
      {"undoKey", R"("hyper")", refused},
      {"dateFormat", R"("   ")", refused},
      {"dateFormat", R"("")", refused},
      {"dateFormat", R"("  DD.MM.YYYY  ")", ""},
      {"dateFormat", Quote(" " + std::string(61, 'D') + " "), refused},
      {"dateFormat", Quote(std::string(60, 'D')), ""},
      {"timeFormat", R"("HH:mm")", ""},
      {"timeFormat", "12", refused},
      {"englishVariant", R"("en-gb")", refused},
      {"englishVariant", R"("en-US")", ""},
      {"englishVariant", R"("en-GB")", ""},
      {"lineBreakKey", R"("Return")", refused},
      {"lineBreakKey", R"("return")", ""},
      {"enabled", R"("true")", refused},
      {"enabled", "1", refused},
      {"enabled", "false", ""},
      {"enabled", "null", refused},
      {"enabled", "", refused},
      {"sound", "false", ""},
      {"convertSpelling", "false", ""},
      {"openWindowAtStart", "false", ""},
      {"openWindowAtStart", "{}", refused},
      {"colour", R"("red")", refused},
      {"colour", "true", refused},
      {"", "true", refused},
      {"syncFolder", R"("/tmp")", refused},
      {"login", R"("yes")", refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " = " + c.value);
    // For example key minLength and value 3 gives {"key":"minLength","value":3}.
    std::string body =
        "{\"key\":" + Quote(c.key) + (c.value.empty() ? "" : ",\"value\":" + c.value) + "}";
    EXPECT_EQ(Error(Post("/api/set", body)), c.error);
  }
  // Every accepted change reached the file, and the last one of each key won.
  storage::Settings s = SavedSettings();
  EXPECT_EQ(s.MinLength, 8);
  EXPECT_EQ(s.UndoKey, "none");
  EXPECT_EQ(s.DateFormat, std::string(60, 'D'));
  EXPECT_EQ(s.TimeFormat, "HH:mm");
  EXPECT_EQ(s.EnglishVariant, "en-GB");
  EXPECT_EQ(s.LineBreakKey, "return");
  EXPECT_FALSE(s.Enabled);
  EXPECT_FALSE(s.Sound);
  EXPECT_FALSE(s.ConvertSpelling);
  EXPECT_FALSE(s.OpenWindow);
  // SyncFolder stays empty, since setting it through /api/set was refused.
  EXPECT_EQ(s.SyncFolder, "");
}

TEST_F(ServiceTest, EngineSettingsReachTheEngineAndTheTypist) {
  // shiftReturn starts true, so its change below shows the line-break setting reached the typist.
  ASSERT_TRUE(ui.shiftReturn);
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"minLength","value":7})")), "");
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"englishVariant","value":"en-US"})")), "");
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"convertSpelling","value":false})")), "");
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"lineBreakKey","value":"return"})")), "");
  // The running engine holds the three new values without a restart.
  engine::Settings e = shell->appEngine->settings();
  EXPECT_EQ(e.MinLength, 7);
  EXPECT_EQ(e.EnglishVariant, "en-US");
  EXPECT_FALSE(e.ConvertSpelling);
  EXPECT_FALSE(ui.shiftReturn);
  // A change that needs no engine shows in the state and in the callbacks.
  auto v = Post("/api/set", R"({"key":"enabled","value":false})");
  // A setting the engine does not use still shows in the reply's status and in the shell's
  // callback.
  EXPECT_FALSE(State(v).find("status")->find("enabled")->flag());
  EXPECT_FALSE(shell->enabled());
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"undoKey","value":"control"})")), "");
  // The control undo key reaches the shell as modifier 3.
  EXPECT_EQ(shell->undoMod(), 3);
}

// Switching the login item changes the state's login flag and creates or removes the launch agent
// file, while settings.json stays byte for byte the same.
TEST_F(ServiceTest, LoginItemIsNotASetting) {
  std::string before = storage::ReadText(Path("settings.json"));
  auto v = Post("/api/set", R"({"key":"login","value":true})");
  EXPECT_EQ(Error(v), "");
  EXPECT_TRUE(State(v).find("login")->flag());
  EXPECT_TRUE(storage::Exists(home + "/Library/LaunchAgents/com.brindlewood.quillmend.plist"));
  EXPECT_EQ(storage::ReadText(Path("settings.json")), before);
  v = Post("/api/set", R"({"key":"login","value":false})");
  EXPECT_FALSE(State(v).find("login")->flag());
  EXPECT_FALSE(storage::Exists(home + "/Library/LaunchAgents/com.brindlewood.quillmend.plist"));
  // The login item's own error comes back as it is.
  ui.exe = "";
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"login","value":true})")), "no executable path");
}

// A change the settings file did not take is not made: the answer, the
// state, the engine and the next start agree.
TEST_F(ServiceTest, AFailedSettingsSaveChangesNothing) {
  // The hook makes every rename onto a settings.json fail with EACCES; three changes are tried
  // under it: minLength, a language and a sync folder.
  base::SetFaultHookForTesting([](std::string_view step, const std::string& path) {
    return step == "rename" && path.find("settings.json") != std::string::npos ? EACCES : 0;
  });
  auto v = Post("/api/set", R"({"key":"minLength","value":4})");
  auto lang = Post("/api/language", R"({"code":"de","on":true})");
  const std::string cloud = home + "/Cloud";
  std::filesystem::create_directories(cloud);
  ui.willChoose(cloud);
  auto sync = Post("/api/do", R"({"what":"chooseSync"})");
  base::SetFaultHookForTesting(nullptr);
  // The message names the save error, and minLength stays 5 in the reply, the engine and the file.
  EXPECT_EQ(Error(v),
            "The settings could not be saved, so nothing was changed: permission denied.");
  EXPECT_EQ(State(v).find("settings")->find("minLength")->text(), "5");
  EXPECT_EQ(shell->appEngine->settings().MinLength, 5);
  EXPECT_EQ(SavedSettings().MinLength, 5);
  EXPECT_EQ(Error(lang),
            "The settings could not be saved, so nothing was changed: permission denied.");
  // The language list on disk is unchanged and the shell has not taken de.
  EXPECT_EQ(SavedSettings().Languages, std::vector<std::string>{"en"});
  EXPECT_FALSE(shell->hasLanguage("de"));
  EXPECT_THAT(Error(sync), ::testing::StartsWith("The settings could not be saved"));
  // The sync folder choice is not shown as made either.
  EXPECT_EQ(State(sync).find("settings")->find("syncFolder")->text(), "");

  // Switching sync off in a data folder that cannot take the settings
  // leaves it on, in the state as in the file.
  ui.willChoose(cloud);
  // Sync is switched on with no hook; then writes to settings.json fail with ENOSPC while it is
  // switched off.
  ASSERT_EQ(Error(Post("/api/do", R"({"what":"chooseSync"})")), "");
  base::SetFaultHookForTesting([](std::string_view step, const std::string& path) {
    return step == "write" && path.find("settings.json") != std::string::npos ? ENOSPC : 0;
  });
  auto off = Post("/api/do", R"({"what":"stopSync"})");
  base::SetFaultHookForTesting(nullptr);
  // Switching off is refused with its own message, and the folder stays in the state and the file.
  EXPECT_EQ(Error(off),
            "The settings could not be saved, so syncing stays on: no space left on device.");
  EXPECT_EQ(State(off).find("settings")->find("syncFolder")->text(), cloud);
  EXPECT_EQ(SavedSettings().SyncFolder, cloud);
}

// Languages sit at fixed rows, with de at row 2; ticking appends to the saved list in order, and
// the engine then leaves a German word unchanged.
TEST_F(ServiceTest, LanguagesTickAndUntick) {
  auto on = [](const jsonfile::Value& v, size_t row) {
    return State(v).find("languages")->items().at(row).find("on")->flag();
  };
  auto v = Post("/api/language", R"({"code":"de","on":true})");
  EXPECT_EQ(Error(v), "");
  EXPECT_TRUE(on(v, 2));
  EXPECT_THAT(SavedSettings().Languages, ElementsAre("en", "de"));
  EXPECT_EQ(shell->appEngine->Correct("Fensterrahmen", false).changed, false);
  // Member names match in any letter case, as CODE and On show.
  v = Post("/api/language", R"({"CODE":"en","On":false})");
  EXPECT_EQ(Error(v), "");
  EXPECT_FALSE(on(v, 0));
  EXPECT_THAT(SavedSettings().Languages, ElementsAre("de"));
  // The last language stays, and an unknown code is refused, each with the
  // shell's own message.
  EXPECT_NE(Error(Post("/api/language", R"({"code":"de","on":false})")), "");
  // Removing the last language and adding an unknown code are both refused, and the saved list is
  // still just de.
  EXPECT_NE(Error(Post("/api/language", R"({"code":"xx","on":true})")), "");
  EXPECT_THAT(SavedSettings().Languages, ElementsAre("de"));
}

// Names are saved in the order sent and the store's check matches a saved name.
TEST_F(ServiceTest, ExcludedListIsSavedAsSent) {
  auto v = Post("/api/excluded", R"({"apps":["Mail","Notes"]})");
  EXPECT_EQ(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("excluded")), ElementsAre("Mail", "Notes"));
  EXPECT_THAT(store->readExcluded(), ElementsAre("Mail", "Notes"));
  EXPECT_TRUE(store->isExcluded("Mail\ncom.apple.mail"));
}

// What is saved is what the list reads back: a name is saved trimmed, one a
// line, so one holding a line break or another control character is
// refused, and blank and repeated names are dropped.
TEST_F(ServiceTest, AppNamesAreSavedAsTheyReadBack) {
  // Mail is saved first and the file's bytes kept, so every refused case below can be checked
  // against them.
  ASSERT_EQ(Error(Post("/api/excluded", R"({"apps":["Mail"]})")), "");
  const std::string saved = storage::ReadText(Path("excluded_apps.txt"));
  struct Case {
    std::string json, shown;
  } refused[] = {
      {R"("a\nb")", R"("a\nb")"},
      {R"("a\rb")", R"("a\rb")"},
      {R"(" a\r\nb ")", R"("a\r\nb")"},
      {R"("a\u0000b")", R"("a\x00b")"},
      {R"("a\tb")", R"("a\tb")"},
      {R"("a\u007fb")", R"("a\x7fb")"},
      {R"("a\u0085b")", R"("a\u0085b")"},
      {"\"" + std::string(100, 'x') + "\\u0001\"", "\"" + std::string(80, 'x') + "…\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.json);
    auto v = Post("/api/excluded", R"({"apps":["Mail","Notes",)" + c.json + "]}");
    EXPECT_EQ(Error(v), "The app name " + c.shown +
                            " holds a line break or another control character, so nothing was "
                            "saved.");
    // After each refusal the reply still shows only Mail and the file is unchanged.
    EXPECT_THAT(Texts(*State(v).find("excluded")), ElementsAre("Mail"));
    EXPECT_EQ(storage::ReadText(Path("excluded_apps.txt")), saved);
  }
  // White space around a name, line breaks included, is not part of it.
  auto v = Post("/api/excluded",
                R"({"apps":["", "Mail\n", null, " \t", "\tNotes ", "mail", "NOTES", "a\u2028b"]})");
  EXPECT_EQ(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("excluded")), ElementsAre("Mail", "Notes", "a\u2028b"));
  EXPECT_THAT(store->readExcluded(), ElementsAre("Mail", "Notes", "a\u2028b"));
}

// The page sends the version of the list of apps it showed: a hand edit it
// never showed is kept, by applying the page's change to it or by refusing
// the save and showing the list as it now is.
TEST_F(ServiceTest, AnAppsSaveChangesOnlyWhatThePageShowed) {
  // save sends the page's list with the version it showed; versionOf reads excludedVersion back as
  // a number.
  auto save = [&](std::string_view apps, int64_t version) {
    return Post("/api/excluded", R"({"apps":)" + std::string(apps) + R"(,"version":)" +
                                     std::to_string(version) + "}");
  };
  auto versionOf = [](const jsonfile::Value& v) {
    return std::stoll(State(v).find("excludedVersion")->text());
  };
  auto v = Post("/api/excluded", R"({"apps":["Mail","Notes"]})");
  ASSERT_EQ(Error(v), "");
  int64_t shown = versionOf(v);

  // Not yet read by the program: the page's addition joins it.
  storage::HandEdit(Path("excluded_apps.txt"), "Mail\nNotes\nHand\n");
  v = save(R"(["Mail","Notes","Zed"])", shown);
  EXPECT_EQ(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("excluded")), ElementsAre("Mail", "Notes", "Hand", "Zed"));
  shown = versionOf(v);

  // Read by the program after the page last looked: refused, and the answer
  // shows the list as it is, with its version.
  storage::HandEdit(Path("excluded_apps.txt"), "Mail\nHand\nZed\n");
  store->pollLists(*shell->appEngine);
  v = save(R"(["Mail","Notes","Hand"])", shown);
  EXPECT_EQ(Error(v), storage::kAppsChanged);
  EXPECT_THAT(Texts(*State(v).find("excluded")), ElementsAre("Mail", "Hand", "Zed"));
  EXPECT_NE(versionOf(v), shown);
  EXPECT_THAT(store->readExcluded(), ElementsAre("Mail", "Hand", "Zed"));

  // Shown while a folder stood in the file's place: the list in use, and a
  // save from it that says why nothing was saved, even once the file is back.
  ASSERT_EQ(::unlink(Path("excluded_apps.txt").c_str()), 0);
  ASSERT_EQ(base::MakeDirs(Path("excluded_apps.txt")), std::nullopt);
  store->pollLists(*shell->appEngine);
  auto state = jsonfile::Parse(Raw("GET", "/api/state").body);
  ASSERT_TRUE(state.ok());
  EXPECT_THAT(Texts(*State(*state).find("excluded")), ElementsAre("Mail", "Hand", "Zed"));
  // The file is back and polled, yet a save made with the version shown while the folder stood is
  // refused with a could-not-be-read message.
  std::filesystem::remove(Path("excluded_apps.txt"));
  storage::HandEdit(Path("excluded_apps.txt"), "Mail\nHand\nZed\n");
  store->pollLists(*shell->appEngine);
  v = save(R"(["Zed"])", versionOf(*state));
  EXPECT_THAT(Error(v), ::testing::StartsWith("The list file \"" + Path("excluded_apps.txt") +
                                              "\" could not be read"));
  EXPECT_THAT(store->readExcluded(), ElementsAre("Mail", "Hand", "Zed"));
  // From the list shown now it saves.
  EXPECT_EQ(Error(save(R"(["Zed"])", versionOf(v))), "");
  EXPECT_THAT(store->readExcluded(), ElementsAre("Zed"));
}

TEST_F(ServiceTest, WhitelistAddAndRemove) {
  // An added word is stored lower-cased.
  auto v = Post("/api/whitelist/add", R"({"word":"Zzyzx"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("whitelist")), ElementsAre("zzyzx"));
  EXPECT_THAT(storage::ReadText(Path("whitelist.txt")), ::testing::HasSubstr("zzyzx"));
  // The file's stamp is taken so the two refusals below can be shown to leave the file unwritten.
  int64_t stamp = storage::fileStamp(Path("whitelist.txt"));
  // The word is trimmed before the check, so a repeat with spaces and a two-word entry are both
  // refused with the trimmed text quoted.
  EXPECT_EQ(Error(Post("/api/whitelist/add", R"({"word":"  zzyzx \t"})")),
            "\"zzyzx\" is already on the whitelist, or is not a single word.");
  EXPECT_EQ(Error(Post("/api/whitelist/add", R"({"word":" two words "})")),
            "\"two words\" is already on the whitelist, or is not a single word.");
  EXPECT_EQ(storage::fileStamp(Path("whitelist.txt")), stamp);
  // Removal matches in any letter case, and removing an absent word is not an error.
  v = Post("/api/whitelist/remove", R"({"word":"ZZYZX"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("whitelist")), ElementsAre());
  EXPECT_THAT(storage::ReadText(Path("whitelist.txt")),
              ::testing::Not(::testing::HasSubstr("zzyzx")));
  // Removing a word that is not there is no error.
  EXPECT_EQ(Error(Post("/api/whitelist/remove", R"({"word":"absent"})")), "");

  // A change the file did not take is not shown as kept, nor used.
  ASSERT_EQ(Error(Post("/api/whitelist/add", R"({"word":"kept"})")), "");
  // Renames onto whitelist.txt fail with EROFS, so neither an add nor a remove can reach the file.
  base::SetFaultHookForTesting([&](std::string_view step, const std::string& path) {
    return step == "rename" && path == Path("whitelist.txt") ? EROFS : 0;
  });
  v = Post("/api/whitelist/add", R"({"word":"lost"})");
  EXPECT_THAT(Error(v), ::testing::HasSubstr("read-only file system"));
  // The failed add is not shown, and after the failed remove the word still shows.
  EXPECT_THAT(Texts(*State(v).find("whitelist")), ElementsAre("kept"));
  v = Post("/api/whitelist/remove", R"({"word":"kept"})");
  EXPECT_NE(Error(v), "");
  EXPECT_THAT(Texts(*State(v).find("whitelist")), ElementsAre("kept"));
  base::SetFaultHookForTesting(nullptr);
  // With the hook cleared the file holds only the word saved before it.
  EXPECT_EQ(storage::ReadText(Path("whitelist.txt")), "kept\n");
}

// Builds a replacements body; {{"omw", "on my way"}} gives {"list":[{"t":"omw","r":"on my way"}]}.
std::string ListBody(const std::vector<std::pair<std::string, std::string>>& list) {
  std::string body = R"({"list":[)";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i) body += ",";
    body += "{\"t\":" + jsonfile::Quote(list[i].first) +
            ",\"r\":" + jsonfile::Quote(list[i].second) + "}";
  }
  return body + "]}";
}

TEST_F(ServiceTest, ReplacementListIsValidatedInOrder) {
  // t60 is 59 a's and é: 60 characters but 61 bytes, accepted below, while t60 plus "b" is
  // refused, so the bound counts characters. r4000 is the longest result allowed; one more
  // character is refused.
  std::string t60 = std::string(59, 'a') + "é", r4000(4000, 'x');
  struct Case {
    std::vector<std::pair<std::string, std::string>> list;
    std::string error;
  } cases[] = {
      {{{"", "x"}}, "A replacement has nothing in \"What you type\"."},
      {{{"˽˽", "x"}}, "A replacement has nothing in \"What you type\"."},
      {{{"\t", "x"}}, "A replacement has nothing in \"What you type\"."},
      {{{"a=b", "x"}}, "\"What you type\" cannot contain = or #: a=b"},
      {{{"c#", "x"}}, "\"What you type\" cannot contain = or #: c#"},
      {{{"a\tb", "x"}}, "\"What you type\" cannot contain = or #: a\tb"},
      {{{"a b\n", "x"}}, "\"What you type\" cannot contain = or #: a˽b\n"},
      {{{t60 + "b", "x"}}, "\"What you type\" is longer than 60 characters: " + t60 + "b"},
      {{{"omw", " \t"}}, "\"omw\" has nothing in \"What you get\"."},
      {{{"abc", "1"}, {"abc˽", "2"}},
       "\"abc˽\" and \"abc\" differ only in the spaces at the end, so only one of them could ever "
       "work. Keep one."},
      {{{"abc˽˽", "1"}, {"abc˽", "2"}},
       "\"abc˽\" and \"abc˽˽\" differ only in the spaces at the end, so only one of them could "
       "ever work. Keep one."},
      {{{"Omw", "1"}, {"omw", "2"}}, "\"omw\" is in the list twice."},
      {{{"omw", "1"}, {"˽OMW", "2"}}, "\"OMW\" is in the list twice."},
      {{{"big", r4000 + "y"}}, "\"big\" is longer than 4,000 characters."},
      // A NUL would lock the file: its reader refuses to write over it.
      {{{std::string("a\0b", 3), "x"}},
       "\"What you type\" holds a NUL character, which the list file cannot keep: a␀b"},
      {{{"sig", std::string("Best\0regards", 12)}},
       "\"sig\" holds a NUL character in \"What you get\", which the list file cannot keep."},
      // The first failure wins, in list order and in the order of the tests.
      {{{"ok", "1"}, {"a=b", ""}, {"", ""}}, "\"What you type\" cannot contain = or #: a=b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(Error(Post("/api/replacements", ListBody(c.list))), c.error);
  }
  // No refused case saved anything, and the file holds no NUL.
  EXPECT_THAT(Loaded(), ElementsAre());
  EXPECT_EQ(storage::ReadText(Path("replacements.txt")).find('\0'), std::string::npos);
  // A full list passes and is saved as tested: leading spaces gone, inner
  // and trailing ones kept, results untouched.
  auto v = Post("/api/replacements",
                ListBody({{"˽˽omw", "on  my way"}, {"thank˽u˽", "thank you"}, {t60, r4000}}));
  EXPECT_EQ(v.find("msg")->text(), "Saved.");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_THAT(Loaded(), ElementsAre(engine::Replacement{"omw", "on  my way"},
                                    engine::Replacement{"thank u ", "thank you"},
                                    engine::Replacement{t60, r4000}));
  EXPECT_EQ(State(v).find("replacements")->items().size(), 3u);
  EXPECT_THAT(storage::ReadText(Path("replacements.txt")),
              ::testing::HasSubstr("thank˽u˽=thank you"));
  EXPECT_TRUE(shell->appEngine->Replacement("omw").found);
}

TEST_F(ServiceTest, ListsOverFourMebibytesAreSaved) {
  // 5,000 entries with long results: a body well past the old 4 MiB bound.
  std::vector<std::pair<std::string, std::string>> list;
  // 5,000 entries with 1,000-character results make a body of over 5 MB, past 4 << 20 = 4,194,304
  // bytes.
  for (int i = 0; i < 5000; ++i) list.push_back({"t" + std::to_string(i), std::string(1000, 'r')});
  std::string body = ListBody(list);
  ASSERT_GT(body.size(), size_t{4} << 20);
  auto v = Post("/api/replacements", body);
  EXPECT_EQ(Error(v), "");
  EXPECT_EQ(Loaded().size(), 5000u);
  // A 5,001st entry is refused by count and the 5,000 saved stay loaded.
  list.push_back({"one-more", "x"});
  EXPECT_EQ(Error(Post("/api/replacements", ListBody(list))),
            "That is more than 5,000 replacements.");
  EXPECT_EQ(Loaded().size(), 5000u);
}

// The page saves its whole list, as it last saw it: a list changed since,
// by hand or elsewhere, is never saved over.
TEST_F(ServiceTest, ASaveOfAListChangedMeanwhileIsRefused) {
  // Drops the body's closing brace and adds the version, so {"list":[...]} becomes
  // {"list":[...],"version":N}.
  auto versioned = [](const std::string& list, int64_t version) {
    return list.substr(0, list.size() - 1) + ",\"version\":" + std::to_string(version) + "}";
  };
  auto v = Post("/api/replacements", ListBody({{"omw", "on my way"}}));
  ASSERT_EQ(Error(v), "");
  const int64_t seen = std::stoll(State(v).find("replacementsVersion")->text());

  // An edit the program never polled; unlike the apps list, replacements refuse rather than merge
  // it.
  storage::HandEdit(Path("replacements.txt"), "omw=on my way\nhand=by hand\n");
  const std::string mine = ListBody({{"omw", "on my way"}, {"brb", "be right back"}});
  v = Post("/api/replacements", versioned(mine, seen));
  EXPECT_EQ(Error(v), storage::kListChanged);
  EXPECT_EQ(storage::ReadText(Path("replacements.txt")), "omw=on my way\nhand=by hand\n");
  // The answer shows the list as it now is, with its version.
  std::vector<std::string> shown;
  for (const auto& e : State(v).find("replacements")->items()) shown.push_back(e.find("t")->text());
  EXPECT_THAT(shown, ElementsAre("omw", "hand"));
  const int64_t now = std::stoll(State(v).find("replacementsVersion")->text());
  EXPECT_NE(now, seen);

  // The same save again, still made from the older list.
  EXPECT_EQ(Error(Post("/api/replacements", versioned(mine, seen))), storage::kListChanged);
  const std::string again =
      ListBody({{"omw", "on my way"}, {"hand", "by hand"}, {"brb", "be right back"}});
  EXPECT_EQ(Error(Post("/api/replacements", versioned(again, now))), "");
  EXPECT_THAT(Loaded(), ElementsAre(engine::Replacement{"omw", "on my way"},
                                    engine::Replacement{"hand", "by hand"},
                                    engine::Replacement{"brb", "be right back"}));
}

// Only a whole number of 0 or more names a version; every other value is
// refused, never taken for no version at all.
TEST_F(ServiceTest, MalformedVersionsAreRefused) {
  ASSERT_EQ(Error(Post("/api/replacements", ListBody({{"omw", "on my way"}}))), "");
  // A hand edit the program has read in since.
  const std::string edited = "omw=on my way\nhand=by hand\n";
  // loadLists reads the edit in, so a save from the old version would be stale if any version were
  // taken.
  storage::HandEdit(Path("replacements.txt"), edited);
  store->loadLists(*shell->appEngine);
  const std::string mine = ListBody({{"omw", "on my way"}, {"brb", "be right back"}});
  // Negatives, one past the largest 64-bit value, null, fractions, exponents, strings, booleans,
  // arrays and objects are all kUnreadable, and the file keeps the edit.
  for (std::string version : {"-2", "-1", "-9223372036854775808", "9223372036854775808", "null",
                              "1.5", "1e2", "\"3\"", "true", "[]", "{}"}) {
    SCOPED_TRACE(version);
    std::string body = mine.substr(0, mine.size() - 1) + ",\"version\":" + version + "}";
    EXPECT_EQ(Error(Post("/api/replacements", body)), kUnreadable);
  }
  EXPECT_EQ(storage::ReadText(Path("replacements.txt")), edited);
  // Every route reads it alike.
  EXPECT_EQ(Error(Post("/api/excluded", R"({"apps":["Zed"],"version":null})")), kUnreadable);
  EXPECT_THAT(storage::ReadText(Path("excluded_apps.txt")),
              ::testing::Not(::testing::HasSubstr("Zed")));
  EXPECT_EQ(Error(Post("/api/set", R"({"key":"sound","value":false,"version":-1})")), kUnreadable);
  EXPECT_TRUE(SavedSettings().Sound);
}

// Each entry costs far more than the "{}," it may take in the body, so a
// list past the bound is refused as soon as it is read that far.
TEST_F(ServiceTest, AListPastItsBoundIsRefused) {
  // 5,001 empty entries of three bytes each ("{},"), with the last comma turned into the array's
  // closing bracket.
  std::string many = R"({"list":[)";
  for (int i = 0; i < 5001; ++i) many += "{},";
  many.back() = ']';
  struct Case {
    std::string path, body, error;
  } cases[] = {
      {"/api/replacements", many + "}", "That is more than 5,000 replacements."},
      {"/api/replacements", many + R"(,"version":"x"})", "That is more than 5,000 replacements."},
      // The whole body is read as JSON first.
      {"/api/replacements", many, std::string(kUnreadable)},
      // Another route cannot use it.
      {"/api/set", R"({"key":"sound","value":false,)" + many.substr(1) + "}",
       std::string(kUnreadable)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.error);
    EXPECT_EQ(Error(Post(c.path, c.body)), c.error);
  }
  EXPECT_THAT(Loaded(), ElementsAre());
  EXPECT_TRUE(SavedSettings().Sound);
}

// Blank and repeated names are not counted (AppNamesAreSavedAsTheyReadBack),
// so only names of their own can make a list of apps too large.
TEST_F(ServiceTest, AListOfAppsPastItsBoundIsRefused) {
#if defined(__SANITIZE_THREAD__)
  // Millions of names under the thread sanitizer take minutes on one thread.
  GTEST_SKIP() << "millions of names take the thread sanitizer minutes, and run on one thread";
#endif
  // More names than the largest file of apps could hold.
  std::string apps = R"({"apps":[)";
  // Each i gives a distinct name, kMaxExcludedBytes / 3 + 1 of them, so only their number can push
  // the file past its bound.
  for (size_t i = 0; i <= storage::kMaxExcludedBytes / 3; ++i) {
    apps += "\"" + std::to_string(i) + "\",";
  }
  apps.back() = ']';
  const auto before = store->readExcluded();
  // The client waits longer for the answer to a body this large.
  client->patience(60);
  EXPECT_EQ(Error(Post("/api/excluded", apps + "}")),
            "This list of apps would take a file of over 8 MiB, larger than the app can read back, "
            "so nothing was saved.");
  // The list on disk is what it was before the refused save.
  EXPECT_EQ(store->readExcluded(), before);
}

// A list saved by hand in Latin-1: the window shows its characters, but as
// its encoding is a guess a save is refused with why, and the file stays.
TEST_F(ServiceTest, AListInLatin1ShowsItsCharactersAndIsNotWrittenOver) {
  // A hand-saved file not in UTF-8, polled in so the state holds it.
  const std::string latin1 = "cafe=caf\xE9 cr\xE8me\n";
  storage::HandEdit(Path("replacements.txt"), latin1);
  ASSERT_TRUE(store->pollLists(*shell->appEngine));
  auto state = jsonfile::Parse(Raw("GET", "/api/state").body);
  ASSERT_TRUE(state.ok());
  const auto& shown = State(*state).find("replacements")->items().at(0);
  // The state shows the result as the characters the page expects.
  EXPECT_EQ(shown.find("r")->text(), "café crème");
  const std::string version = State(*state).find("replacementsVersion")->text();
  std::string body = ListBody({{"cafe", shown.find("r")->text()}, {"brb", "be right back"}});
  // The closing brace becomes a comma so the version can be appended.
  body.back() = ',';
  EXPECT_THAT(Error(Post("/api/replacements", body + "\"version\":" + version + "}")),
              ::testing::HasSubstr("it is not saved as UTF-8"));
  // The save is refused with a reason naming UTF-8, and the file keeps its bytes.
  EXPECT_EQ(storage::ReadText(Path("replacements.txt")), latin1);
}

// The preview answers only ok and text, no state. Keywords match in any case, {cursor} shows as a
// caret, {date:...} uses the fixed clock, {clipboard} the fake clipboard, and unknown braces and
// HTML characters are passed through.
TEST_F(ServiceTest, PreviewShowsKeywordsAndCaret) {
  ui.clipboard = "clip";
  struct Case {
    std::string tpl, text;
  } cases[] = {
      {"{TAB}x{Space}", "⇥x˽"},
      {"{tab}{SPACE}{Tab}", "⇥˽⇥"},
      {"Hi{cursor}", "Hi▮"},
      {"no braces here", "no braces here"},
      {"{date:YYYY-MM-DD} {clipboard}", "2026-03-05 clip"},
      {"{spacey}", "{spacey}"},
      {"<&>", "<&>"},
  };
  for (const auto& c : cases) {
    Reply r = Raw("POST", "/api/preview", "{\"tpl\":" + Quote(c.tpl) + "}");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":true,\"text\":" + Quote(c.text) + "}\n") << c.tpl;
  }
}

TEST_F(ServiceTest, SimpleActions) {
  // feature answers ok with an empty msg.
  auto v = Post("/api/do", R"({"what":"feature"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_EQ(v.find("msg")->text(), "");
  v = Post("/api/do", R"({"what":"keyboardSettings"})");
  EXPECT_EQ(Error(v), "");
  {
    // The fake desktop is written from connection threads, so its records are read under ui.mu.
    std::lock_guard lock(ui.mu);
    ASSERT_EQ(ui.opened.size(), 2u);
    EXPECT_TRUE(ui.opened[0].starts_with("mailto:"));
    EXPECT_EQ(ui.opened[1], "x-apple.systempreferences:com.apple.Keyboard-Settings.extension");
  }
  // The permission help runs on its own task: the reply does not wait for
  // its message window.
  v = Post("/api/do", R"({"what":"permission"})");
  EXPECT_EQ(Error(v), "");
  // The message window comes from another task; it is polled with a 30-second deadline, yielding
  // between looks.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    {
      std::lock_guard lock(ui.mu);
      if (!ui.messages.empty()) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::yield();
  }
  // Action names are case-sensitive.
  EXPECT_EQ(Error(Post("/api/do", R"({"what":"Feature"})")), "unknown action");
}

TEST_F(ServiceTest, SyncOnAndOffWithThePanel) {
  // Cancelled: nothing changes.
  ui.willChoose(std::nullopt);
  auto v = Post("/api/do", R"({"what":"chooseSync"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_EQ(v.find("msg")->text(), "");
  EXPECT_EQ(SavedSettings().SyncFolder, "");
  // A folder that is not there.
  ui.willChoose(home + "/missing");
  // A missing folder answers the message shown, with ok false.
  EXPECT_EQ(Error(Post("/api/do", R"({"what":"chooseSync"})")), "that folder cannot be opened");
  // A real one.
  std::string cloud = home + "/Dropbox/Shared";
  std::filesystem::create_directories(cloud);
  ui.willChoose(cloud);
  v = Post("/api/do", R"({"what":"chooseSync"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_EQ(v.find("msg")->text(),
            "Syncing is on. Choose the same folder on your other computers.");
  EXPECT_EQ(State(v).find("settings")->find("syncFolder")->text(), cloud);
  // Turning sync on writes the lists into a sync folder inside the chosen one.
  EXPECT_TRUE(storage::Exists(cloud + "/Quillmend Sync/replacements.txt"));
  {
    std::lock_guard lock(ui.mu);
    EXPECT_EQ(
        ui.prompted.back(),
        "Choose a folder in your cloud drive (iCloud Drive, OneDrive, Dropbox…). Pick the same "
        "folder on your other computers.");
  }
  // Switching off answers its own message and empties SyncFolder on disk.
  v = Post("/api/do", R"({"what":"stopSync"})");
  EXPECT_EQ(Error(v), "");
  EXPECT_EQ(v.find("msg")->text(), "Syncing is off. Your lists are kept on this computer.");
  EXPECT_EQ(SavedSettings().SyncFolder, "");
}

TEST_F(ServiceTest, ImportsAndExportsThroughThePanels) {
  std::string words = home + "/words.txt";
  storage::WriteText(words, "alpha\nbeta\n");
  ui.willChoose(words);
  // An import answers ok with a message and shows the imported words in the reply's state.
  auto v = Post("/api/do", R"({"what":"importWhitelist"})");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_NE(v.find("msg")->text(), "");
  EXPECT_THAT(Texts(*State(v).find("whitelist")), ElementsAre("alpha", "beta"));

  std::string out = home + "/out.txt";
  ui.willChoose(out);
  v = Post("/api/do", R"({"what":"exportWhitelist"})");
  // An export message names the count and the file name alone.
  EXPECT_EQ(v.find("msg")->text(), "Saved 2 words to out.txt.");
  EXPECT_THAT(storage::ReadText(out), ::testing::HasSubstr("beta"));

  std::string table = home + "/snippets.txt";
  storage::WriteText(table, "omw=on my way\r\n");
  ui.willChoose(table);
  v = Post("/api/do", R"({"what":"importReplacements"})");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_NE(v.find("msg")->text(), "");
  EXPECT_EQ(State(v).find("replacements")->items().size(), 1u);

  // The Mac import reads from the fake desktop, adding to the one replacement already imported.
  ui.mac = std::vector<engine::Replacement>{{"brb", "be right back"}};
  v = Post("/api/do", R"({"what":"importMacReplacements"})");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_EQ(State(v).find("replacements")->items().size(), 2u);

  std::string outList = home + "/list.txt";
  ui.willChoose(outList);
  v = Post("/api/do", R"({"what":"exportReplacements"})");
  EXPECT_EQ(v.find("msg")->text(), "Saved 2 replacements to list.txt.");
  EXPECT_THAT(storage::ReadText(outList), ::testing::HasSubstr("brb=be right back"));

  // A cancelled panel answers an empty message; a failure is a message too.
  ui.willChoose(std::nullopt);
  // A cancelled panel answers ok with an empty msg; a failed import is still ok true, with the
  // failure in msg.
  v = Post("/api/do", R"({"what":"importWhitelist"})");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_EQ(v.find("msg")->text(), "");
  ui.willChoose(home + "/none.txt");
  v = Post("/api/do", R"({"what":"importReplacements"})");
  EXPECT_TRUE(v.find("ok")->flag());
  EXPECT_NE(v.find("msg")->text(), "");
}

TEST_F(ServiceTest, ClientsLeavingMidAnswerDoNotStopTheService) {
  // A state of about a megabyte is still being written when each client goes.
  std::vector<std::pair<std::string, std::string>> list;
  // 4,000 entries with 250-character results make a state of about a megabyte.
  for (int i = 0; i < 4000; ++i) list.push_back({"t" + std::to_string(i), std::string(250, 'r')});
  ASSERT_EQ(Post("/api/replacements", ListBody(list)).find("msg")->text(), "Saved.");
  client.reset();
  for (int i = 0; i < 20; ++i) {
    // Each client sends a request and is destroyed without reading, leaving while the answer is
    // written.
    Client c(Addr());
    ASSERT_TRUE(c.send("GET /api/state HTTP/1.1\r\nHost: " + Addr() + "\r\nX-QMD-Key: " + Key() +
                       "\r\n\r\n"));
  }
  // waitIdle returns once the server has finished with those connections; a fresh client must then
  // still be served.
  svc->server().waitIdle();
  client = std::make_unique<Client>(Addr());
  EXPECT_EQ(Raw("GET", "/api/state").status, 200);
}

TEST_F(ServiceTest, WrongKeyNeverHasItsBodyRead) {
  // The refusal comes before the body; the unread body ends the connection.
  Client c(Addr());
  // A megabyte is sent under a Content-Length of 100,000,000.
  std::string body(1 << 20, ' ');
  ASSERT_TRUE(c.send("POST /api/set HTTP/1.1\r\nHost: " + Addr() +
                     "\r\nX-QMD-Key: wrong\r\nContent-Length: 100000000\r\n\r\n" + body));
  auto r = c.read();
  ASSERT_TRUE(r);
  // The 403 comes before the body is read, and the server closes the connection.
  EXPECT_EQ(r->status, 403);
  EXPECT_TRUE(c.closedByPeer());
}

// What one request costs the service, alone in its process: a list far past
// its bound is refused without being built, and the largest valid list is
// saved and sent back with the whole state holding a few copies at most.
TEST(RequestCost, StaysASmallMultipleOfTheBody) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitizer's own allocations would count against the request.
  GTEST_SKIP() << "a sanitizer's own memory hides what a request costs";
#endif
  // As many names as the largest file of apps could hold.
  const size_t names = storage::kMaxExcludedBytes / 3;
  struct Case {
    std::string name, path, body;
    double times;  // the bound: times the body's size, and 64 MB
    std::string answer;
  } cases[] = {
      {"past the bound", "/api/replacements", testing::emptyEntries(24'000'000), 3,
       R"({"msg":"That is more than 5,000 replacements.","ok":false,)"},
      {"the largest", "/api/replacements", testing::largestList(), 6,
       R"({"msg":"Saved.","ok":true,)"},
      // Names the file would not keep are let go as they are read.
      {"apps of empty names", "/api/excluded", testing::sameApps(names, R"("")"), 3,
       R"({"msg":"","ok":true,)"},
      {"apps of nulls", "/api/excluded", testing::sameApps(names, "null"), 3,
       R"({"msg":"","ok":true,)"},
      {"apps of one name over and over", "/api/excluded", testing::sameApps(names, R"("a")"), 3,
       R"({"msg":"","ok":true,)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each request runs alone in a child process, which reports its reply, whether it ended, and
    // how much it grew in KiB.
    auto cost = testing::costOf(QMD_SERVICE_CHILD, c.path, c.body);
    ASSERT_TRUE(cost.reply);
    EXPECT_EQ(cost.reply->status, 200);
    EXPECT_TRUE(cost.reply->body.starts_with(c.answer)) << cost.reply->body.substr(0, 200);
    EXPECT_TRUE(cost.ended);
    // KiB become MB: grewKiB × 1024 / 1,000,000. The bound is times × the body in MB plus 64, so a
    // 24 MB body with times 3 may grow the child by 136 MB.
    const double grewMB = static_cast<double>(cost.grewKiB) * 1024 / 1e6;
    EXPECT_LT(grewMB, c.times * static_cast<double>(c.body.size()) / 1e6 + 64)
        << "body " << c.body.size() / 1'000'000 << " MB";
  }
}

}  // namespace
}  // namespace service
