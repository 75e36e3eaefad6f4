// The settings window service over loopback, with 1,000 replacements and
// 200 whitelist words in the state.
//
// Load: many keep-alive connections, each opened with the key first, ask for
// /api/state as fast as they can for a bounded time. Prints requests per
// second and latency percentiles, the failed requests, and whether every
// connection thread has ended once the clients closed.
//
// Idle: many local clients without the key connect and stay (every other
// one having sent half of a 16 KiB header), while the window's own keep-alive
// connection asks for /api/state in a loop; then the same again while one
// more client connects and hangs up without the key as fast as it can.
// Prints the window's latency, its fresh connections that failed, and the
// server's threads, descriptors and resident growth over its idle self.
//
// Request: one large POST at a time, each to a fresh service alone in its
// own process (qmd-service-child): lists of empty entries far past the
// 5,000-entry bound, up to the body bound; the largest valid list; a setting
// whose value is a long array; lists of apps of as many names as their file
// could hold, empty, null, one name over and over, or each its own. Prints a
// table of the time to the answer and how far the service's resident size
// rose over its idle size.
//
// Run: qmd-service-bench [connections] [seconds]        (default 32 and 5; at most 512 and 60)
//      qmd-service-bench idle [clients] [seconds]       (default 2,000 and 5; at most 20,000 and
//      60)
//      qmd-service-bench request
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/test_ui.h"
#include "service/service.h"
#include "service/test_child.h"
#include "service/test_client.h"
#include "storage/store.h"

namespace {

using Clock = std::chrono::steady_clock;
using service::testing::Client;
using service::testing::footprint;
using Headers = std::vector<std::pair<std::string, std::string>>;

double micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// Sorted latencies and their percentiles.
struct Latencies {
  std::vector<double> all;
  void sort() { std::sort(all.begin(), all.end()); }
  double at(double p) const {
    return all.empty() ? 0.0 : all[std::min(all.size() - 1, static_cast<size_t>(p * all.size()))];
  }
  double max() const { return all.empty() ? 0.0 : all.back(); }
};

// Runs `body` against a service whose state holds the lists above, with
// what the process held before the service started; answers what it
// answers, or 1 when the service could not be set up.
using Body = std::function<int(service::Service&, const service::testing::Footprint&)>;
int withService(const Body& body) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qmd-bench-XXXXXX").string();
  std::string home = ::mkdtemp(tmpl.data());
  int rc = 1;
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

    const auto bare = footprint();
    service::Service svc(shell);
    if (svc.start().ok()) rc = body(svc, bare);
  }
  std::filesystem::remove_all(home);
  return rc;
}

