#include "service/http.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "service/test_client.h"

namespace service {
namespace {

using testing::Client;

// A server whose handlers say what they were given: the page handler the
// route, path and key; the API handler also reads the body under /api/body.
// Only requests that carry the key reach them.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Server::kMaxBody); }

  void Start(size_t maxBody) {
    server.reset();
    server = std::make_unique<Server>(
        [this](Request& r) {
          ++pageCalls;
          return Response{200,
                          {{"Content-Type", "text/plain"}},
                          "page " + r.path + " " + queryValue(r.query, "k")};
        },
        [this](Request& r) {
          ++apiCalls;
          std::string out =
              "api " + r.path + " host=" + r.host.value_or("(none)") + " key=" + r.key;
          if (r.path == "/api/body") {
            auto body = r.readBody();
            out += body ? " body=" + std::to_string(body->size()) : " unreadable";
          }
          return Response{200, {{"Content-Type", "text/plain"}}, out};
        },
        maxBody);
    ASSERT_EQ(server->listen(), std::nullopt);
    server->serve();
  }

  std::vector<std::pair<std::string, std::string>> Host() { return {{"Host", server->addr()}}; }
  // What the settings window sends: the exact host and the key.
  std::vector<std::pair<std::string, std::string>> Keyed() {
    return {{"Host", server->addr()}, {"X-QMD-Key", server->key()}};
  }
  // The same as header lines, for requests written out by hand.
  std::string KeyLines() {
    return "Host: " + server->addr() + "\r\nX-QMD-Key: " + server->key() + "\r\n";
  }

  std::atomic<int> pageCalls{0}, apiCalls{0};
  std::unique_ptr<Server> server;
};

TEST(Key, IsFreshLowercaseHex) {
  auto a = makeKey(), b = makeKey();
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(Query, FirstValueDecoded) {
  struct Case {
    std::string query, want;
  } cases[] = {
      {"k=abc", "abc"},
      {"k=abc&k=def", "abc"},
      {"x=1&k=d%65f", "def"},
      {"k=a+b", "a b"},
      {"", ""},
      {"kk=1", ""},
      {"k", ""},
      {"k=%zz&k=ok", "ok"},
      {"%6b=yes", "yes"},
      {"a=1;k=no&k=yes", "yes"},
      {"k=%4", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(queryValue(c.query, "k"), c.want) << c.query;
}

TEST(Secret, Comparison) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  EXPECT_FALSE(sameSecret("abc", "ab"));
  EXPECT_FALSE(sameSecret("", "a"));
  EXPECT_TRUE(sameSecret("", ""));
}

TEST_F(HttpTest, ListensOnLoopbackAndRoutesByPrefix) {
  EXPECT_TRUE(server->addr().starts_with("127.0.0.1:"));
  EXPECT_NE(server->addr(), "127.0.0.1:0");
  Client c(server->addr());
  ASSERT_TRUE(c.connected());
  struct Case {
    std::string target, want;
  } cases[] = {
      {"/", "page / "},
      {"/?k=" + server->key(), "page / " + server->key()},
      {"/favicon.ico", "page /favicon.ico "},
      {"/api", "page /api "},
      {"/apix/state", "page /apix/state "},
      {"/api/state", "api /api/state host=" + server->addr() + " key=" + server->key()},
      {"/api/", "api /api/ host=" + server->addr() + " key=" + server->key()},
      {"/api/../", "api /api/../ host=" + server->addr() + " key=" + server->key()},
  };
  // All on one connection: keep-alive holds across requests.
  for (const auto& k : cases) {
    auto r = c.request("GET", k.target, Keyed());
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, k.want);
  }
}

TEST_F(HttpTest, HeadersReachTheHandler) {
  Client c(server->addr());
  auto r = c.request("GET", "/api/x",
                     {{"Host", server->addr()}, {"x-qmd-key", server->key()}, {"X-QMD-Key", "k2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "api /api/x host=" + server->addr() + " key=" + server->key());
}

TEST_F(HttpTest, RequestsWithoutTheKeyReachNoHandler) {
  const std::string key = server->key(), addr = server->addr();
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"/", {{"Host", addr}}},
      {"/api/state", {{"Host", addr}}},
      {"/?k=" + key + "x", {{"Host", addr}}},
      {"/api/state", {{"Host", addr}, {"X-QMD-Key", "k1"}, {"X-QMD-Key", key}}},
      {"/api/state", {{"Host", addr}, {"X-QMD-Key", base::ToUpper(key)}}},
      {"/?k=" + key, {{"Host", "localhost" + addr.substr(addr.find(':'))}}},
      {"/api/state", {{"Host", addr}, {"Host", addr}, {"X-QMD-Key", key}}},
      {"/api/state", {{"X-QMD-Key", key}}},
  };
  // Answered on one connection, which stays open.
  Client c(addr);
  for (const auto& k : cases) {
    auto r = c.request("GET", k.target, k.headers);
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, 403) << k.target;
    EXPECT_EQ(r->body, "not available\n");
    EXPECT_EQ(r->header("content-type"), "text/plain; charset=utf-8");
  }
  auto head = c.request("HEAD", "/", Host());
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 403);
  EXPECT_EQ(head->header("content-length"), "14");
  EXPECT_EQ(pageCalls + apiCalls, 0);
  EXPECT_EQ(server->untrusted(), 1);
  // The key in the query counts as well as in the header.
  auto r = c.request("GET", "/?k=" + key, Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "page / " + key);
  EXPECT_EQ(server->untrusted(), 0);
  // On a trusted connection, a request without the key is still refused.
  r = c.request("GET", "/api/state", Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(pageCalls + apiCalls, 1);
}

TEST_F(HttpTest, BodyIsReadOnlyWhenAsked) {
  Client c(server->addr());
  auto r = c.request("POST", "/api/body", Keyed(), "hello");
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with(" body=5")) << r->body;
  // A body the handler left unread ends the connection after the answer.
  r = c.request("POST", "/api/other", Keyed(), "hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(HttpTest, ChunkedAndExpectContinueBodies) {
  Client c(server->addr());
  ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() +
                     "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with("body=5"));
  ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() +
                     "Expect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
  auto interim = c.read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  ASSERT_TRUE(c.send("xyz"));
  r = c.read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with("body=3"));
}

TEST_F(HttpTest, HeadGetsTheHeaderOnly) {
  Client c(server->addr());
  auto r = c.request("HEAD", "/", Keyed());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("content-length"), "7");
  EXPECT_EQ(r->body, "");
  r = c.request("GET", "/", Keyed());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "page / ");
}

