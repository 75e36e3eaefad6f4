// libFuzzer target: any text expands and any pattern formats, without a crash.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expand/expand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace std::chrono;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The first byte picks the zone and whether there is a clipboard.
  static constexpr const char* kZones[] = {"Europe/Berlin", "America/St_Johns", "UTC", ""};
  unsigned pick = in.empty() ? 0 : static_cast<unsigned char>(in[0]);
  expand::ExpandContext ctx;
  ctx.Now = expand::Moment{sys_days{2024y / February / 29} + 23h + 59min, kZones[pick % 4]};
  if (pick & 4) ctx.Clipboard = [in] { return std::string(in.substr(0, in.size() / 2)); };
  if (pick & 8) ctx.DateFormat = std::string(in.substr(in.size() / 2));
  (void)expand::Expand(in, ctx);
  (void)expand::Format(ctx.Now, in);
  return 0;
}
