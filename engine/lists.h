// The text-replacement list format: what the user types, "=", what it
// becomes, with "˽" for a kept space in what is typed.
#pragma once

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

std::string escape(std::string_view text);
std::string unescape(std::string_view text);

}  // namespace engine
