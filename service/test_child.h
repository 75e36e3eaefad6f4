// The service alone in a child process (service/child_main.cpp), for the
// tests and the benchmark that measure what one request costs it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "jsonfile/json.h"
#include "service/test_client.h"

extern char** environ;

namespace service::testing {

class Child {
 public:
  explicit Child(const std::string& program) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    // The one line "address key".
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (size_t space = line.find(' '); space != std::string::npos) {
      addr_ = line.substr(0, space);
      key_ = line.substr(space + 1);
    }
  }
  ~Child() { finish(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return !key_.empty(); }
  const std::string& addr() const { return addr_; }
  const std::string& key() const { return key_; }

  // Its resident size now, and the largest it has reached, in KiB. Read
  // from the process itself: the peak wait4 reports would count the
  // parent's own, which the child shared until its program started.
  long residentKiB() const { return status("VmRSS:"); }
  long peakKiB() const { return status("VmHWM:"); }

  // Ends the service; whether it ended well.
  bool finish() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
    if (pid_ <= 0) return false;
    int st = 0;
    ::waitpid(pid_, &st, 0);
    pid_ = -1;
    return WIFEXITED(st) && WEXITSTATUS(st) == 0;
  }

 private:
  long status(std::string_view field) const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return 0;
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::string addr_, key_;
};

// What one POST cost a fresh service: its answer, how far its resident size
// rose above what it held idle, and how long the answer took.
struct Cost {
  std::optional<Reply> reply;
  long grewKiB = 0;
  double seconds = 0;
  bool ended = false;  // the service then ended well
};

inline Cost costOf(const std::string& program, std::string_view path, std::string_view body) {
  Cost cost;
  Child child(program);
  if (!child.started()) return cost;
  const long before = child.residentKiB();
  auto start = std::chrono::steady_clock::now();
  {
    Client client(child.addr());
    client.patience(120);
    cost.reply =
        client.request("POST", path, {{"Host", child.addr()}, {"X-QMD-Key", child.key()}}, body);
  }
  cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  cost.grewKiB = child.peakKiB() - before;
  cost.ended = child.finish();
  return cost;
}

// A replacement list of empty entries, {"list":[{},{},…]}, of about `bytes`.
inline std::string emptyEntries(size_t bytes) {
  std::string body = R"({"list":[)";
  body.reserve(bytes + 16);
  while (body.size() + 5 < bytes) body += "{},";
  body.back() = ']';
  return body + "}";
}

// A list of apps, {"apps":[…]}, of `count` times the one JSON value.
inline std::string sameApps(size_t count, std::string_view one) {
  std::string body = R"({"apps":[)";
  body.reserve(count * (one.size() + 1) + 16);
  for (size_t i = 0; i < count; ++i) body.append(one).append(",");
  if (count > 0) body.pop_back();
  return body + "]}";
}

// The largest valid replacement list as the page writes it: 5,000 triggers
// of 60 characters, each with a result of 4,000 "é".
inline std::string largestList() {
  std::string body = R"({"list":[)";
  for (int i = 0; i < 5000; ++i) {
    std::string trigger;
    for (int j = 0; j < 56; ++j) trigger += "é";
    trigger += std::to_string(10000 + i).substr(1);
    body += (i ? ",{\"t\":" : "{\"t\":") + jsonfile::Quote(trigger) + ",\"r\":\"";
    for (int j = 0; j < 4000; ++j) body += "é";
    body += "\"}";
  }
  return body + "]}";
}

}  // namespace service::testing
