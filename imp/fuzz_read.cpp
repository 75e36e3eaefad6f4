// libFuzzer entry: the first byte picks the file name (and so its
// extension), the rest is the file's content. See CMakeLists.txt for the
// command that builds and runs it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "imp/internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const names[] = {"x.csv", "x.tsv", "x.txt",   "x.json",
                                      "x.ahk", "x.yml", "x.plist", "x"};
  std::string_view name = names[data[0] % 8];
  auto r =
      imp::readContent(name, std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  if (r.ok() && r->Pairs.empty()) __builtin_trap();  // Read never returns a Result without pairs
  return 0;
}
