#include "jsonfile/load.h"

#include <ctime>

#include "base/files.h"
#include "base/unicode.h"

namespace jsonfile {

std::string keepAside(const std::string& path, std::string_view content) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%d-%m-%Y-%H%M%S", &local);
  std::string copy = path + ".unreadable-" + stamp;
  // Through a temporary file, so a copy that exists is always whole.
  if (base::WriteFileAtomic(copy, content, 0644)) return "";
  return copy;
}

Loaded LoadWith(const std::string& path,
                const std::function<base::Status(std::string_view)>& decode) {
  auto bytes = base::ReadFileBounded(path, kMaxLoadBytes);
  if (!bytes.ok()) {
    if (bytes.error().NotExist()) return {};
    return {.error = bytes.error()};
  }
  if (bytes->size() > kMaxLoadBytes) {
    return {.error = base::Error{"read " + path + ": file is larger than 8 MiB", EFBIG}};
  }
  std::string_view text = *bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (base::IsBlank(text)) return {.read = true};

  // A syntax check of its own first, so that the error names the damage.
  auto doc = Parse(text);
  if (!doc.ok()) return {.read = true, .aside = keepAside(path, text), .error = doc.error()};
  if (auto err = decode(text)) return {.read = true, .aside = keepAside(path, text), .error = err};
  return {.loaded = true, .read = true};
}

}  // namespace jsonfile
