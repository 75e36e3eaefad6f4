// libFuzzer entry for the text reading rule: any bytes give valid UTF-8
// without NUL, a flaw exactly when not whole, UTF-8 read where it lies, and a
// text that reads back the same once written as UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/unicode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string store;
  base::TextReading r = base::ReadText(bytes, store);
  if (!base::ValidUtf8(r.text) || r.text.find('\0') != std::string_view::npos) std::abort();
  if (r.whole != (r.flaw == base::TextFlaw::none)) std::abort();
  // UTF-8 without NULs, and only that, is read where it lies.
  std::string_view body = bytes;
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  bool utf8 = !bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
              base::ValidUtf8(body) && body.find('\0') == std::string_view::npos;
  if (utf8 != (r.encoding == base::TextEncoding::utf8)) std::abort();
  if (utf8 && (r.text.data() != body.data() || r.text.size() != body.size())) std::abort();

  // Saved as UTF-8, the text reads back whole and the same (a leading
  // U+FEFF is taken for a mark).
  std::string again;
  base::TextReading back = base::ReadText(r.text, again);
  std::string_view want = r.text;
  if (want.starts_with("\xEF\xBB\xBF")) want.remove_prefix(3);
  if (!back.whole || back.encoding != base::TextEncoding::utf8 || back.text != want) std::abort();
  return 0;
}
