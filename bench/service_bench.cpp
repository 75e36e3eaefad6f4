// Load on the settings window service over loopback: many keep-alive
// connections ask for /api/state as fast as they can for a bounded time,
// with 1,000 replacements and 200 whitelist words in the state. Prints
// requests per second and latency percentiles, the failed requests, and
// whether every connection thread has ended once the clients closed.
//
// Run: qmd-service-bench [connections] [seconds]   (default 32 and 5; at most 512 and 60)
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/test_ui.h"
#include "service/service.h"
#include "service/test_client.h"
#include "storage/store.h"

namespace {

using Clock = std::chrono::steady_clock;

int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int conns = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 512) : 32;
  int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 60) : 5;

  std::string tmpl = (std::filesystem::temp_directory_path() / "qmd-bench-XXXXXX").string();
  std::string home = ::mkdtemp(tmpl.data());
  int rc = 0;
  {
    storage::Store store(home);
    if (auto err = store.initData()) {
      std::fprintf(stderr, "initData: %s\n", err->message.c_str());
      return 1;
    }
    app::testing::FakeUi ui;
    ui.home = home;
    app::Shell shell(store, ui);
    if (auto err = shell.loadWordLists()) return 1;
    shell.configureEngine();
    std::vector<engine::Replacement> list;
    for (int i = 0; i < 1000; ++i)
      list.push_back(
          {"trig" + std::to_string(i), "a replacement text number " + std::to_string(i)});
    (void)store.saveReplacements(*shell.appEngine, list);
    for (int i = 0; i < 200; ++i) shell.appEngine->AddWhitelist("word" + std::to_string(i));
    store.loadLists(*shell.appEngine);

    service::Service svc(shell);
    if (!svc.start().ok()) return 1;
    const std::string addr = svc.server().addr(), key = svc.server().key();
    const int threadsBefore = threadCount();

    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::vector<std::vector<double>> lat(conns);
    std::vector<std::thread> clients;
    size_t bytes = 0;
    std::atomic<size_t> lastSize{0};
    auto start = Clock::now();
    for (int i = 0; i < conns; ++i) {
      clients.emplace_back([&, i] {
        service::testing::Client c(addr);
        while (!stop) {
          auto t0 = Clock::now();
          auto r = c.request("GET", "/api/state", {{"Host", addr}, {"X-QMD-Key", key}});
          auto t1 = Clock::now();
          if (!r || r->status != 200) {
            ++failed;
            break;
          }
          lastSize = r->body.size();
          lat[i].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    for (auto& t : clients) t.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    bytes = lastSize;

    // Every client has closed: the server's threads must all end.
    // A thread that has let go of its connection still takes a moment to
    // exit, so the count is given up to two seconds to settle.
    svc.server().waitIdle();
    int threadsAfter = threadCount();
    for (auto until = Clock::now() + std::chrono::seconds(2);
         threadsAfter != threadsBefore && Clock::now() < until; threadsAfter = threadCount()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::vector<double> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    std::sort(all.begin(), all.end());
    auto pct = [&](double p) {
      return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
    };
    std::printf(
        "service connections=%d seconds=%.1f state_bytes=%zu requests=%zu failed=%ld "
        "req_per_s=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f threads_left=%d\n",
        conns, elapsed, bytes, all.size(), failed.load(), all.size() / elapsed, pct(0.50),
        pct(0.99), all.empty() ? 0.0 : all.back(), threadsAfter - threadsBefore);
    if (failed > 0 || threadsAfter != threadsBefore || svc.server().connections() != 0) rc = 1;
  }
  std::filesystem::remove_all(home);
  return rc;
}
