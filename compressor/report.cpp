// The texts of the lines tosk prints about a run, made from names and sizes,
// so that a caller running the encoder in-process can print what tosk would.
#include <cstdio>

#include "codec.h"

namespace tosk {

std::string NameLines(std::string_view source, std::string_view destination) {
  std::string lines = "Source      : ";
  lines += source;
  lines += "\nDestination : ";
  lines += destination;
  lines += '\n';
  return lines;
}

std::string ProgressLine(std::uint32_t textsize) {
  char line[32];
  const int n = std::snprintf(line, sizeof line, "%12ld\r", static_cast<long>(textsize));
  return std::string(line, static_cast<std::size_t>(n));
}

std::string SizeLines(std::uint32_t textsize, std::uint32_t codesize) {
  char lines[128];
  const int n = std::snprintf(lines, sizeof lines, "In : %ld bytes\nOut: %ld bytes\nOut/In: %.3f\n",
                              static_cast<long>(textsize), static_cast<long>(codesize),
                              static_cast<double>(codesize) / textsize);
  return std::string(lines, static_cast<std::size_t>(n));
}

}  // namespace tosk
