// Writing and reading volume names; see volume_name.h.
#include "format/volume_name.h"

#include <algorithm>

#include "format/ascii.h"
#include "format/names.h"

// Converts between a volume's file name and its parts, in both directions. ParseVolumeName sets a
// listed suffix aside, finds the dot in what is left and reads the digits after it. VolumeFileName
// joins the parts again under another number, and SameSet compares everything but the number.
// NumberedVolumeName starts from a path instead of parsed parts.
VolumeNameForm ParseVolumeName(std::string_view file_name, VolumeName& name,
                               std::span<const std::string_view> suffixes, NumberDot which) {
  std::string_view rest = file_name;
  std::string_view suffix;
  for (std::string_view candidate : suffixes) {
    if (!candidate.empty() && rest.size() > candidate.size() &&
        EndsWithIgnoringAsciiCase(rest, candidate)) {
      // Cut from the name itself, not copied from the list, so ".IMG" keeps its case in a
      // successor's name.
      suffix = rest.substr(rest.size() - candidate.size());
      rest.remove_suffix(candidate.size());
      break;
    }
  }
  // For "A.5.3", Last gives base "A.5" and number 3; First leaves "5.3" after the dot, which is
  // NoNumber.
  std::size_t dot = which == NumberDot::Last ? rest.rfind('.') : rest.find('.');
  // A set has a name: ".5" is a hidden file, no volume.
  if (dot == std::string_view::npos || dot == 0) return VolumeNameForm::NoNumber;
  std::string_view digits = rest.substr(dot + 1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return VolumeNameForm::NoNumber;
  }
  name.base = std::string(rest.substr(0, dot));
  name.number = 0;
  name.suffix = std::string(suffix);
  bool leading_zero = digits.size() > 1 && digits[0] == '0';
  std::uint64_t number = 0;
  for (char c : digits) {
    number = number * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so a long run of digits cannot overflow the 64-bit sum.
    if (number > VOLUME_NUMBER_MAX) return VolumeNameForm::NumberTooLarge;
  }
  name.number = static_cast<std::uint32_t>(number);
  return leading_zero ? VolumeNameForm::LeadingZero : VolumeNameForm::Volume;
}

bool SameSet(const VolumeName& a, const VolumeName& b) {
  return EqualIgnoringAsciiCase(a.base, b.base) && EqualIgnoringAsciiCase(a.suffix, b.suffix);
}

std::string VolumeFileName(const VolumeName& name, std::uint32_t number) {
  return name.base + "." + std::to_string(number) + name.suffix;
}

std::string NumberedVolumeName(std::string base, int number) {
  std::size_t dot = FirstDotOfLastComponent(base);
  if (dot == std::string::npos) {
    base += '.';
  } else {
    base.erase(dot + 1);
  }
  return base + std::to_string(number);
}