TEST_F(HttpTest, BodyOverTheBoundIsUnreadable) {
  Start(100);
  for (bool chunked : {false, true}) {
    Client c(server->addr());
    std::string big(101, 'x');
    std::string req = "POST /api/body HTTP/1.1\r\n" + KeyLines();
    req += chunked ? "Transfer-Encoding: chunked\r\n\r\n65\r\n" + big + "\r\n0\r\n\r\n"
                   : "Content-Length: 101\r\n\r\n" + big;
    ASSERT_TRUE(c.send(req));
    auto r = c.read();
    ASSERT_TRUE(r) << chunked;
    EXPECT_TRUE(r->body.ends_with(" unreadable")) << r->body;
    EXPECT_TRUE(c.closedByPeer());
  }
  Client c(server->addr());
  auto r = c.request("POST", "/api/body", Keyed(), std::string(100, 'x'));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with("body=100"));
}

TEST(BodyBound, HoldsTheLargestValidList) {
  // 5,000 entries of 60 + 4,000 characters, each written as a 12-byte
  // surrogate-pair escape, with room for the members' punctuation.
  constexpr size_t largest =
      5000 * ((60 + 4000) * 12 + std::string_view(R"({"t":"","r":""},)").size());
  EXPECT_GE(Server::kMaxBody, largest + std::string_view(R"({"list":[]})").size());
  EXPECT_GT(Server::kMaxBody, size_t{4} << 20);
}

