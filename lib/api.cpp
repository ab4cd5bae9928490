// The C surface of the library: handles, argument checks, status codes
// and their texts, and no exception ever crossing into the caller.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "codec.h"
#include "kelvor.h"
#include "set_state.h"

// Wraps the C++ encoder, decoder and set functions in C entry points that check their arguments,
// run the work inside Guarded and return a status number. Streamed calls turn the caller's
// callbacks into the reader and sink the C++ side takes, while buffer calls gather the bytes in a
// string and hand them out through GiveBuffer. A set is opened first; its SetState then answers
// the counting and listing calls, and is passed on to read, test and extract. A failed open leaves
// no handle to ask, so its detail goes to a thread-local string instead.
struct kelvor_set {
  kelvor_lib::SetState state;
  // kelvor_entry's strings point into state.entries, which a set keeps
  // until it is closed.
};

// The sink lambda captures this, so a tosk_decoder must stay at the address where it was built: a
// copy or move would leave the lambda using the old object.
struct tosk_decoder {
  kelvor_write_fn write;
  void* context;
  // Tells a stop asked for by the callback from a cut stream, since Finish returns false for both.
  bool stopped = false;
  tosk::Decoder decoder;
  tosk_decoder(kelvor_write_fn w, void* c)
      : write(w), context(c), decoder([this](const unsigned char* data, std::size_t n) {
          // The two conventions are opposite: the C callback returns 0 to go on, the sink returns
          // true.
          if (write(context, data, n) == 0) return true;
          stopped = true;
          return false;
        }) {}
};

namespace {

using namespace kelvor_lib;

// A row's position is its meaning: status 7 picks the eighth row, "compressed stream cut short". A
// new code needs its row at the same place.
struct StatusText {
  const char* english;
  const char* french;
};

// In the order of kelvor_status.
constexpr StatusText STATUS_TEXTS[] = {
    {"success", "r\u00e9ussi"},
    {"invalid argument", "argument invalide"},
    {"out of memory", "m\u00e9moire \u00e9puis\u00e9e"},
    {"set not found", "jeu introuvable"},
    {"not a set of volumes", "pas un jeu de volumes"},
    {"cannot read", "lecture impossible"},
    {"the set is damaged or incomplete", "le jeu n'est pas intact"},
    {"compressed stream cut short", "flux compact\u00e9 incomplet"},
    {"content differs from the manifest or the listing",
     "contenu diff\u00e9rent du manifeste ou de la liste"},
    {"cannot write", "\u00e9criture impossible"},
    {"path refused", "chemin refus\u00e9"},
    {"directory in use by another kelvor run",
     "r\u00e9pertoire d\u00e9j\u00e0 utilis\u00e9 par un autre kelvor"},
    {"stopped by the caller", "arr\u00eat demand\u00e9 par l'appelant"},
    {"input error", "erreur de lecture de l'entr\u00e9e"},
};
// Follows the table: 14 rows now, so kelvor_strerror knows codes 0 to 13.
constexpr int STATUS_COUNT = sizeof STATUS_TEXTS / sizeof STATUS_TEXTS[0];

// The detail of the last failed open on this thread.
thread_local std::string open_error;

// Runs body, turning an allocation failure into its status.
template <typename Body>
int Guarded(Body body) {
  // The bodies are lambdas that build strings, vectors and codecs, all of which may allocate.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return E_NO_MEMORY;
  } catch (...) {
    // Whatever else body throws ends here under the same code, because an exception must not
    // unwind into a C caller.
    return E_NO_MEMORY;
  }
}

// A buffer for the caller, freed with kelvor_free.
int GiveBuffer(const std::string& bytes, void** out, std::size_t* out_size) {
  // malloc(0) may return null, which would look like a failure; asking for one byte gives an empty
  // result a real pointer with size 0.
  void* data = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!data) return E_NO_MEMORY;
  std::copy(bytes.begin(), bytes.end(), static_cast<char*>(data));
  *out = data;
  *out_size = bytes.size();
  return OK;
}

