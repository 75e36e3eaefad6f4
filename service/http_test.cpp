#include "service/http.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "service/test_client.h"

namespace service {
namespace {

using testing::Client;

// A server whose handlers say what they were given: the page handler the
// route, path and key; the API handler also reads the body under /api/body.
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(Server::kMaxBody); }

  void Start(size_t maxBody) {
    server.reset();
    server = std::make_unique<Server>(
        [](Request& r) {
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

  std::atomic<int> apiCalls{0};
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
      {"/api/state", "api /api/state host=" + server->addr() + " key="},
      {"/api/", "api /api/ host=" + server->addr() + " key="},
      {"/api/../", "api /api/../ host=" + server->addr() + " key="},
  };
  // All on one connection: keep-alive holds across requests.
  for (const auto& k : cases) {
    auto r = c.request("GET", k.target, Host());
    ASSERT_TRUE(r) << k.target;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, k.want);
  }
}

TEST_F(HttpTest, HeadersReachTheHandler) {
  Client c(server->addr());
  auto r = c.request("GET", "/api/x",
                     {{"Host", "localhost:1"}, {"x-qmd-key", "k1"}, {"X-QMD-Key", "k2"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "api /api/x host=localhost:1 key=k1");
  // A repeated Host header counts as none.
  r = c.request("GET", "/api/x", {{"Host", server->addr()}, {"Host", server->addr()}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "api /api/x host=(none) key=");
}

TEST_F(HttpTest, BodyIsReadOnlyWhenAsked) {
  Client c(server->addr());
  auto r = c.request("POST", "/api/body", Host(), "hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "api /api/body host=" + server->addr() + " key= body=5");
  // A body the handler left unread ends the connection after the answer.
  r = c.request("POST", "/api/other", Host(), "hello");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("connection"), "close");
  EXPECT_TRUE(c.closedByPeer());
}

TEST_F(HttpTest, ChunkedAndExpectContinueBodies) {
  Client c(server->addr());
  ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\nHost: " + server->addr() +
                     "\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  auto r = c.read();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->body.ends_with("body=5"));
  ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\nHost: " + server->addr() +
                     "\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n"));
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
  auto r = c.request("HEAD", "/", Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->header("content-length"), "7");
  EXPECT_EQ(r->body, "");
  r = c.request("GET", "/", Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "page / ");
}

TEST_F(HttpTest, BodyOverTheBoundIsUnreadable) {
  Start(100);
  for (bool chunked : {false, true}) {
    Client c(server->addr());
    std::string big(101, 'x');
    std::string req = "POST /api/body HTTP/1.1\r\nHost: h\r\n";
    req += chunked ? "Transfer-Encoding: chunked\r\n\r\n65\r\n" + big + "\r\n0\r\n\r\n"
                   : "Content-Length: 101\r\n\r\n" + big;
    ASSERT_TRUE(c.send(req));
    auto r = c.read();
    ASSERT_TRUE(r) << chunked;
    EXPECT_TRUE(r->body.ends_with(" unreadable")) << r->body;
    EXPECT_TRUE(c.closedByPeer());
  }
  Client c(server->addr());
  auto r = c.request("POST", "/api/body", Host(), std::string(100, 'x'));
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
    // A long path and a header line of 8 KB are served.
    Client c(server->addr());
    std::string path = "/" + std::string(3000, 'p');
    auto r = c.request("GET", path, {{"Host", server->addr()}, {"X-Long", std::string(8192, 'h')}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "page " + path + " ");
  }
  {
    // A header block over the bound is refused and the connection ends.
    Client c(server->addr());
    std::string req = "GET / HTTP/1.1\r\nHost: h\r\n";
    for (int i = 0; i < 200; ++i)
      req += "X-H" + std::to_string(i) + ": " + std::string(8000, 'h') + "\r\n";
    req += "\r\n";
    c.send(req);
    auto r = c.read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 431);
    EXPECT_TRUE(c.closedByPeer());
  }
  {
    // A body that ends early.
    Client c(server->addr());
    ASSERT_TRUE(c.send("POST /api/body HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nshort"));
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
    b.send("POST /api/body HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nshort");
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
  auto r = c.request("GET", "/", Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, ThreadThatCannotStartClosesOnlyItsConnection) {
  server->failSpawnsForTesting(1);
  Client lost(server->addr());
  lost.send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(lost.closedByPeer());
  Client c(server->addr());
  auto r = c.request("GET", "/", Host());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(HttpTest, ManyConnectionsAtOnceAndNoThreadLeftBehind) {
  constexpr int kClients = 64, kRequests = 20;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(std::make_unique<Client>(server->addr()));
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&, c = c.get()] {
      for (int j = 0; j < kRequests; ++j) {
        auto r = c->request("GET", "/api/state", Host());
        if (r && r->status == 200) ++good;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, kClients * kRequests);
  EXPECT_EQ(server->connections(), kClients);
  clients.clear();
  server->waitIdle();
  EXPECT_EQ(server->connections(), 0);
}

}  // namespace
}  // namespace service
