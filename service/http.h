// The settings window's HTTP/1.1 server on the loopback interface, with
// keep-alive and no time-outs. It knows nothing of what it serves beyond
// the key: requests under "/api/" go to one handler, all others to the
// other, and each handler checks the request's headers before it asks for
// the body.
//
// Any local process can connect, so what a client without the key can make
// the server hold is bounded. One thread with one event loop accepts every
// connection and reads its requests until one carries the key (the exact
// Host and the key in the header X-QMD-Key or the query parameter `k`);
// a request without it is answered 403 there, as both handlers would answer
// it, and reaches neither. Such connections are few at a time: when one more
// arrives, the oldest of them is closed. A connection whose request carries
// the key is trusted: it gets a thread of its own, which serves that
// request and the connection's later ones in turn, and the server never
// closes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"

namespace service {

// One request as its handler sees it: the header has been read, the body not.
struct Request {
  std::string method;               // as sent, "GET", "POST", ...
  std::string path;                 // the target up to "?"
  std::string query;                // after "?", without it
  std::optional<std::string> host;  // the Host header; nothing when missing or repeated
  std::string key;                  // the first X-QMD-Key header; empty when missing
  // Reads the body through the server's bound, at most once; nothing when it
  // is longer than the bound or ends early.
  std::function<std::optional<std::string>()> readBody;
};

struct Response {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using Handler = std::function<Response(Request&)>;

// The plain-text refusal every check gives.
Response notAvailable(unsigned status);

// The first value of a query parameter, percent-decoded ("+" is a space);
// empty when the parameter is missing.
std::string queryValue(std::string_view query, std::string_view name);

// Equal texts, compared in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

class Server {
 public:
  // Header blocks are bounded so that the connections without the key hold
  // little memory, while a header line of 8 KB still passes. The bound stays
  // below Beast's 64 KiB limit on one field, past which it throws rather
  // than reports, so every block over the bound is answered 431, one long
  // line as well as many fields.
  static constexpr size_t kMaxHeader = 32 << 10;
  // Connections not yet trusted, at most: enough for a browser's parallel
  // connections to be opened and send their first requests together.
  static constexpr size_t kMaxUntrusted = 32;
  // The largest valid request is a list of 5,000 replacements, each a
  // trigger of 60 characters and a result of 4,000, every character written
  // as the two \uXXXX escapes of a surrogate pair (12 bytes); 64 bytes of
  // punctuation per entry and a mebibyte of slack on top.
  static constexpr size_t kMaxBody = 5000 * ((60 + 4000) * 12 + 64) + (1 << 20);

  // `maxBody` is lowered only by tests.
  Server(Handler page, Handler api, size_t maxBody = kMaxBody);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on 127.0.0.1 with a port the system chooses and
  // makes the key.
  base::Status listen();
  // Starts the event loop, which accepts connections, on a thread of its
  // own; an error when it cannot be set up (out of descriptors, memory or
  // threads), and then nothing answers the address.
  base::Status serve();
  // Ends the event loop and every connection, and waits for their
  // threads. The program never calls it; tests and benchmarks do.
  void stop();

  // Set by listen, never changed afterwards.
  const std::string& key() const { return key_; }
  const std::string& addr() const { return addr_; }

  // Connections open now (each holds one socket), those of them not yet
  // trusted, and a wait until there are none.
  int connections() const;
  int untrusted() const;
  void waitIdle();

  // Tests: the threads of the next n trusted connections fail to start;
  // taking on the next n connections throws as running out of memory does.
  void failSpawnsForTesting(int n) { failSpawns_ = n; }
  void failAdmitsForTesting(int n) { failAdmits_ = n; }
  // Tests: the event loops of the next n servers fail to start, as when the
  // process is out of threads.
  static void failLoopsForTesting(int n) { failLoops_ = n; }

 private:
  // The event loop and the connections on it; defined with the server.
  struct Loop;

  bool carriesKey(const Request& req) const;
  // Counts of connections, kept by the loop and the trusted threads.
  void countUntrusted(int change);
  void trustedDone(int fd);

  Handler page_, api_;
  size_t maxBody_;
  int listenFd_ = -1;
  std::string key_, addr_;
  std::unique_ptr<Loop> loop_;
  std::thread loopThread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> failSpawns_{0}, failAdmits_{0};
  static inline std::atomic<int> failLoops_{0};
  // Under mu_. A trusted socket is closed only under it, so a number in
  // the set is never a descriptor that has been reused.
  mutable std::mutex mu_;
  std::condition_variable changed_;  // a connection ended
  int untrusted_ = 0;
  std::set<int> trusted_;
};

// 16 bytes of the system's secure random source as 32 lowercase hex digits.
base::Result<std::string> makeKey();

}  // namespace service
