// Two different sets opened, listed, read, tested and extracted on two
// threads at once, through the public API only; run under ThreadSanitizer
// in a stage of the test command of its own (scripts/test.sh), and as an
// ordinary test in the Release build. The volumes are written here byte by
// byte: an entry is a header word (flags, name field length), the name and
// its zero, a 32-bit length and the data.
//
// Usage: library_threads_test (exit status 0 when every check held)
#include <kelvor.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::atomic<int> failures{0};

void Check(bool held, const std::string& what) {
  if (held) return;
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

constexpr std::uint16_t CONTINUATION = 0x4000;
constexpr std::uint16_t CONTINUES = 0x8000;

std::string Compressed(const std::string& text) {
  void* out = nullptr;
  std::size_t size = 0;
  int status = tosk_encode_buffer(TOSK_DEFAULT, text.data(), text.size(), &out, &size);
  Check(status == KELVOR_OK, "tosk_encode_buffer");
  std::string stream(static_cast<const char*>(out), size);
  kelvor_free(out);
  return stream;
}

// One entry: name as stored ("!" at the end for a stored file), data as it
// is in the volume.
std::string EntryBytes(std::uint16_t flags, const std::string& name, const std::string& data) {
  std::string bytes;
  std::uint16_t word = flags | static_cast<std::uint16_t>(name.size() + 1);
  bytes += static_cast<char>(word & 0xFF);
  bytes += static_cast<char>(word >> 8);
  bytes += name;
  bytes += '\0';
  std::uint32_t length = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
  return bytes + data;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string Text(int lines, const char* word) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += std::string(word) + " " + std::to_string(i) + "\n";
  return text;
}

std::string Bytes(std::size_t n, unsigned seed) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(seed >> 16);
  }
  return bytes;
}

struct Fixture {
  fs::path first_volume;
  std::map<std::string, std::string> files;  // restored name -> bytes
};

// Set A: two volumes, a stored file split across them.
Fixture MakeSetA(const fs::path& dir) {
  Fixture set{dir / "A.0", {}};
  std::string one = Text(3000, "alpha");
  std::string big = Bytes(90000, 7);
  set.files = {{"DOCS/ONE.TXT", one}, {"BIG.BIN", big}};
  WriteFile(dir / "A.0", EntryBytes(0, "DOCS\\ONE.TXT", Compressed(one)) +
                             EntryBytes(CONTINUES, "BIG.BIN!", big.substr(0, 50000)));
  WriteFile(dir / "A.1", EntryBytes(CONTINUATION, "BIG.BIN!", big.substr(50000)));
  return set;
}

// Set B: one volume of several compressed files.
Fixture MakeSetB(const fs::path& dir) {
  Fixture set{dir / "B.0", {}};
  std::string volume;
  for (int i = 0; i < 6; ++i) {
    std::string name = "PART" + std::to_string(i) + ".TXT";
    std::string text = Text(2000 + 500 * i, "beta");
    set.files["DATA/" + name] = text;
    volume += EntryBytes(0, "DATA\\" + name, Compressed(text));
  }
  WriteFile(dir / "B.0", volume);
  return set;
}

// Everything a reader does with a set, checked against the files it holds.
void UseSet(const Fixture& fixture, const fs::path& target, std::barrier<>& start) {
  start.arrive_and_wait();
  for (int round = 0; round < 4; ++round) {
    const std::string first = fixture.first_volume.string();
    const char* paths[] = {first.c_str()};
    kelvor_set* set = nullptr;
    int status = kelvor_set_open(&set, paths, 1, 0, round % 2 ? KELVOR_FRENCH : KELVOR_ENGLISH);
    Check(status == KELVOR_OK, first + ": open: " + kelvor_open_error());
    if (status != KELVOR_OK) return;
    Check(kelvor_set_problem_count(set) == 0, first + ": problems at open");
    Check(kelvor_set_entry_count(set) == fixture.files.size(), first + ": entry count");
    for (std::size_t i = 0; i < kelvor_set_entry_count(set); ++i) {
      kelvor_entry entry;
      Check(kelvor_set_entry(set, i, &entry) == KELVOR_OK, "entry");
      auto it = fixture.files.find(entry.name);
      Check(it != fixture.files.end(), first + ": unexpected entry " + entry.name);
      if (it == fixture.files.end()) continue;
      void* data = nullptr;
      std::size_t size = 0;
      status = kelvor_set_read_buffer(set, i, &data, &size);
      Check(status == KELVOR_OK, first + ": read " + entry.name + ": " + kelvor_set_error(set));
      Check(std::string(static_cast<const char*>(data), size) == it->second,
            first + ": bytes of " + entry.name);
      kelvor_free(data);
    }
    Check(kelvor_set_test(set) == KELVOR_OK, first + ": test: " + kelvor_set_error(set));
    fs::path out = target / std::to_string(round);
    status = kelvor_set_extract(set, out.c_str(), 0);
    Check(status == KELVOR_OK, first + ": extract: " + kelvor_set_error(set));
    for (const auto& [name, bytes] : fixture.files) {
      Check(ReadFile(out / name) == bytes, out.string() + ": " + name);
    }
    kelvor_set_close(set);
  }
}

}  // namespace

int main() {
  char pattern[] = "/tmp/kelvor-threads-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 2;
  }
  fs::path root = pattern;
  Fixture a = MakeSetA(root);
  Fixture b = MakeSetB(root);
  std::barrier<> start(2);
  std::thread first(UseSet, std::cref(a), root / "outA", std::ref(start));
  std::thread second(UseSet, std::cref(b), root / "outB", std::ref(start));
  first.join();
  second.join();
  fs::remove_all(root);
  if (failures > 0) return 1;
  std::puts("ok: two sets on two threads");
  return 0;
}
