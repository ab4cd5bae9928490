// The DOSBox mount line of an image set; see dosbox_mount.h.
#include "set/dosbox_mount.h"

namespace {

std::string Quoted(const std::string& path) {
  if (path.find_first_of(" \t\"") == std::string::npos) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

}  // namespace

std::string DosboxMountLine(const std::vector<std::string>& images) {
  std::string line = "imgmount a";
  for (const std::string& image : images) {
    line += ' ';
    line += Quoted(image);
  }
  return line + " -t floppy";
}
