// A minimal stand-in for the settings page until the real one is built in.
#include "service/settings_page.h"

namespace service {

const std::string_view settingsPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Quillmend</title></head>
<body><h1>Quillmend</h1><p>Settings</p></body>
</html>
)";

}  // namespace service
