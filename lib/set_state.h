// What a set handle of the library holds, in standard C++ types only: the
// C surface (api.cpp) reads it, and the adapter (adapter.cpp), the one file
// that calls into the programs' own code, fills it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvor_lib {

// The status codes of kelvor.h, for the C++ side.
enum Status {
  OK = 0,
  E_ARGUMENT = 1,
  E_NO_MEMORY = 2,
  E_NOT_FOUND = 3,
  E_NOT_A_SET = 4,
  E_READ = 5,
  E_DAMAGED = 6,
  E_STREAM = 7,
  E_CONTENT = 8,
  E_WRITE = 9,
  E_REFUSED = 10,
  E_LOCKED = 11,
  E_STOPPED = 12,
  E_INPUT = 13,
};

struct Entry {
  std::string stored;       // code page 437, as the name field holds it, without "!"
  std::string stored_utf8;  // the same in UTF-8
  std::string name;         // the restored path
  std::uint64_t size = 0;
  std::uint64_t packed = 0;
  bool compressed = false;
  bool whole = false;
  bool last_of_name = true;  // no later entry restores under the same name
  std::uint32_t first_volume = 0, last_volume = 0;
  bool has_time = false;
  std::int64_t mtime = 0;
  long mtime_nanoseconds = 0;
  bool has_mode = false;
  unsigned mode = 0;
  // Where its data lies: its first part in the first volume, the rest in
  // the last one.
  std::string first_path, last_path;
  long long data_offset = 0, first_part = 0, last_data_offset = 0;
};

// The adapter's own part of a set: the set found, its manifest and
// listing, and a set read out of an archive.
struct Internals;
struct InternalsDeleter {
  void operator()(Internals* internals) const;
};

struct SetState {
  int language = 0;  // 0 English, 1 French (kelvor_language)
  bool salvage = false;
  std::vector<std::string> volume_paths;
  std::vector<Entry> entries;
  std::vector<std::string> problems;  // "FILE: cause", UTF-8
  std::string error;                  // the last failure's detail
  std::size_t files_done = 0;
  std::unique_ptr<Internals, InternalsDeleter> internals;
};

// Takes the bytes read; false stops the read.
using Sink = std::function<bool(const unsigned char* data, std::size_t n)>;

Status OpenSet(const std::vector<std::string>& paths, bool salvage, SetState& set);
Status ReadEntry(SetState& set, std::size_t index, const Sink& sink);
Status TestSet(SetState& set);
Status ExtractSet(SetState& set, const std::string& directory, bool keep_existing, bool lower,
                  bool salvage);

}  // namespace kelvor_lib
