#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "service/settings_page.h"

namespace {

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The page is served as one block under a policy that loads nothing from
// elsewhere, so the build must have put everything inline.
TEST(SettingsPage, IsOneSelfContainedDocument) {
  const std::string_view page = service::settingsPage;
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(page.ends_with("</html>\n"));
  EXPECT_NE(page.find("<title>Quillmend</title>"), std::string_view::npos);
  EXPECT_EQ(count(page, "<style>"), 1u);
  EXPECT_EQ(count(page, "</style>"), 1u);
  EXPECT_EQ(count(page, "<script>"), 1u);
  EXPECT_EQ(count(page, "</script>"), 1u);
  for (std::string_view outside :
       {"<link", "<script src", "href=\"http", "src=\"http", "@import"}) {
    EXPECT_EQ(page.find(outside), std::string_view::npos) << outside;
  }
}

// Texts from the app reach the page only as text; any of these would let a
// replacement or an app name carry markup into a page that holds the key.
TEST(SettingsPage, PutsNoTextInAsMarkup) {
  const std::string_view page = service::settingsPage;
  for (std::string_view sink : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write",
                                "eval(", "new Function"}) {
    EXPECT_EQ(page.find(sink), std::string_view::npos) << sink;
  }
}

}  // namespace
