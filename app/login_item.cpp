/*
 * Writes and removes the per-user launch agent file. Its contents are a fixed head and tail around
 * the executable's path, escaped for XML text, and its path is built from the home folder and the
 * label.
 */
#include "app/login_item.h"

#include "base/files.h"

namespace app {

namespace {

constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\"><dict>\n"
    "<key>Label</key><string>com.brindlewood.quillmend</string>\n"
    "<key>ProgramArguments</key><array><string>";
constexpr std::string_view kTail =
    "</string><string>--background</string></array>\n"
    "<key>RunAtLoad</key><true/>\n"
    "<key>ProcessType</key><string>Interactive</string>\n"
    "</dict></plist>\n";

// Escapes in a single pass, so an existing entity is escaped again: "&lt;" becomes "&amp;lt;".
std::string escapeXml(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string agentPath(std::string_view home) {
  return std::string(home) + "/Library/LaunchAgents/" + std::string(kAgentLabel) + ".plist";
}

bool loginItemEnabled(std::string_view home) {
  auto info = base::Stat(agentPath(home));
  // A Stat error counts as off, and any file at the path counts as on, whatever it holds.
  return info.ok() && info->exists;
}

std::string agentPlist(std::string_view exe) {
  return std::string(kHead) + escapeXml(exe) + std::string(kTail);
}

base::Status setLoginItem(std::string_view home, bool on, const base::Result<std::string>& exe) {
  std::string path = agentPath(home);
  if (!on) {
    auto err = base::RemoveFile(path);
    // Only a missing file counts as success; other removal errors, such as a file standing where a
    // folder should be, are returned.
    if (err && err->NotExist()) return std::nullopt;
    return err;
  }
  // Checked before any folder is made, so a missing executable leaves the home folder untouched.
  if (!exe.ok()) return exe.error();
  // The write below reports a folder that could not be made.
  (void)base::MakeDirs(base::DirName(path));
  return base::WriteFilePlain(path, agentPlist(*exe));
}

}  // namespace app
