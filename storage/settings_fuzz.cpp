// libFuzzer target: any "settings.json" content either leaves the record at
// its defaults or gives one that normalises into range and is written and
// read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "storage/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  storage::Settings s;
  if (jsonfile::Decode(in, s)) {
    if (!(s == storage::Settings{})) std::abort();  // a failed read changes nothing
    return 0;
  }
  storage::normaliseSettings(s);
  if (storage::undoKeyIndex(s.UndoKey) < 0 || s.MinLength < 3 || s.MinLength > 8 ||
      s.Languages.empty() || s.DateFormat.empty() || s.TimeFormat.empty())
    std::abort();
  storage::Settings back;
  if (jsonfile::Decode(storage::encodeSettings(s), back) || !(back == s)) std::abort();
  return 0;
}
