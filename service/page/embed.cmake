# Puts the settings page together from its three source files and writes it
# out as a C++ constant. Run by the build: cmake -DPAGE_DIR=... -DOUT=... -P
# embed.cmake. The style sheet and the script go inline, since the page is
# served as one block and its content policy allows nothing else.
file(READ "${PAGE_DIR}/index.html" html)
file(READ "${PAGE_DIR}/style.css" css)
file(READ "${PAGE_DIR}/app.js" js)

set(css_tag "<link rel=\"stylesheet\" href=\"style.css\">")
set(js_tag "<script src=\"app.js\"></script>")
foreach(tag IN ITEMS css_tag js_tag)
  string(FIND "${html}" "${${tag}}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "index.html lacks ${${tag}}")
  endif()
endforeach()

# Text that would end the inline element early would cut the page in two.
string(TOLOWER "${css}" css_lower)
string(TOLOWER "${js}" js_lower)
string(FIND "${css_lower}" "</style" bad_css)
string(FIND "${js_lower}" "</script" bad_js)
if(NOT bad_css EQUAL -1 OR NOT bad_js EQUAL -1)
  message(FATAL_ERROR "style.css or app.js holds a closing tag of its inline element")
endif()

string(REPLACE "${css_tag}" "<style>\n${css}</style>" html "${html}")
string(REPLACE "${js_tag}" "<script>\n${js}</script>" html "${html}")

set(delim "qmdpage")
string(FIND "${html}" ")${delim}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "the page holds the raw-string delimiter )${delim}\"")
endif()

file(WRITE "${OUT}.tmp" "// Generated from service/page by embed.cmake; edit those files instead.
#include \"service/settings_page.h\"

namespace service {

const std::string_view settingsPage = R\"${delim}(${html})${delim}\";

}  // namespace service
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
