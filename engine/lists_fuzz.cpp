// libFuzzer entry for the list readers: any bytes that reach a list file
// load without throwing or faulting, install in the engine, and write out
// and read back again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "engine/engine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string store;
  (void)engine::parseWords(base::ReadText(text, store).text);

  auto list = engine::ParseReplacementList(text);
  static auto e = engine::New(engine::DefaultSettings(), {});
  e->SetReplacements(list);
  for (const auto& r : list) {
    (void)e->Ready(r.Trigger);
    (void)e->InstantAhead(r.Trigger);
  }

  (void)engine::ParseReplacementList(
      engine::FormatReplacementList(engine::replacementsHeader, list));
  return 0;
}
