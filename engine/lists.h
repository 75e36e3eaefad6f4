// The text-replacement list format: what the user types, "=", what it
// becomes, with "˽" for a kept space in what is typed.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

struct Replacement {
  std::string Trigger;
  std::string Result;
  bool operator==(const Replacement&) const = default;
};

// The seven comment lines every written list begins with (CR LF line ends).
extern const std::string_view replacementsHeader;

std::vector<Replacement> ParseReplacementList(std::string_view text);
std::string FormatReplacementList(std::string_view header, const std::vector<Replacement>& list);
std::string NormalTrigger(std::string_view trigger);
std::string MarkSpaces(std::string_view trigger);

struct SpaceTwins {
  std::vector<Replacement> kept;
  std::vector<Replacement> setAside;
};
SpaceTwins ResolveSpaceTwins(const std::vector<Replacement>& list);

// The lines of a list file, walked in place so that a file of line ends
// alone costs no more than its own size: every CR and every LF ends a line.
// Each comes trimmed of white space; blank lines and comments ("#" first)
// are passed over.
void ForEachListLine(std::string_view text, const std::function<void(std::string_view)>& onLine);

std::string escape(std::string_view text);
std::string unescape(std::string_view text);

}  // namespace engine
