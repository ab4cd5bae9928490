// Drives the library's public API on damaged sets: the input becomes one or
// two volumes (and, when asked, a manifest) in a private directory, which is
// opened as a set, with and without salvaging, listed, read entry by entry,
// tested and extracted. Whatever the bytes, every call returns a status the
// header names, every entry it lists can be asked for, and nothing is
// written outside the target directory.
//
// Input: byte 0 holds choices (bit 0 salvage, bit 1 a second volume, bit 2
// a manifest); bytes 1-2 the first volume's length (little-endian); then
// the first volume, then the second (or the manifest).
#include <kelvor.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& Directory() {
  static const fs::path dir = [] {
    char pattern[] = "/tmp/kelvor-api-fuzz-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    return fs::path(pattern);
  }();
  return dir;
}

void Write(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

void Known(int status) {
  if (status < KELVOR_OK || status > KELVOR_E_INPUT) std::abort();
}

int Drop(void*, const unsigned char*, std::size_t) {
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const unsigned choices = data[0];
  std::size_t first = std::min<std::size_t>(data[1] | (data[2] << 8), size - 3);
  const std::uint8_t* rest = data + 3 + first;
  std::size_t rest_size = size - 3 - first;

  const fs::path& dir = Directory();
  fs::remove_all(dir / "set");
  fs::create_directories(dir / "set");
  Write(dir / "set" / "V.0", data + 3, first);
  if (choices & 2) Write(dir / "set" / "V.1", rest, rest_size);
  if (choices & 4) Write(dir / "set" / "V.sha256", rest, rest_size);

  const std::string volume = (dir / "set" / "V.0").string();
  const char* paths[] = {volume.c_str()};
  kelvor_set* set = nullptr;
  int status = kelvor_set_open(&set, paths, 1, (choices & 1) ? KELVOR_OPEN_SALVAGE : 0,
                               (choices & 8) ? KELVOR_FRENCH : KELVOR_ENGLISH);
  Known(status);
  if (status != KELVOR_OK) {
    if (set != nullptr) std::abort();
    return 0;
  }
  for (std::size_t i = 0; i < kelvor_set_problem_count(set); ++i) {
    if (!kelvor_set_problem(set, i)) std::abort();
  }
  for (std::size_t i = 0; i < kelvor_set_entry_count(set); ++i) {
    kelvor_entry entry;
    if (kelvor_set_entry(set, i, &entry) != KELVOR_OK || !entry.name || !entry.stored_name)
      std::abort();
    // A restored name never climbs out of the target: no empty, "." or
    // ".." component.
    std::string name = entry.name;
    for (std::size_t from = 0;;) {
      std::size_t slash = name.find('/', from);
      std::string part = name.substr(from, slash - from);
      if (part.empty() || part == "." || part == "..") std::abort();
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    Known(kelvor_set_read(set, i, Drop, nullptr));
  }
  Known(kelvor_set_test(set));
  const fs::path out = dir / "out";
  fs::remove_all(out);
  Known(kelvor_set_extract(set, out.c_str(), (choices & 16) ? KELVOR_EXTRACT_SALVAGE : 0));
  // Nothing but the target and the set's own files in the directory.
  for (const auto& item : fs::directory_iterator(dir)) {
    std::string name = item.path().filename().string();
    if (name != "set" && name != "out") std::abort();
  }
  kelvor_set_close(set);
  return 0;
}
