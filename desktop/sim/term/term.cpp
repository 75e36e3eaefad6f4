#include "desktop/sim/term/term.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"

namespace desktop::sim::term {

namespace {

using namespace std::chrono_literals;

// The application the user types into: the front one, unless that is the
// program itself (its window is a page in the browser, not this terminal).
App* editor(SimDesktop& sim, App* last) {
  App* f = sim.front();
  if (f && f != &sim.own()) return f;
  return last;
}

// Like a person clicking into the editor before typing: the program reads
// the front application at most every 400 ms, and a key it takes to be typed
// in its own window is not fixed.
void clickInto(SimDesktop& sim, App& app) {
  sim.activate(app);
  std::this_thread::sleep_for(500ms);
}

// Waits until what the main thread has queued, and what that queued, has run.
void settle(SimDesktop& sim) {
  sim.dispatchSyncMain([] {});
  sim.dispatchSyncMain([] {});
}

// --- Standard input typed into the field -------------------------------------------

void typeStdin(SimDesktop& sim, std::function<void()> onReady) {
  sim.onAlert = [](const AlertOptions& a) {
    std::fprintf(stderr, "%s\n", a.informativeText.c_str());
    return 0;
  };
  App* target = sim.front();
  std::thread([&sim, target]() mutable {
    // The simulated user starts once the program watches the keys.
    // It waits for the menu's click loop too, the last step of start-up, so
    // that a settings window opened at start has come and taken the focus.
    while (!sim.tapRunning() || !sim.status().hasWaiter(0)) {
      if (sim.status().ended()) return;
      // Asked for Accessibility with no one at a screen to answer, the user
      // grants it, as with F9 in the terminal.
      if (!sim.tapRunning() && sim.trustPrompts() > 0) sim.setTrusted(true);
      std::this_thread::sleep_for(20ms);
    }
    settle(sim);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!std::cin.eof()) line += '\n';
      target = editor(sim, target);
      if (target && sim.front() != target) clickInto(sim, *target);
      sim.type(line);
    }
    settle(sim);
    std::string text = target ? target->field.text() : "";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    sim.status().quit();
  }).detach();
  sim.status().run(std::move(onReady));
}

// --- The terminal ---------------------------------------------------------------------------

std::string utf8(wint_t c) {
  return base::ToUtf8(static_cast<char32_t>(c));
}

std::wstring wide(std::string_view s) {
  std::u32string u = base::ToU32(s);
  return std::wstring(u.begin(), u.end());
}

// Enter: the keypad's key, or Return as a character.
bool isEnter(bool function, wint_t ch) {
  return (function && ch == KEY_ENTER) || (!function && (ch == '\n' || ch == '\r'));
}

// A question from the main thread (a message window, a panel) that the
// person answers at the keyboard.
struct Ask {
  enum Kind { Alert, Path, YesNo } kind;
  std::string title, text;
  std::wstring input;
  std::promise<std::optional<std::string>> answer;
};

// Shared with its worker and reader tasks, which keep it alive as long as
// they run: they may outlive the event loop.
class Screen : public std::enable_shared_from_this<Screen> {
 public:
  explicit Screen(SimDesktop& sim) : sim(sim) {
    target = sim.front();
    apps = {sim.front(), &sim.addApp("Notes", "com.apple.Notes"),
            &sim.addApp("1Password", "com.1password.1password")};
    sim.onAlert = [this](const AlertOptions& a) {
      ask(Ask::Alert, a.messageText, a.informativeText);
      return 0;
    };
    sim.onOpenPanel = [this](const OpenPanelOptions& p) {
      return ask(Ask::Path, "Open", p.message);
    };
    sim.onSavePanel = [this](const SavePanelOptions& p) {
      return ask(Ask::Path, "Save", p.message, p.nameFieldStringValue);
    };
    sim.onReplace = [this](const std::string& path) {
      return ask(Ask::YesNo, "Replace", "\"" + path + "\" already exists. Replace it? (y/n)")
          .has_value();
    };
  }

  void start() {
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  }