TEST_F(HttpTest, HostileRequestsLeaveTheServerRunning) {
  {
    // A body that ends early.
    Client c(server->addr());
    ASSERT_TRUE(
        c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() + "Content-Length: 100\r\n\r\nshort"));
    c.endWrite();
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->body.ends_with(" unreadable"));
  }
  {
    // Connections closed mid-header and mid-body.
    Client a(server->addr());
    a.send("GET /api/x HTTP/1.1\r\nHo");
    a.close();
    Client b(server->addr());
    b.send("POST /api/body HTTP/1.1\r\n" + KeyLines() + "Content-Length: 100\r\n\r\nshort");
    b.close();
  }
  {
    // Garbage is answered 400 and the connection ends.
    Client c(server->addr());
    c.send("\x01\x02 nonsense\r\n\r\n");
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_TRUE(c.closedByPeer());
  }
  server->waitIdle();
  Client c(server->addr());
  auto r = c.request("GET", "/", Keyed());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, ConnectionThatCannotBeTakenOnClosesAlone) {
  // Its thread fails to start, or taking it on throws as running out of
  // memory does: that connection is closed, and the server goes on serving.
  for (auto fail : {&Server::failSpawnsForTesting, &Server::failAdmitsForTesting}) {
    (*server.*fail)(1);
    Client lost(server->addr());
    lost.send("GET / HTTP/1.1\r\n" + KeyLines() + "\r\n");
    EXPECT_TRUE(lost.closedByPeer());
    Client c(server->addr());
    auto r = c.request("GET", "/", Keyed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
}

TEST_F(HttpTest, ManyConnectionsAtOnceAndNoThreadLeftBehind) {
  constexpr int kClients = 64, kRequests = 20;
  // Each connection opens with the key, as the window's do, so that none of
  // them counts against the bound on connections without it.
  std::vector<std::unique_ptr<Client>> clients;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(server->addr()));
    auto r = clients.back()->request("GET", "/api/state", Keyed());
    if (r && r->status == 200) ++good;
  }
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, c = c.get()] {
      for (int j = 0; j < kRequests; ++j) {
        auto r = c->request("GET", "/api/state", Keyed());
        if (r && r->status == 200) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kClients * (kRequests + 1));
  EXPECT_EQ(server->connections(), kClients);
  clients.clear();
  server->waitIdle();
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(HttpTest, HeaderBlockOverTheBoundIsRefusedWhateverItsShape) {
  const size_t over = Server::kMaxHeader + 1000;
  std::string manyFields;
  for (size_t i = 0; manyFields.size() < over; ++i)
    manyFields += "X-H" + std::to_string(i) + ": " + std::string(1000, 'h') + "\r\n";
  struct Case {
    std::string name, head;
  } cases[] = {
      {"one long line", "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(over, 'h') + "\r\n"},
      {"one line past a field's own limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Long: " + std::string(100 << 10, 'h') + "\r\n"},
      {"many fields", "GET / HTTP/1.1\r\nHost: h\r\n" + manyFields},
      {"a long target", "GET /" + std::string(over, 'p') + " HTTP/1.1\r\nHost: h\r\n"},
  };
  for (const auto& k : cases) {
    Client c(server->addr());
    c.send(k.head + "\r\n");
    auto r = c.read();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, 431) << k.name;
    EXPECT_TRUE(c.closedByPeer()) << k.name;
  }
  // A long path and a header line of 8 KB are served.
  Client c(server->addr());
  std::string path = "/" + std::string(3000, 'p');
  auto headers = Keyed();
  headers.push_back({"X-Long", std::string(8192, 'h')});
  auto r = c.request("GET", path, headers);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "page " + path + " ");
}

TEST_F(HttpTest, BodyFramedTwoWaysOrByAnUnknownCodingIsRefused) {
  // Each body is followed by a request of its own: a server that framed the
  // body wrongly would answer it too.
  const std::string next = "GET /smuggled HTTP/1.1\r\n" + KeyLines() + "\r\n";
  struct Case {
    std::string fields, body;
    int status;  // 200 when served
  } cases[] = {
      {"Transfer-Encoding: xchunked\r\nContent-Length: 2\r\n", "ab", 400},
      {"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: gzip\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: identity\r\n", "", 400},
      {"Transfer-Encoding: chunked, gzip\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", "3\r\nabc\r\n0\r\n\r\n", 400},
      {"Transfer-Encoding: ,\r\n", "", 400},
      // Chunked last: framed by the chunks, whatever came before.
      {"Transfer-Encoding: gzip, chunked\r\n", "3\r\nabc\r\n0\r\n\r\n", 200},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: CHUNKED\r\n", "3\r\nabc\r\n0\r\n\r\n", 200},
  };
  for (const auto& k : cases) {
    Client c(server->addr());
    ASSERT_TRUE(
        c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() + k.fields + "\r\n" + k.body + next));
    auto r = c.read();
    ASSERT_TRUE(r) << k.fields;
    EXPECT_EQ(r->status, k.status) << k.fields;
    if (k.status == 400) {
      EXPECT_TRUE(c.closedByPeer()) << k.fields;
    } else {
      EXPECT_TRUE(r->body.ends_with("body=3")) << k.fields;
      auto second = c.read();
      ASSERT_TRUE(second) << k.fields;
      EXPECT_EQ(second->body, "page /smuggled ");
    }
  }
  EXPECT_EQ(apiCalls, 2);
}

