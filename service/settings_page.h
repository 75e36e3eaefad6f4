// The settings page, held in the program and sent unchanged.
#pragma once

#include <string_view>

namespace service {

extern const std::string_view settingsPage;

}  // namespace service