  // Standard error shows on this screen while it runs, and again after.
  // Both ends of the pipe and the saved terminal are close-on-exec: a
  // program started meanwhile must hold none of them.
  void captureStderr() {
    if (!isatty(2) || pipe2(errPipe, O_CLOEXEC) != 0) return;
    savedErr = fcntl(2, F_DUPFD_CLOEXEC, 0);
    dup2(errPipe[1], 2);
    close(errPipe[1]);
    std::thread([this, self = shared_from_this()] {
      std::string line;
      char c;
      while (read(errPipe[0], &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::lock_guard lock(mu);
        errLines.push_back(line);
        line.clear();
      }
    }).detach();
  }

  void releaseStderr() {
    if (savedErr < 0) return;
    std::fflush(stderr);
    dup2(savedErr, 2);
    std::lock_guard lock(mu);
    for (const auto& l : errLines) std::fprintf(stderr, "%s\n", l.c_str());
  }

  void loop() {
    std::setlocale(LC_ALL, "");
    setenv("ESCDELAY", "25", 0);
    initscr();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    timeout(100);
    if (has_colors()) {
      start_color();
      use_default_colors();
      init_pair(1, COLOR_BLUE, -1);
      init_pair(2, COLOR_YELLOW, -1);
      init_pair(3, COLOR_RED, -1);
    }
    while (!sim.status().ended()) {
      draw();
      wint_t ch;
      int kind = get_wch(&ch);
      if (kind == ERR) continue;
      key(kind == KEY_CODE_YES, ch);
    }
    endwin();
  }

 private:
  // --- Answers to the main thread ---------------------------------------------------
  std::optional<std::string> ask(Ask::Kind kind, std::string title, std::string text,
                                 std::string input = "") {
    Ask a{kind, std::move(title), std::move(text), wide(input), {}};
    auto f = a.answer.get_future();
    {
      std::lock_guard lock(mu);
      asks.push_back(&a);
    }
    return f.get();
  }

  Ask* pending() {
    std::lock_guard lock(mu);
    return asks.empty() ? nullptr : asks.front();
  }

  void answer(std::optional<std::string> a) {
    Ask* q;
    {
      std::lock_guard lock(mu);
      q = asks.front();
      asks.pop_front();
    }
    q->answer.set_value(std::move(a));
  }

  // --- The simulated user, on a task of its own: its actions wait for the
  // main thread, which may itself wait for an answer from this screen. ----------
  void user(std::function<void()> act) {
    std::lock_guard lock(workMu);
    todo.push_back(std::move(act));
    workCv.notify_one();
  }

  void work() {
    while (true) {
      std::function<void()> act;
      {
        std::unique_lock lock(workMu);
        workCv.wait(lock, [&] { return !todo.empty(); });
        act = std::move(todo.front());
        todo.pop_front();
      }
      act();
    }
  }

  void typeText(std::string text) {
    user([this, text] {
      App* t = editor(sim, target.load());
      target = t;
      // Keys typed meanwhile wait their turn behind this one.
      if (t && sim.front() != t) clickInto(sim, *t);
      sim.type(text);
    });
  }

  // --- Keys ---------------------------------------------------------------------------
  void key(bool function, wint_t ch) {
    if (Ask* a = pending()) return askKey(*a, function, ch);
    if (menuOpen) return menuKey(function, ch);
    if (function) {
      switch (ch) {
        case KEY_F(2):
          menuOpen = true;
          menuAt = 0;
          return;
        case KEY_F(3):
          return nextApp();
        case KEY_F(4):
          sim.setLayout(sim.layout() == Layout::US ? Layout::German : Layout::US);
          return;
        case KEY_F(5):
          sim.setSecureInput(!sim.isSecureEventInputEnabled());
          return;
        case KEY_F(6):
          user([this] { sim.click(); });
          return;
        case KEY_F(7):
          user([this] { sim.doubleTap(Modifier::LeftShift); });
          return;
        case KEY_F(8):
          user([this] { sim.doubleTap(Modifier::LeftOption); });
          return;
        case KEY_F(9):
          // The user switches the program on under Accessibility; the
          // permission poll sees it within its 2 seconds.
          sim.setTrusted(true);
          return;
        case KEY_BACKSPACE:
          return typeText("\b");
        case KEY_ENTER:
          return typeText("\n");
        default:
          return;
      }
    }
    switch (ch) {
      case 3:
        sim.status().quit();
        return;  // Control+C ends the session
      case 27:
        return escape();
      case '\r':
      case '\n':
        return typeText("\n");
      case '\t':
        return typeText("\t");
      case 127:
      case 8:
        return typeText("\b");
      default:
        if (ch >= 32) typeText(utf8(ch));
    }
  }

  // Escape alone, or Alt with Control+Z / Control+W: the undo chords.
  void escape() {
    timeout(50);
    wint_t next;
    int kind = get_wch(&next);
    timeout(100);
    if (kind == OK && next == 26) return user([this] { sim.undoChord(false); });
    if (kind == OK && next == 23) return user([this] { sim.undoChord(true); });
  }

  // After the keys typed before it, and before those typed after it.
  void nextApp() {
    user([this] {
      App* cur = editor(sim, target.load());
      size_t i = 0;
      while (i < apps.size() && apps[i] != cur) ++i;
      App* next = apps[(i + 1) % apps.size()];
      target = next;
      clickInto(sim, *next);
    });
  }

  void menuKey(bool function, wint_t ch) {
    std::vector<int> shown = visibleItems(sim.status().items());
    if (shown.empty()) {
      menuOpen = false;
      return;
    }
    menuAt = std::min<int>(menuAt, shown.size() - 1);
    if (function && ch == KEY_UP) {
      menuAt = (menuAt + shown.size() - 1) % shown.size();
    } else if (function && ch == KEY_DOWN) {
      menuAt = (menuAt + 1) % shown.size();
    } else if (function && ch == KEY_F(2)) {
      menuOpen = false;
    } else if (isEnter(function, ch)) {
      menuOpen = false;
      sim.status().click(shown[menuAt]);
    } else if (!function && (ch == 27 || ch == 'q')) {
      menuOpen = false;
    } else if (!function && ch == 3) {
      sim.status().quit();
    }
  }

  // The items a person can move to: every item but separators and hidden
  // ones; disabled ones are passed over.
  static std::vector<int> visibleItems(const std::vector<SimStatusItem::Item>& items) {
    std::vector<int> out;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].separator && !items[i].hidden && items[i].enabled) out.push_back(int(i));
    }
    return out;
  }

  void askKey(Ask& a, bool function, wint_t ch) {
    bool enter = isEnter(function, ch);
    bool esc = !function && ch == 27;
    switch (a.kind) {
      case Ask::Alert:
        if (enter || esc || (!function && ch == ' ')) answer("");
        return;
      case Ask::YesNo:
        if (!function && (ch == 'y' || ch == 'Y')) answer("yes");
        if (esc || (!function && (ch == 'n' || ch == 'N'))) answer(std::nullopt);
        return;
      case Ask::Path:
        if (enter) {
          std::u32string u(a.input.begin(), a.input.end());
          std::string path = base::ToUtf8(u);
          answer(path.empty() ? std::nullopt : std::optional(path));
        } else if (esc) {
          answer(std::nullopt);
        } else if ((function && ch == KEY_BACKSPACE) || (!function && (ch == 127 || ch == 8))) {
          if (!a.input.empty()) a.input.pop_back();
        } else if (!function && ch >= 32) {
          a.input.push_back(static_cast<wchar_t>(ch));
        }
        return;
    }
  }

  // --- Drawing -------------------------------------------------------------------------
  int iconColour() {
    std::vector<uint8_t> png = sim.status().icon();
    if (png == lastIcon) return lastColour;
    lastIcon = png;
    lastColour = 0;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&img, png.data(), png.size())) {
      img.format = PNG_FORMAT_RGBA;
      std::vector<uint8_t> px(PNG_IMAGE_SIZE(img));
      if (png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) && img.width > 4 &&
          img.height > 4) {
        // A pixel of the coloured square near its left edge, clear of the glyph.
        const uint8_t* p = &px[(img.height / 2 * img.width + 4) * 4];
        if (p[0] > 150 && p[1] < 80) {
          lastColour = 3;
        } else if (p[0] > 150) {
          lastColour = 2;
        } else {
          lastColour = 1;
        }
      }
      png_image_free(&img);
    }
    return lastColour;
  }

  void put(int y, int x, std::string_view s, int width = -1) {
    std::wstring w = wide(s);
    if (width >= 0 && int(w.size()) > width) w.resize(width);
    mvaddnwstr(y, x, w.c_str(), int(w.size()));
  }

  void draw() {
    erase();
    int rows, cols;
    getmaxyx(stdscr, rows, cols);
    auto items = sim.status().items();

    // The menu bar: the status item's icon, its tooltip and the status line.
    std::string status;
    for (const auto& it : items) {
      if (!it.separator && !it.enabled) {
        status = it.title;
        break;
      }
    }
    attron(A_REVERSE);
    mvhline(0, 0, ' ', cols);
    put(0, 1, "F2 menu ", cols - 2);
    attroff(A_REVERSE);
    int colour = iconColour();
    if (colour) attron(COLOR_PAIR(colour) | A_BOLD);
    put(0, 10, "●");
    if (colour) attroff(COLOR_PAIR(colour) | A_BOLD);
    attron(A_REVERSE);
    put(0, 12, " " + sim.status().tooltip() + " │ " + status + " ", cols - 13);
    attroff(A_REVERSE);

    // The front application and the keyboard.
    App* f = sim.front();
    std::string app = f ? f->name.value_or("(no name)") : "(none)";
    App* t = editor(sim, target.load());
    if (f == &sim.own())
      app += " (its window is in the browser; typing goes to " +
             (t ? t->name.value_or("?") : std::string("?")) + ")";
    put(2, 1,
        "Front app: " + app + "   Layout: " + (sim.layout() == Layout::German ? "German" : "US") +
            "   Secure input: " + (sim.isSecureEventInputEnabled() ? "on" : "off"),
        cols - 2);
    attron(A_DIM);
    put(3, 1, "F3 next app  F4 layout  F5 secure input  F6 mouse click  F9 allow in Accessibility",
        cols - 2);
    put(4, 1,
        "Alt+Ctrl+Z undo  Alt+Ctrl+W undo and never  F7/F8 tap Shift/Option twice  Ctrl+C end",
        cols - 2);
    attroff(A_DIM);

    // The field, with a bar where the caret stands; line breaks and tabs
    // shown as signs, the text wrapped at the screen's width.
    if (t) {
      std::string text = t->field.text();
      size_t caret = std::min(t->field.caret(), text.size());
      std::wstring shown = wide(text.substr(0, caret)) + L'▏' + wide(text.substr(caret));
      for (wchar_t& ch : shown) {
        if (ch == L'\n') ch = L'⏎';
        if (ch == L'\t') ch = L'→';
      }
      int width = std::max(10, cols - 4);
      int y = 6;
      put(y++, 1, t->name.value_or("(no name)") + ":");
      for (size_t i = 0; i < shown.size() && y < rows - 4; i += width, ++y) {
        if (i == 0) mvaddstr(y, 1, ">");
        size_t n = std::min<size_t>(width, shown.size() - i);
        mvaddnwstr(y, 3, shown.c_str() + i, int(n));
      }
    }

    // What the program wrote on standard error (the settings window's address).
    {
      std::lock_guard lock(mu);
      int y = rows - 1;
      for (auto it = errLines.rbegin(); it != errLines.rend() && y >= rows - 3; ++it, --y) {
        put(y, 1, *it, cols - 2);
      }
    }

    if (menuOpen) drawMenu(items, cols);
    if (Ask* a = pending()) drawAsk(*a, rows, cols);
    refresh();
  }

  void drawMenu(const std::vector<SimStatusItem::Item>& items, int cols) {
    std::vector<int> shown = visibleItems(items);
    int chosen = shown.empty() ? -1 : shown[std::min<int>(menuAt, shown.size() - 1)];
    int width = 10;
    for (const auto& it : items) width = std::max<int>(width, int(wide(it.title).size()) + 4);
    width = std::min(width, cols - 12);
    int y = 1;
    for (size_t i = 0; i < items.size(); ++i) {
      const auto& it = items[i];
      if (it.hidden) continue;
      attron(A_REVERSE);
      mvhline(y, 10, ' ', width);
      if (it.separator) {
        mvhline(y, 11, ACS_HLINE, width - 2);
      } else {
        if (!it.enabled) attron(A_DIM);
        if (int(i) == chosen) attroff(A_REVERSE);
        put(y, 11, (int(i) == chosen ? "▸ " : "  ") + it.title, width - 2);
        attroff(A_DIM);
      }
      attroff(A_REVERSE);
      ++y;
    }
    if (chosen >= 0 && !items[chosen].tooltip.empty()) {
      attron(A_DIM);
      put(y, 10, items[chosen].tooltip, cols - 11);
      attroff(A_DIM);
    }
  }

  void drawAsk(const Ask& a, int rows, int cols) {
    int width = std::min(cols - 4, 76);
    // Paragraphs wrapped at spaces to the box's width.
    std::vector<std::wstring> lines;
    for (std::string_view para : base::Split(a.text, "\n")) {
      std::wstring rest = wide(para);
      size_t room = std::max(10, width - 4);
      while (rest.size() > room) {
        size_t cut = rest.rfind(L' ', room);
        if (cut == std::wstring::npos || cut == 0) cut = room;
        lines.push_back(rest.substr(0, cut));
        rest = rest.substr(cut == room ? cut : cut + 1);
      }
      lines.push_back(rest);
    }
    std::string foot = a.kind == Ask::Alert   ? "[ OK ]  (Enter)"
                       : a.kind == Ask::YesNo ? "(y / n)"
                                              : "Path (Enter to choose, Esc to cancel):";
    int height = int(lines.size()) + (a.kind == Ask::Path ? 5 : 4);
    int top = std::max(1, (rows - height) / 2), left = std::max(0, (cols - width) / 2);
    for (int y = top; y < top + height; ++y) mvhline(y, left, ' ', width);
    attron(A_BOLD);
    put(top, left + 2, a.title, width - 4);
    attroff(A_BOLD);
    int y = top + 1;
    for (const auto& l : lines) mvaddnwstr(y++, left + 2, l.c_str(), int(l.size()));
    put(++y, left + 2, foot, width - 4);
    if (a.kind == Ask::Path) {
      attron(A_UNDERLINE);
      std::wstring in = a.input;
      if (int(in.size()) > width - 5) in = in.substr(in.size() - (width - 5));
      mvhline(y + 1, left + 2, ' ', width - 4);
      mvaddnwstr(y + 1, left + 2, in.c_str(), int(in.size()));
      attroff(A_UNDERLINE);
    }
    box_border(top - 1, left - 1, height + 2, width + 2);
  }

  void box_border(int y, int x, int h, int w) {
    if (y < 0 || x < 0) return;
    mvhline(y, x, ACS_HLINE, w);
    mvhline(y + h - 1, x, ACS_HLINE, w);
    mvvline(y, x, ACS_VLINE, h);
    mvvline(y, x + w - 1, ACS_VLINE, h);
    mvaddch(y, x, ACS_ULCORNER);
    mvaddch(y, x + w - 1, ACS_URCORNER);
    mvaddch(y + h - 1, x, ACS_LLCORNER);
    mvaddch(y + h - 1, x + w - 1, ACS_LRCORNER);
  }

  SimDesktop& sim;
  std::atomic<App*> target{nullptr};
  std::vector<App*> apps;  // the ones a person switches between
  bool menuOpen = false;
  int menuAt = 0;
  std::vector<uint8_t> lastIcon;
  int lastColour = 0;

  std::mutex mu;
  std::deque<Ask*> asks;
  std::vector<std::string> errLines;
  int errPipe[2] = {-1, -1};
  int savedErr = -1;

  std::mutex workMu;
  std::condition_variable workCv;
  std::deque<std::function<void()>> todo;
};

}  // namespace

void run(SimDesktop& sim, std::function<void()> onReady) {
  if (!isatty(0)) return typeStdin(sim, std::move(onReady));
  auto screen = std::make_shared<Screen>(sim);
  screen->start();
  screen->captureStderr();
  std::thread ui([&] { screen->loop(); });
  sim.status().run(std::move(onReady));
  ui.join();
  screen->releaseStderr();
}

}  // namespace desktop::sim::term
