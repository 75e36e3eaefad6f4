// Loads every built-in word list and prints, per language: entries, load
// time, the time of a bare zlib decompression of the same bytes, their
// ratio, and the memory the loaded dictionary holds per entry.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/builtin.h"
#include "engine/dict.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Decompresses without keeping the text: the floor any loader can reach.
size_t BareInflate(std::string_view gz) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  inflateInit2(&z, 16 + MAX_WBITS);
  static char out[1 << 16];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  size_t total = 0;
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    total += sizeof out - z.avail_out;
    if (rc == Z_STREAM_END && z.avail_in > 0) {
      inflateReset(&z);
      rc = Z_OK;
    }
  } while (rc == Z_OK);
  inflateEnd(&z);
  return total;
}

template <class F>
double BestOf(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, Ms(Clock::now() - t0));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  const char* langs[] = {"bg", "cs", "da", "de", "el", "en", "es", "fr", "hr", "id", "it",
                         "lv", "nl", "no", "pl", "pt", "ro", "ru", "sk", "sl", "sr", "sv"};
  std::printf("%-4s %9s %9s %9s %7s %10s\n", "lang", "entries", "load_ms", "zlib_ms", "ratio",
              "bytes/ent");
  for (const char* l : langs) {
    auto gz = engine::OpenBuiltin(std::string("dicts/") + l + ".tsv.gz");
    if (!gz) {
      std::fprintf(stderr, "missing %s\n", l);
      return 1;
    }
    double zlibMs = BestOf(runs, [&] { BareInflate(*gz); });
    engine::DictRef d;
    double loadMs = BestOf(runs, [&] {
      auto r = engine::LoadBuiltinDict(l);
      if (!r.ok()) {
        std::fprintf(stderr, "%s: %s\n", l, r.error().message.c_str());
        std::exit(1);
      }
      d = *r;
    });
    std::printf("%-4s %9zu %9.1f %9.1f %7.2f %10.1f\n", l, d->size(), loadMs, zlibMs,
                loadMs / zlibMs,
                static_cast<double>(d->memoryBytes()) / static_cast<double>(d->size()));
  }
  return 0;
}
