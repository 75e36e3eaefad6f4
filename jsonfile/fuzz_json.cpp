// libFuzzer entry for the JSON reader and writer: whatever reads must write
// back to a document that reads as the same value, in both styles.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jsonfile/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = jsonfile::Parse(text);
  if (!v.ok()) return 0;
  for (auto style : {jsonfile::Style::Indented, jsonfile::Style::Compact}) {
    auto again = jsonfile::Parse(jsonfile::Encode(*v, style));
    if (!again.ok() || !(*again == *v)) __builtin_trap();
  }
  return 0;
}