int load(service::Service& svc, int conns, int seconds) {
  const std::string addr = svc.server().addr(), key = svc.server().key();
  const Headers keyed = {{"Host", addr}, {"X-QMD-Key", key}};
  const int threadsBefore = footprint().threads;

  // Opened one after another, each with a first request carrying the key,
  // as a browser's connections are: together, the newest would push the
  // oldest out before their first request was read.
  std::vector<std::unique_ptr<Client>> conn;
  for (int i = 0; i < conns; ++i) {
    conn.push_back(std::make_unique<Client>(addr));
    auto r = conn.back()->request("GET", "/api/state", keyed);
    if (!r || r->status != 200) {
      std::fprintf(stderr, "connection %d not served\n", i);
      return 1;
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<long> failed{0};
  std::vector<std::vector<double>> lat(conns);
  std::vector<std::thread> clients;
  std::atomic<size_t> lastSize{0};
  auto start = Clock::now();
  for (int i = 0; i < conns; ++i) {
    clients.emplace_back([&, i] {
      while (!stop) {
        auto t0 = Clock::now();
        auto r = conn[i]->request("GET", "/api/state", keyed);
        auto t1 = Clock::now();
        if (!r || r->status != 200) {
          ++failed;
          break;
        }
        lastSize = r->body.size();
        lat[i].push_back(micros(t1 - t0));
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  stop = true;
  for (auto& t : clients) t.join();
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  conn.clear();

  // Every client has closed: the server's threads must all end.
  // A thread that has let go of its connection still takes a moment to
  // exit, so the count is given up to two seconds to settle.
  svc.server().waitIdle();
  int threadsAfter = footprint().threads;
  for (auto until = Clock::now() + std::chrono::seconds(2);
       threadsAfter != threadsBefore && Clock::now() < until; threadsAfter = footprint().threads) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  Latencies all;
  for (auto& v : lat) all.all.insert(all.all.end(), v.begin(), v.end());
  all.sort();
  std::printf(
      "service connections=%d seconds=%.1f state_bytes=%zu requests=%zu failed=%ld "
      "req_per_s=%.0f p50_us=%.0f p99_us=%.0f max_us=%.0f threads_left=%d\n",
      conns, elapsed, lastSize.load(), all.all.size(), failed.load(), all.all.size() / elapsed,
      all.at(0.50), all.at(0.99), all.max(), threadsAfter - threadsBefore);
  return failed > 0 || threadsAfter != threadsBefore || svc.server().connections() != 0;
}

int idle(service::Service& svc, const service::testing::Footprint& bare, int crowdSize,
         int seconds) {
  // Both ends of every connection live in this process.
  rlimit nofile{};
  ::getrlimit(RLIMIT_NOFILE, &nofile);
  const rlim_t need = static_cast<rlim_t>(crowdSize) + 512;
  if (nofile.rlim_cur < need) {
    nofile.rlim_cur = std::min(need, nofile.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &nofile);
  }
  if (nofile.rlim_cur < need) {
    std::fprintf(stderr, "descriptor limit %llu is below the %llu needed\n",
                 static_cast<unsigned long long>(nofile.rlim_cur),
                 static_cast<unsigned long long>(need));
    return 1;
  }
  const std::string addr = svc.server().addr(), key = svc.server().key();
  const Headers keyed = {{"Host", addr}, {"X-QMD-Key", key}};
  const std::string half =
      "GET / HTTP/1.1\r\nHost: " + addr + "\r\nX-Pad: " + std::string(16 << 10, 'a');

  Client window(addr);
  if (!window.request("GET", "/api/state", keyed)) return 1;
  const auto before = footprint();

  auto crowdStart = Clock::now();
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < crowdSize; ++i) {
    crowd.push_back(std::make_unique<Client>(addr));
    if (!crowd.back()->connected()) {
      std::fprintf(stderr, "client %d could not connect\n", i);
      return 1;
    }
    if (i % 2) crowd.back()->send(half);
  }
  // The listener hands connections over in order: once the window is
  // answered, the whole crowd has been taken.
  auto t0 = Clock::now();
  auto first = window.request("GET", "/api/state", keyed);
  double firstUs = micros(Clock::now() - t0);
  double crowdMs = micros(Clock::now() - crowdStart) / 1000;
  if (!first || first->status != 200) return 1;

  int rc = 0;
  for (bool churn : {false, true}) {
    std::atomic<bool> stop{false};
    std::atomic<long> churned{0};
    std::thread churner;
    if (churn) {
      churner = std::thread([&] {
        while (!stop) {
          Client c(addr);
          c.send(half);
          ++churned;
        }
      });
    }
    Latencies lat;
    long failed = 0, fresh = 0, freshFailed = 0;
    double freshMaxUs = 0;
    auto start = Clock::now(), nextFresh = start;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
      auto t = Clock::now();
      auto r = window.request("GET", "/api/state", keyed);
      lat.all.push_back(micros(Clock::now() - t));
      if (!r || r->status != 200) {
        ++failed;
        break;
      }
      // The window opens a new connection now and then: its page load.
      if (t >= nextFresh) {
        nextFresh = t + std::chrono::milliseconds(100);
        auto f0 = Clock::now();
        Client c(addr);
        auto p = c.request("GET", "/?k=" + key, {{"Host", addr}});
        freshMaxUs = std::max(freshMaxUs, micros(Clock::now() - f0));
        ++fresh;
        if (!p || p->status != 200) ++freshFailed;
      }
    }
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Measured with the churn still running. The clients' threads and
    // sockets are taken off: the window's, the crowd's, the churner's.
    const auto during = footprint();
    stop = true;
    if (churner.joinable()) churner.join();
    lat.sort();
    const int ours = churn ? 1 : 0;
    std::printf(
        "service idle_clients=%d churn=%s churn_per_s=%.0f crowd_ms=%.0f first_us=%.0f "
        "requests=%zu failed=%ld p50_us=%.0f p99_us=%.0f max_us=%.0f fresh=%ld fresh_failed=%ld "
        "fresh_max_us=%.0f "
        "server_threads=%d server_fds=%d rss_growth_mib=%.1f\n",
        crowdSize, churn ? "yes" : "no", churned / elapsed, crowdMs, firstUs, lat.all.size(),
        failed, lat.at(0.50), lat.at(0.99), lat.max(), fresh, freshFailed, freshMaxUs,
        during.threads - bare.threads - ours,
        during.fds - bare.fds - static_cast<int>(crowd.size()) - 1 - ours,
        (static_cast<double>(during.residentBytes) - static_cast<double>(before.residentBytes)) /
            (1 << 20));
    if (failed > 0) rc = 1;
  }
  return rc;
}

int request() {
  using service::testing::emptyEntries;
  const std::string past = "/api/replacements";
  std::string array = R"({"key":"sound","value":[)";
  while (array.size() < 24'000'000) array += "[],";
  array.back() = ']';
  array += '}';
  // As many app names as "excluded_apps.txt" could hold: a byte and a line
  // end each.
  const size_t apps = storage::kMaxExcludedBytes / 3;
  std::string distinctApps = R"({"apps":[)";
  for (size_t i = 0; i < apps; ++i) distinctApps += "\"" + std::to_string(i) + "\",";
  distinctApps.back() = ']';
  distinctApps += '}';
  struct Case {
    std::string name, path, body;
  } cases[] = {
      {"{\"list\":[{},{},…]} of 24 MB", past, emptyEntries(24'000'000)},
      {"{\"list\":[{},{},…]} of 99 MB", past, emptyEntries(99'000'000)},
      {"{\"list\":[{},{},…]} at the body bound", past,
       emptyEntries(service::Server::kMaxBody - 1024)},
      {"the largest valid list (5,000 × 60 + 4,000 \"é\")", past, service::testing::largestList()},
      {"/api/set, \"value\" an array of 24 MB", "/api/set", array},
      {"/api/excluded, as many empty names as the file could hold", "/api/excluded",
       service::testing::sameApps(apps, R"("")")},
      {"/api/excluded, as many nulls", "/api/excluded", service::testing::sameApps(apps, "null")},
      {"/api/excluded, as many times one name", "/api/excluded",
       service::testing::sameApps(apps, R"("a")")},
      {"/api/excluded, as many names, each its own", "/api/excluded", distinctApps},
  };
  std::printf(
      "| request | body | time | peak growth | growth / body | answer |\n"
      "|---|---|---|---|---|---|\n");
  int rc = 0;
  for (const auto& c : cases) {
    auto cost = service::testing::costOf(QMD_SERVICE_CHILD, c.path, c.body);
    std::string answer = "none";
    if (cost.reply) {
      auto v = jsonfile::Parse(cost.reply->body);
      const jsonfile::Value* msg = v.ok() ? v->find("msg") : nullptr;
      answer = msg ? "\"" + msg->text() + "\"" : "status " + std::to_string(cost.reply->status);
    }
    if (!cost.reply || !cost.ended) rc = 1;
    const double mb = static_cast<double>(c.body.size()) / 1e6;
    const double grew = static_cast<double>(cost.grewKiB) * 1024 / 1e6;
    std::printf("| %s | %.1f MB | %.2f s | %.0f MB | %.1f× | %s |\n", c.name.c_str(), mb,
                cost.seconds, grew, grew / mb, answer.c_str());
    std::fflush(stdout);
  }
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "request") == 0) return request();
  if (argc > 1 && std::strcmp(argv[1], "idle") == 0) {
    int clients = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 20000) : 2000;
    int seconds = argc > 3 ? std::clamp(std::atoi(argv[3]), 1, 60) : 5;
    return withService([&](service::Service& svc, const service::testing::Footprint& bare) {
      return idle(svc, bare, clients, seconds);
    });
  }
  int conns = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 512) : 32;
  int seconds = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 60) : 5;
  return withService([&](service::Service& svc, const service::testing::Footprint&) {
    return load(svc, conns, seconds);
  });
}