// failed is captured by reference, so the flag must outlive the returned reader; read and context
// are copied.
tosk::Reader ReaderOf(kelvor_read_fn read, void* context, bool& failed) {
  return [read, context, &failed](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    std::ptrdiff_t got = read(context, buffer, size);
    if (got < 0) {
      failed = true;
      return -1;
    }
    // A callback that claims more than it was offered, say 5000 for a buffer of 4096, is cut to
    // 4096, so the consumer does not run past the buffer.
    return got > static_cast<std::ptrdiff_t>(size) ? static_cast<std::ptrdiff_t>(size) : got;
  };
}

}  // namespace

extern "C" {

const char* kelvor_version(void) {
  return KELVOR_VERSION_STRING;
}

int kelvor_version_number(void) {
  return KELVOR_VERSION_NUMBER;
}

const char* kelvor_strerror(int status, kelvor_language language) {
  // Checked before indexing the table, as callers may pass any int. A language other than French
  // gets English.
  if (status < 0 || status >= STATUS_COUNT) {
    return language == KELVOR_FRENCH ? "code inconnu" : "unknown status";
  }
  const StatusText& text = STATUS_TEXTS[status];
  return language == KELVOR_FRENCH ? text.french : text.english;
}

void kelvor_free(void* data) {
  std::free(data);
}

// Any level other than TOSK_BEST selects the greedy parse.
int tosk_encode(tosk_level level, kelvor_read_fn read, void* read_context, kelvor_write_fn write,
                void* write_context) {
  if (!read || !write) return E_ARGUMENT;
  return Guarded([&] {
    bool read_failed = false;
    tosk::Encoder encoder(level == TOSK_BEST ? tosk::Parse::Best : tosk::Parse::Greedy);
    tosk::EncodeResult result = encoder.Encode(ReaderOf(read, read_context, read_failed),
                                               [&](const unsigned char* data, std::size_t n) {
                                                 return write(write_context, data, n) == 0;
                                               });
    // Tested before the read failure, so a run with both reports E_STOPPED.
    if (result.write_failed) return static_cast<int>(E_STOPPED);
    if (result.read_failed || read_failed) return static_cast<int>(E_INPUT);
    return static_cast<int>(OK);
  });
}

int tosk_encode_buffer(tosk_level level, const void* in, size_t in_size, void** out,
                       size_t* out_size) {
  // A null input is accepted only with size 0, and then encodes as empty input.
  if ((!in && in_size > 0) || !out || !out_size) return E_ARGUMENT;
  *out = nullptr;
  *out_size = 0;
  return Guarded([&] {
    tosk::Encoder encoder(level == TOSK_BEST ? tosk::Parse::Best : tosk::Parse::Greedy);
    std::string stream;
    encoder.Encode(std::string_view(static_cast<const char*>(in), in ? in_size : 0), stream);
    return GiveBuffer(stream, out, out_size);
  });
}

int tosk_decode(kelvor_read_fn read, void* read_context, kelvor_write_fn write,
                void* write_context) {
  if (!read || !write) return E_ARGUMENT;
  return Guarded([&] {
    // Built on the stack just for its sink and its stopped flag, the same pairing the piecewise
    // calls use.
    tosk_decoder decoder(write, write_context);
    std::vector<unsigned char> piece(64 * 1024);
    for (;;) {
      std::ptrdiff_t got = read(read_context, piece.data(), piece.size());
      if (got < 0) return static_cast<int>(E_INPUT);
      if (got == 0) break;
      // Same cap as in ReaderOf: a count above 65536 is taken as 65536, the size of piece.
      std::size_t n = std::min(static_cast<std::size_t>(got), piece.size());
      if (!decoder.decoder.Feed(piece.data(), n)) return static_cast<int>(E_STOPPED);
    }
    // Finish is what shows whether the stream was complete; the end of the input alone does not.
    if (!decoder.decoder.Finish()) {
      return static_cast<int>(decoder.stopped ? E_STOPPED : E_STREAM);
    }
    return static_cast<int>(OK);
  });
}

int tosk_decode_buffer(const void* in, size_t in_size, void** out, size_t* out_size) {
  if ((!in && in_size > 0) || !out || !out_size) return E_ARGUMENT;
  *out = nullptr;
  *out_size = 0;
  return Guarded([&] {
    std::string bytes;
    tosk::Decoder decoder([&](const unsigned char* data, std::size_t n) {
      bytes.append(reinterpret_cast<const char*>(data), n);
      return true;
    });
    // The result can be ignored: this sink never refuses, and a cut stream shows up in Finish.
    if (in_size > 0) decoder.Feed(in, in_size);
    bool whole = decoder.Finish();
    // Handed out before the stream is judged, so E_STREAM comes with a buffer of what could be
    // expanded, which the caller still has to free.
    int given = GiveBuffer(bytes, out, out_size);
    if (given != OK) return given;
    // The cast makes both returns int, as the lambda's deduced return type requires.
    return static_cast<int>(whole ? OK : E_STREAM);
  });
}

// write and context are kept in the handle, so both must stay usable as long as it is fed or
// finished.
int tosk_decoder_new(tosk_decoder** decoder, kelvor_write_fn write, void* context) {
  if (!decoder || !write) return E_ARGUMENT;
  *decoder = nullptr;
  return Guarded([&] {
    *decoder = new tosk_decoder(write, context);
    return static_cast<int>(OK);
  });
}

int tosk_decoder_feed(tosk_decoder* decoder, const void* data, size_t size) {
  if (!decoder || (!data && size > 0)) return E_ARGUMENT;
  // An empty piece does not reach the decoder, but still reports an earlier stop.
  if (size == 0) return decoder->stopped ? E_STOPPED : OK;
  return Guarded(
      [&] { return static_cast<int>(decoder->decoder.Feed(data, size) ? OK : E_STOPPED); });
}

int tosk_decoder_finish(tosk_decoder* decoder) {
  if (!decoder) return E_ARGUMENT;
  return Guarded([&] {
    bool whole = decoder->decoder.Finish();
    // Worked out before the two resets below, which would wipe the reason for a failure.
    int status = whole ? OK : decoder->stopped ? E_STOPPED : E_STREAM;
    decoder->decoder.Reset();
    decoder->stopped = false;
    return status;
  });
}

void tosk_decoder_free(tosk_decoder* decoder) {
  delete decoder;
}

int kelvor_set_open(kelvor_set** set, const char* const* paths, size_t count, unsigned flags,
                    kelvor_language language) {
  // Cleared ahead of the argument checks, so even a refused call leaves a null handle and no stale
  // detail from an earlier open.
  if (set) *set = nullptr;
  open_error.clear();
  if (!set || !paths || count == 0) return E_ARGUMENT;
  // Building a std::string from a null pointer is undefined, so each path is checked before the
  // vector copies them.
  for (std::size_t i = 0; i < count; ++i) {
    if (!paths[i]) return E_ARGUMENT;
  }
  return Guarded([&] {
    auto* made = new kelvor_set;
    made->state.language = language == KELVOR_FRENCH ? 1 : 0;
    std::vector<std::string> arguments(paths, paths + count);
    int status = E_NO_MEMORY;
    try {
      status = OpenSet(arguments, (flags & KELVOR_OPEN_SALVAGE) != 0, made->state);
    } catch (...) {
      // Nothing else owns the new set yet; it is freed here and the exception passed on for
      // Guarded to turn into a status.
      delete made;
      throw;
    }
    if (status != OK) {
      // Copies the detail before the set holding it is deleted. If the copy itself fails, the
      // detail is lost but the caller still gets the real status.
      try {
        open_error = made->state.error;
      } catch (...) {
      }
      delete made;
      return status;
    }
    *set = made;
    return static_cast<int>(OK);
  });
}

// Ends the life of every string the set lent out: volume paths, problems, entry names and the
// error text. A null set is ignored.
void kelvor_set_close(kelvor_set* set) {
  delete set;
}

// The pointer holds until the next kelvor_set_open on this thread, which clears the string.
const char* kelvor_open_error(void) {
  return open_error.c_str();
}

// Points into the live state, so copy the text before another call works on the set.
const char* kelvor_set_error(const kelvor_set* set) {
  return set ? set->state.error.c_str() : "";
}

// A null set counts as empty here and in the other counts, so a loop up to the count simply does
// nothing.
size_t kelvor_set_volume_count(const kelvor_set* set) {
  return set ? set->state.volume_paths.size() : 0;
}

const char* kelvor_set_volume_path(const kelvor_set* set, size_t i) {
  if (!set || i >= set->state.volume_paths.size()) return nullptr;
  return set->state.volume_paths[i].c_str();
}

size_t kelvor_set_problem_count(const kelvor_set* set) {
  return set ? set->state.problems.size() : 0;
}

const char* kelvor_set_problem(const kelvor_set* set, size_t i) {
  if (!set || i >= set->state.problems.size()) return nullptr;
  return set->state.problems[i].c_str();
}

size_t kelvor_set_entry_count(const kelvor_set* set) {
  return set ? set->state.entries.size() : 0;
}

// On E_ARGUMENT *entry is left as it was; otherwise it is zeroed first, then filled. The numbers
// are copies, the strings are borrowed.
int kelvor_set_entry(const kelvor_set* set, size_t i, kelvor_entry* entry) {
  if (!set || !entry || i >= set->state.entries.size()) return E_ARGUMENT;
  const Entry& e = set->state.entries[i];
  *entry = kelvor_entry{};
  entry->stored_name = e.stored.c_str();
  entry->stored_name_utf8 = e.stored_utf8.c_str();
  entry->name = e.name.c_str();
  entry->size = e.size;
  entry->packed = e.packed;
  entry->compressed = e.compressed ? 1 : 0;
  entry->whole = e.whole ? 1 : 0;
  entry->first_volume = e.first_volume;
  entry->last_volume = e.last_volume;
  entry->has_time = e.has_time ? 1 : 0;
  entry->mtime = e.mtime;
  entry->mtime_nanoseconds = e.mtime_nanoseconds;
  entry->has_mode = e.has_mode ? 1 : 0;
  entry->mode = e.mode;
  return OK;
}

int kelvor_set_read(kelvor_set* set, size_t i, kelvor_write_fn write, void* context) {
  if (!set || !write || i >= set->state.entries.size()) return E_ARGUMENT;
  return Guarded([&] {
    return static_cast<int>(ReadEntry(set->state, i, [&](const unsigned char* data, std::size_t n) {
      return write(context, data, n) == 0;
    }));
  });
}

// Unlike tosk_decode_buffer, a failed read gives no partial bytes: they are dropped with the local
// string. On success the string and the caller's copy exist together for a moment, so memory peaks
// at about twice the entry's size.
int kelvor_set_read_buffer(kelvor_set* set, size_t i, void** data, size_t* size) {
  if (!set || !data || !size || i >= set->state.entries.size()) return E_ARGUMENT;
  *data = nullptr;
  *size = 0;
  return Guarded([&] {
    std::string bytes;
    Status status = ReadEntry(set->state, i, [&](const unsigned char* piece, std::size_t n) {
      bytes.append(reinterpret_cast<const char*>(piece), n);
      return true;
    });
    if (status != OK) return static_cast<int>(status);
    return GiveBuffer(bytes, data, size);
  });
}

int kelvor_set_test(kelvor_set* set) {
  if (!set) return E_ARGUMENT;
  return Guarded([&] { return static_cast<int>(TestSet(set->state)); });
}

int kelvor_set_extract(kelvor_set* set, const char* directory, unsigned flags) {
  // An empty directory name is refused, not taken as the current directory.
  if (!set || !directory || !directory[0]) return E_ARGUMENT;
  return Guarded([&] {
    // Flags are separate bits: 0x5 keeps existing files and salvages, without lower case. Unknown
    // bits are ignored, and salvage here does not depend on how the set was opened.
    return static_cast<int>(
        ExtractSet(set->state, directory, (flags & KELVOR_EXTRACT_KEEP_EXISTING) != 0,
                   (flags & KELVOR_EXTRACT_LOWER) != 0, (flags & KELVOR_EXTRACT_SALVAGE) != 0));
  });
}

size_t kelvor_set_files_done(const kelvor_set* set) {
  return set ? set->state.files_done : 0;
}

}  // extern "C"
