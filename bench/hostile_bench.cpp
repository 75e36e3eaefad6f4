// Hostile files at the size bounds: what one import, or one load of a
// damaged list, costs in time and peak memory. Each case runs in a fresh
// child process so that its peak resident size is its own.
//
//   qmd-hostile-bench [folder]      all cases, files written to folder
//   qmd-hostile-bench --one NAME PATH   (internal) one case in this process
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/files.h"
#include "engine/engine.h"
#include "imp/imp.h"
#include "storage/store.h"

namespace {

constexpr size_t kImportBytes = 32u << 20;  // the importer's read bound
constexpr size_t kListBytes = storage::kMaxReplacementBytes;  // replacements.txt's read bound
constexpr unsigned kGiveUpSeconds = 60;

// Writes `unit` repeated until the file holds `size` bytes, between a head
// and a tail, in chunks so that making the file costs the bench no memory.
void Fill(const std::string& path, std::string_view head, std::string_view unit,
          std::string_view tail, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << head;
  size_t body = size - head.size() - tail.size();
  std::string chunk;
  while (chunk.size() < (1u << 16)) chunk += unit;
  size_t whole = body / unit.size() * unit.size();
  for (size_t done = 0; done < whole;) {
    size_t n = std::min(chunk.size() / unit.size() * unit.size(), whole - done);
    out.write(chunk.data(), static_cast<std::streamsize>(n));
    done += n;
  }
  out << std::string(body - whole, ' ') << tail;
}

// A maker that fills the file with `unit` between `head` and `tail`.
std::function<void(const std::string&, size_t)> Repeat(std::string head, std::string unit,
                                                       std::string tail) {
  return [=](const std::string& path, size_t size) { Fill(path, head, unit, tail, size); };
}

struct Case {
  const char* name;
  const char* file;
  size_t size;
  std::function<void(const std::string&, size_t)> make;
  bool list = false;  // a replacement list loaded into the engine, not an import
};

std::vector<Case> Cases() {
  return {
      {"csv line of \"a,\"", "line.csv", kImportBytes, Repeat("", "a,", "a\n")},
      {"csv line of \",\"", "commas.csv", kImportBytes, Repeat("", ",", "a\n")},
      {"csv rows of \"a,b\"", "rows.csv", kImportBytes, Repeat("", "a,b\n", "")},
      {"csv rows, each a new short form", "distinct.csv", kImportBytes,
       [](const std::string& p, size_t n) {
         std::ofstream out(p, std::ios::binary | std::ios::trunc);
         char row[32];
         size_t done = 0;
         for (int i = 0;; ++i) {
           int len = std::snprintf(row, sizeof row, "%07d,text %d\n", i, i);
           if (done + static_cast<size_t>(len) > n) break;
           out.write(row, len);
           done += static_cast<size_t>(len);
         }
         out << std::string(n - done, '\n');
       }},
      {"line feeds only", "feeds.txt", kImportBytes, Repeat("", "\n", "")},
      {"json array of numbers", "numbers.json", kImportBytes, Repeat("[", "1,", "1]")},
      {"json array of empty objects", "objects.json", kImportBytes, Repeat("[", "{},", "{}]")},
      {"match file, one long trigger list", "triggers.yml", kImportBytes,
       Repeat("matches:\n  - triggers: [", "a,", "a]\n    replace: hello\n")},
      {"hotstrings, one short line repeated", "short.ahk", kImportBytes,
       Repeat("", "::a::b\n", "")},
      {"hotstrings, one long trigger", "long.ahk", kImportBytes, Repeat(":*:", "a", "::x\n")},
      {"plist text of \"&\"", "amp.plist", kImportBytes,
       Repeat("<?xml version=\"1.0\"?><plist><array><dict><key>shortcut</key><string>", "&",
              "</string></dict></array></plist>\n")},
      {"plist text a=1&b=2&...", "query.plist", kImportBytes,
       Repeat("<?xml version=\"1.0\"?><plist><array><dict><key>shortcut</key><string>", "a=1&b=2&",
              "</string></dict></array></plist>\n")},
      {"replacements.txt, one long trigger", "replacements.txt", kListBytes,
       Repeat("", "a", "=x\n"), true},
      {"replacements.txt, one long instant trigger", "instant.txt", kListBytes,
       Repeat("", "a", "*=x\n"), true},
  };
}

int RunOne(const std::string& name, const std::string& path) {
  for (const Case& c : Cases()) {
    if (name != c.name) continue;
    auto start = std::chrono::steady_clock::now();
    if (c.list) {
      auto text = base::ReadFileBounded(path, kListBytes);
      if (!text.ok()) return 2;
      auto e = engine::New(engine::DefaultSettings(), {});
      e->SetReplacements(engine::ParseReplacementList(*text));
    } else {
      (void)imp::Read(path);
    }
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.0f\n", ms);
    return 0;
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--one") == 0) return RunOne(argv[2], argv[3]);
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  std::printf("| case | file | time | peak memory | peak / file size |\n|---|---|---|---|---|\n");
  for (const Case& c : Cases()) {
    std::string path = base::JoinPath(dir, std::string("qmd-hostile-") + c.file);
    c.make(path, c.size);
    int out[2];
    if (pipe(out) != 0) return 1;
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      alarm(kGiveUpSeconds);  // the quadratic shapes would otherwise run for hours
      execl("/proc/self/exe", argv[0], "--one", c.name, path.c_str(), nullptr);
      _exit(127);
    }
    close(out[1]);
    char buf[64] = {};
    ssize_t got = read(out[0], buf, sizeof buf - 1);
    close(out[0]);
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    std::remove(path.c_str());
    double mb = static_cast<double>(use.ru_maxrss) / 1024.0;  // KiB to MiB
    double file = static_cast<double>(c.size) / (1u << 20);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && got > 0;
    std::string time = ok ? std::string(buf, strcspn(buf, "\n")) + " ms"
                       : WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM
                           ? "over " + std::to_string(kGiveUpSeconds) + " s"
                           : "failed (status " + std::to_string(status) + ")";
    std::printf("| %s | %.0f MiB | %s | %.0f MiB | %.1fx |\n", c.name, file, time.c_str(), mb,
                mb / file);
    std::fflush(stdout);
  }
}