// Waits up to a few seconds for the count of open connections to fall to n.
bool settlesTo(const Server& server, int n) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    if (server.connections() <= n) return true;
  }
  return false;
}

TEST_F(HttpTest, KeylessClientsCannotCrowdOutTheWindow) {
  const auto before = testing::footprint();
  constexpr int kIdle = 300, kHalfHeaders = 100, kOverTheBound = 20;
  const int bound = static_cast<int>(Server::kMaxUntrusted);
  std::vector<std::unique_ptr<Client>> crowd;
  std::string half = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(30 << 10, 'a');
  std::string over = "GET / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(60 << 10, 'a');
  for (int i = 0; i < kIdle + kHalfHeaders + kOverTheBound; ++i) {
    crowd.push_back(std::make_unique<Client>(server->addr()));
    ASSERT_TRUE(crowd.back()->connected()) << i;
    // Sends may fail once the server has closed the connection.
    if (i % 4 == 1 && i / 4 < kHalfHeaders) crowd.back()->send(half);
    if (i % 20 == 3) crowd.back()->send(over);
  }
  // Connections are taken from the listener's queue in order, so once the
  // window is answered the whole crowd has been taken too.
  auto start = std::chrono::steady_clock::now();
  Client window(server->addr());
  auto page = window.request("GET", "/?k=" + server->key(), Host());
  auto state = window.request("GET", "/api/state", Keyed());
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->status, 200);
  EXPECT_LT(took, std::chrono::seconds(1));
  // The newest keyless connections are kept, the others closed.
  EXPECT_TRUE(settlesTo(*server, bound + 1)) << server->connections();
  EXPECT_LE(server->untrusted(), bound);

  // The server's share: a thread and a descriptor per kept connection, and
  // little memory however much the clients sent.
  const auto during = testing::footprint();
  EXPECT_LE(during.threads - before.threads, bound + 2);
  EXPECT_LE(during.fds - before.fds - static_cast<int>(crowd.size()) - 1, bound + 2);
  EXPECT_LT(during.residentBytes - before.residentBytes, size_t{32} << 20);
}

