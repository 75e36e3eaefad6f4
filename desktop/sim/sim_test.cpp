// The simulated desktop behaves as the real one where the program can tell:
// what a person's typing looks like as events, what a field does with them,
// where posted events go, and how the status item hands out clicks.
#include "desktop/sim/sim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"

namespace desktop::sim {
namespace {

// One event as the tap saw it; the text is the event's UTF-16 characters turned to UTF-8, so
// failures print in readable form.
struct Seen {
  uint32_t type;
  int64_t code;
  uint64_t flags;
  std::string text;
  bool operator==(const Seen&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    // Flags print in hex so the modifier and device bits can be read off, e.g. 0x20102 is Shift
    // (0x20000), nonCoalesced (0x100) and the left Shift device bit 0x2.
    return os << s.type << "/" << s.code << "/" << std::hex << s.flags << std::dec << "/"
              << base::Quote(s.text);
  }
};

// A tap that records what it sees and lets everything pass.
struct Recorder {
  std::vector<Seen> seen;
  bool swallow = false;
  // Returning null swallows the event, so the front field never applies it; returning e lets it
  // pass on unchanged.
  static Event* callback(TapProxy, uint32_t type, Event* e, void* info) {
    auto* r = static_cast<Recorder*>(info);
    r->seen.push_back({type, e->keyCode, e->flags, base::FromUtf16(e->unicode)});
    return r->swallow ? nullptr : e;
  }
  // The mask sets bits 1, 3, 10, 12 and 25 (0x2 + 0x8 + 0x400 + 0x1000 + 0x2000000): left, right
  // and other mouse downs, key downs and flag changes. Key ups (bit 11) are left out, which is why
  // the expected lists below hold no key-up events.
  void attach(SimDesktop& sim, uint64_t mask = 0x200140A) {
    TapRef t = sim.tapCreate(TapLocation::SessionEventTap, TapPlacement::HeadInsert,
                             TapOptions::Default, mask, &Recorder::callback, this);
    ASSERT_NE(t, 0u);
    // The tap only sees events once its source is on the main run loop;
    // NoTapWithoutTrustOrRunLoopSource shows that creating it alone is not enough.
    sim.runLoopAddSourceToMainCommonModes(sim.machPortCreateRunLoopSource(t));
  }
};

TEST(SimUser, TypesAsAPersonOnTheCurrentLayout) {
  SimDesktop sim;
  Recorder r;
  r.attach(sim);
  sim.type("aZ😀");
  // Shift is pressed and released around Z alone. The emoji has no key, so it comes as one
  // key-down with key code 0 that carries the whole character.
  EXPECT_EQ(r.seen, (std::vector<Seen>{
                        {10, 0, 0x100, "a"},
                        {12, 56, 0x20102, ""},
                        {10, 6, 0x20102, "Z"},
                        {12, 56, 0x100, ""},
                        {10, 0, 0x100, "😀"},  // as an input method sends it
                    }));
  EXPECT_EQ(sim.field().text(), "aZ😀");

  r.seen.clear();
  sim.setLayout(Layout::German);
  sim.type("z@");
  // On the German layout z sits on key 16, and @ is Option plus key 37; 0x80120 is Option
  // (0x80000), nonCoalesced (0x100) and the left Option device bit 0x20.
  EXPECT_EQ(r.seen, (std::vector<Seen>{
                        {10, 16, 0x100, "z"},
                        {12, 58, 0x80120, ""},
                        {10, 37, 0x80120, "@"},
                        {12, 58, 0x100, ""},
                    }));
}

TEST(SimUser, ModifiersCarryDeviceBits) {
  SimDesktop sim;
  Recorder r;
  r.attach(sim);
  sim.pressModifier(Modifier::RightShift);
  sim.pressModifier(Modifier::LeftShift);
  sim.releaseModifier(Modifier::RightShift);
  sim.releaseModifier(Modifier::LeftShift);
  sim.undoChord();
  // Device bits add up while both Shifts are held: right 0x4, left 0x2, so both give 0x20106. The
  // Shift flag stays on until the last Shift goes up. The undo chord holds Control (0x40000 | 0x1)
  // and then Option, and Z carries the control character 0x1A.
  EXPECT_EQ(r.seen, (std::vector<Seen>{
                        {12, 60, 0x20104, ""},
                        {12, 56, 0x20106, ""},
                        {12, 60, 0x20102, ""},
                        {12, 56, 0x100, ""},
                        {12, 59, 0x40101, ""},
                        {12, 58, 0xC0121, ""},
                        {10, 6, 0xC0121, "\x1A"},
                        {12, 58, 0x40101, ""},
                        {12, 59, 0x100, ""},
                    }));
}

TEST(SimField, AppliesKeysByUserPerceivedCharacters) {
  SimDesktop sim;
  Field& f = sim.field();
  // The thumbs-up with a skin tone is two code points, yet the arrows and Backspace below treat it
  // as one character.
  sim.type("ab👍🏽c");
  sim.pressKey(keys::leftArrow);
  sim.pressKey(keys::leftArrow);
  EXPECT_EQ(f.withCaret(), "ab|👍🏽c");
  sim.pressKey(keys::rightArrow);
  EXPECT_EQ(f.withCaret(), "ab👍🏽|c");
  sim.type("\b\n\t");
  EXPECT_EQ(f.withCaret(), "ab\n\t|c");
  // Command held, the key reaches the field but inserts nothing, and Escape inserts nothing
  // either.
  sim.chord({Modifier::LeftCommand}, 9);  // a shortcut types nothing
  sim.pressKey(keys::escape);
  EXPECT_EQ(f.text(), "ab\n\tc");

  f.setText("hi");
  f.setReturnSends(true);
  // With returnSends on, Shift+Return only adds a line, giving "hi\n". The bare Return at the end
  // of "there\n" then sends "hi\nthere" and empties the field.
  sim.chord({Modifier::RightShift}, keys::returnKey);
  sim.type("there\n");
  EXPECT_EQ(f.sent(), std::vector<std::string>{"hi\nthere"});
  EXPECT_EQ(f.text(), "");
}

TEST(SimEvents, HIDEventsComeBackThroughTheTapProxyEventsDoNot) {
  SimDesktop sim;
  Recorder r;
  r.attach(sim);
  Event e;
  e.type = keys::keyDown;
  e.unicode = u"x";
  // A post through the proxy goes straight to the field and skips the tap. The proxy value is only
  // passed along, so any pointer serves.
  sim.tapPostEvent(&r, e);
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(sim.field().text(), "x");

  e.unicode = u"y";
  // A post at the HID level is queued for the main thread and then passes the tap again, so the
  // recorder sees it once runUntilIdle drains the queue.
  sim.postEvent(TapLocation::HIDEventTap, e);
  EXPECT_EQ(sim.field().text(), "x");  // delivered by the main loop
  sim.runUntilIdle();
  EXPECT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(sim.field().text(), "xy");

  r.swallow = true;
  sim.type("z");
  EXPECT_EQ(sim.field().text(), "xy");
}

TEST(SimEvents, NoTapWithoutTrustOrRunLoopSource) {
  SimDesktop sim;
  Recorder r;
  sim.setTrusted(false);
  // Untrusted, tap creation fails with 0.
  EXPECT_EQ(sim.tapCreate(TapLocation::SessionEventTap, TapPlacement::HeadInsert,
                          TapOptions::Default, 0x200140A, &Recorder::callback, &r),
            0u);
  sim.setTrusted(true);
  ASSERT_NE(sim.tapCreate(TapLocation::SessionEventTap, TapPlacement::HeadInsert,
                          TapOptions::Default, 0x200140A, &Recorder::callback, &r),
            0u);
  // The tap exists but has no run-loop source, so the key reaches the field unseen.
  sim.type("a");
  EXPECT_TRUE(r.seen.empty());
  EXPECT_FALSE(sim.tapRunning());
}

TEST(SimEvents, TheProgramKeepsNoRecords) {
  // Typed into for hours, the program would keep every key event: the
  // records are for tests alone.
  for (bool program : {false, true}) {
    SCOPED_TRACE(program ? "program" : "test");
    SimDesktop sim(Options{.program = program});
    // In the program an opened address would go to xdg-open; with onOpen set it goes to this
    // handler instead.
    sim.onOpen = [](std::string_view) {};
    sim.type("ab");
    Event e;
    e.type = keys::keyDown;
    e.unicode = u"x";
    sim.tapPostEvent(nullptr, e);
    sim.postEvent(TapLocation::HIDEventTap, e);
    sim.runUntilIdle();
    sim.sleepMicroseconds(1);
    sim.playSystemSound("Tink");
    sim.runAlert({});
    sim.workspaceOpenURL("https://example.com/");
    sim.setActivationPolicy(ActivationPolicy::Regular);
    EXPECT_EQ(sim.field().text(), "abxx");
    // Four applied key downs: a, b and the two posted x's. Three steps: the proxy post, the HID
    // post and the sleep.
    EXPECT_EQ(sim.field().applied().size(), program ? 0u : 4u);
    EXPECT_EQ(sim.steps().size(), program ? 0u : 3u);
    EXPECT_EQ(sim.soundsPlayed().empty(), program);
    EXPECT_EQ(sim.alerts().empty(), program);
    EXPECT_EQ(sim.openedURLs().empty(), program);
    EXPECT_EQ(sim.policies().empty(), program);
  }
}

TEST(SimMainThread, WorkRunsInOrderOnTheMainThread) {
  SimDesktop sim;
  std::vector<int> order;
  std::atomic<bool> done = false;
  std::thread t([&] {
    // Queued before the synchronous work, so it runs first when the main thread drains the queue;
    // runUntil below is what runs both on this thread.
    sim.dispatchAsyncMain([&] { order.push_back(1); });
    sim.dispatchSyncMain([&] {
      EXPECT_TRUE(sim.isMainThread());
      order.push_back(2);
    });
    done = true;
  });
  sim.runUntil([&] { return done.load(); });
  t.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  sim.sleepMicroseconds(2500);
  EXPECT_EQ(sim.sleeps(), std::vector<uint32_t>{2500});  // recorded, not slept
}

TEST(SimStatusItem, AClickGoesToAWaitingTaskOrIsLost) {
  SimDesktop sim;
  SimStatusItem& s = sim.status();
  int pause = s.addItem("Pause", "Stop fixing for an hour");
  s.addSeparator();
  int undo = s.addItem("Undo", "");
  s.disable(undo);
  // Ids follow the order of adding: Pause 0, the separator 1, Undo 2.
  EXPECT_FALSE(s.click(pause));  // nobody waits: lost

  std::optional<StatusMenuItemId> got;
  std::thread task([&] {
    int items[] = {pause, undo};
    got = s.waitClick(items);
  });
  // Without waiting here the click could come before waitClick registers and would be lost.
  s.awaitWaiter(pause);
  EXPECT_FALSE(s.click(undo));  // disabled
  EXPECT_FALSE(s.click(1));     // the separator
  EXPECT_TRUE(s.click(pause));
  task.join();
  EXPECT_EQ(got, pause);
  EXPECT_EQ(s.items()[0].tooltip, "Stop fixing for an hour");

  s.quit();
  // quit was asked before run, so run returns at once and any later waitClick gets nothing.
  s.run(nullptr);  // quit already asked: the loop ends at once
  EXPECT_TRUE(s.ended());
  EXPECT_FALSE(s.waitClick(std::vector<int>{pause}).has_value());
}

TEST(SimStatusItem, RunServesMainWorkAndClicksUntilQuit) {
  SimDesktop sim;
  SimStatusItem& s = sim.status();
  int pause = s.addItem("Pause", "");
  int quit = s.addItem("Quit", "");
  int hidden = s.addItem("Resume", "");
  s.hide(hidden);
  std::vector<int> got;
  std::thread user([&] {
    // The user acts from outside the main thread once the menu is listening.
    s.awaitWaiter(pause);
    EXPECT_FALSE(s.click(hidden));
    EXPECT_TRUE(s.click(pause));
    s.awaitWaiter(quit);
    EXPECT_TRUE(s.click(quit));
  });
  // onReady runs on a task of its own while run serves the main queue. That is how
  // dispatchSyncMain inside it can finish, and why the loop ends only after s.quit().
  s.run([&] {
    int items[] = {pause, quit, hidden};
    while (auto c = s.waitClick(items)) {
      // Menu work that needs the main thread waits for it.
      sim.dispatchSyncMain([&] { got.push_back(*c); });
      if (*c == quit) s.quit();
    }
  });
  user.join();
  EXPECT_EQ(got, (std::vector<int>{pause, quit}));
  EXPECT_EQ(s.items()[2].hidden, true);
}

}  // namespace
}  // namespace desktop::sim
