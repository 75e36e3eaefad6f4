// The login item: a per-user launch agent that starts the program with
// "--background" when the user logs in. The file's presence is the state.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace app {

inline constexpr std::string_view kAgentLabel = "com.brindlewood.quillmend";

// home/Library/LaunchAgents/com.brindlewood.quillmend.plist
std::string agentPath(std::string_view home);
bool loginItemEnabled(std::string_view home);
// The agent's property list for the executable at exe.
std::string agentPlist(std::string_view exe);
// Off removes the file (a missing one is no error); on writes it afresh for
// the executable, which is the error when it could not be found.
base::Status setLoginItem(std::string_view home, bool on, const base::Result<std::string>& exe);

}  // namespace app