TEST_F(HttpTest, TrustedConnectionIsKeptThroughIdleAndCrowds) {
  Client window(server->addr());
  auto r = window.request("GET", "/api/state", Keyed());
  ASSERT_TRUE(r);
  Client early(server->addr());  // no key, never sends
  ASSERT_TRUE(early.connected());
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<Client>> crowd;
    for (size_t i = 0; i < 2 * Server::kMaxUntrusted; ++i) {
      crowd.push_back(std::make_unique<Client>(server->addr()));
      if (i % 2) crowd.back()->send("GET / HTTP/1.1\r\nHo");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    crowd.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_TRUE(early.closedByPeer());
  ASSERT_TRUE(settlesTo(*server, 1));
  for (int i = 0; i < 3; ++i) {
    r = window.request("GET", "/api/state", Keyed());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(server->connections(), 1);
  EXPECT_EQ(server->untrusted(), 0);
}

TEST_F(HttpTest, EverySocketIsClosedOnExec) {
  // A program started meanwhile (the desktop's opener) must hold none of
  // them: a trusted connection, one that sent half a header, the listener.
  Client window(server->addr());
  ASSERT_TRUE(window.request("GET", "/api/state", Keyed()));
  Client half(server->addr());
  ASSERT_TRUE(half.send("GET / HTTP/1.1\r\nHo"));
  for (int i = 0; i < 1000 && server->connections() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(server->connections(), 2);
  int sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    std::string to = std::filesystem::read_symlink(e.path(), ec).string();
    if (!to.starts_with("socket:")) continue;
    ++sockets;
    int fd = std::stoi(e.path().filename().string());
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  }
  // The two clients' own, the server's two and its listener.
  EXPECT_GE(sockets, 5);
}

TEST_F(HttpTest, AcceptLoopWaitsOutRunningOutOfDescriptors) {
  // The process's descriptors are used up: a client's connection waits in
  // the listener's queue until there is room, and is served once there is.
  Client c(server->addr(), false);
  struct Exhaust {
    rlimit old{};
    std::vector<int> fds;
    Exhaust() {
      ::getrlimit(RLIMIT_NOFILE, &old);
      rlimit low = old;
      low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 1024);
      ::setrlimit(RLIMIT_NOFILE, &low);
      for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fds.push_back(fd);
    }
    void release() {
      for (int fd : fds) ::close(fd);
      fds.clear();
      ::setrlimit(RLIMIT_NOFILE, &old);
    }
    ~Exhaust() { release(); }
  } exhaust;
  ASSERT_FALSE(exhaust.fds.empty());
  ASSERT_TRUE(c.connect());
  ASSERT_TRUE(c.send("GET /api/state HTTP/1.1\r\n" + KeyLines() + "\r\n"));
  rusage r0{}, r1{};
  ::getrusage(RUSAGE_SELF, &r0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ::getrusage(RUSAGE_SELF, &r1);
  EXPECT_EQ(server->connections(), 0);
  exhaust.release();
  auto cpuMs = [](const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
  };
  EXPECT_LT(cpuMs(r1) - cpuMs(r0), 100.0) << "the accept loop spun";
  auto reply = c.read();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
}

TEST(Serve, ALoopThatCannotStartIsAnError) {
  Server s([](Request&) { return notAvailable(403); }, [](Request&) { return notAvailable(403); });
  ASSERT_EQ(s.listen(), std::nullopt);
  Server::failLoopsForTesting(1);
  auto err = s.serve();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->message, "serve tcp " + s.addr() + ": " + std::strerror(EAGAIN));
  // Nothing is left listening on the address.
  Client c(s.addr());
  EXPECT_FALSE(c.connected());
}

TEST_F(HttpTest, ChunkLinesAndTrailersAreBoundedAsAHeaderBlockIs) {
  // A line that never ends, a mebibyte at a time: the server answers once
  // the bound is passed, and what it holds meanwhile stays flat.
  const std::string mebibyte(1 << 20, 'x');
  struct Case {
    std::string name, start;
  } cases[] = {
      {"a chunk's extension", "1;x="},
      {"a trailer", "1\r\na\r\n0\r\nX-Trailer: "},
  };
  for (const auto& k : cases) {
    Client c(server->addr());
    ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() +
                       "Transfer-Encoding: chunked\r\n\r\n" + k.start));
    const auto before = static_cast<long long>(testing::footprint().residentBytes);
    long long grew = 0;
    for (int sent = 0; sent < 64 && c.send(mebibyte); ++sent) {
      grew = std::max(grew, static_cast<long long>(testing::footprint().residentBytes) - before);
    }
    auto r = c.read();
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, 431) << k.name;
    EXPECT_TRUE(c.closedByPeer()) << k.name;
    EXPECT_LT(grew, 16 << 20) << k.name;
  }
  // Short extensions and trailers, and chunks far longer than the bound, are read.
  const std::string big(1 << 20, 'b');
  struct Served {
    std::string chunks;
    size_t size;
  } served[] = {
      {"3;name=value;flag\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: t\r\n\r\n", 5},
      {"100000\r\n" + big + "\r\n0\r\n\r\n", big.size()},
  };
  Client c(server->addr());
  for (const auto& k : served) {
    ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\n" + KeyLines() +
                       "Transfer-Encoding: chunked\r\n\r\n" + k.chunks));
    auto r = c.read();
    ASSERT_TRUE(r) << k.size;
    EXPECT_TRUE(r->body.ends_with("body=" + std::to_string(k.size))) << r->body;
  }
}

}  // namespace
}  // namespace service
