// The settings page: one HTML document with its style sheet and script
// inline, put together at build time from index.html, style.css and app.js.
#pragma once

#include <string_view>

namespace service {

std::string_view settingsPage();

}  // namespace service
