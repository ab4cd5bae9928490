/* libkelvor: reading kelvor volume sets and tosk streams from other programs.
 *
 * A set is opened from one or more paths (its first volume, its base name,
 * or the volumes one by one, plain files or floppy images) and walked once:
 * its entries can then be listed, read into memory or through a callback,
 * tested, and extracted below a directory with the same safety rules as
 * `kelvor x` (nothing written outside the directory, no link followed, each
 * file written under a temporary name and renamed into place only once it
 * is whole and agrees with the set's manifest and listing, the set's own
 * volumes never overwritten).
 *
 * tosk streams are compressed (default or best parse) and expanded over
 * buffers or over callbacks.
 *
 * Every call works on the handle it is given: two handles may be used on
 * two threads at once; one handle is used by one thread at a time. The
 * library never prints, never ends the process and never changes signal
 * handlers, the locale or the working directory. Failures are returned as
 * kelvor_status codes; kelvor_strerror gives their text in English or
 * French, and a set's last failure has a detail line naming the file and
 * the cause. All text is UTF-8 unless said otherwise.
 */
#ifndef KELVOR_H
#define KELVOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KELVOR_API __attribute__((visibility("default")))
#else
#define KELVOR_API
#endif

/* The version of this header; kelvor_version() gives the library's. */
#define KELVOR_VERSION_MAJOR 1
#define KELVOR_VERSION_MINOR 1
#define KELVOR_VERSION_PATCH 0
#define KELVOR_VERSION_STRING "1.1.0"
#define KELVOR_VERSION_NUMBER \
  (KELVOR_VERSION_MAJOR * 10000 + KELVOR_VERSION_MINOR * 100 + KELVOR_VERSION_PATCH)

/* "MAJOR.MINOR.PATCH" of the library loaded. */
KELVOR_API const char* kelvor_version(void);
/* KELVOR_VERSION_NUMBER of the library loaded. */
KELVOR_API int kelvor_version_number(void);

typedef enum kelvor_status {
  KELVOR_OK = 0,
  KELVOR_E_ARGUMENT = 1,  /* a null handle or pointer, an index out of range */
  KELVOR_E_NO_MEMORY = 2, /* an allocation failed */
  KELVOR_E_NOT_FOUND = 3, /* the set, or its first volume, is not there */
  KELVOR_E_NOT_A_SET = 4, /* the paths name no set (no volume number, two sets, ...) */
  KELVOR_E_READ = 5,      /* a volume or the manifest cannot be read */
  KELVOR_E_DAMAGED = 6,   /* the set is damaged or incomplete */
  KELVOR_E_STREAM = 7,    /* a compressed stream is cut short */
  KELVOR_E_CONTENT = 8,   /* contents differ from the manifest or the listing */
  KELVOR_E_WRITE = 9,     /* a file cannot be written */
  KELVOR_E_REFUSED = 10,  /* a path refused: outside the directory, through a link, protected */
  KELVOR_E_LOCKED = 11,   /* another run works in the target directory */
  KELVOR_E_STOPPED = 12,  /* a callback asked to stop */
  KELVOR_E_INPUT = 13     /* the input callback reported an error */
} kelvor_status;

typedef enum kelvor_language { KELVOR_ENGLISH = 0, KELVOR_FRENCH = 1 } kelvor_language;

/* The text of a status code, in the language asked for; never null. */
KELVOR_API const char* kelvor_strerror(int status, kelvor_language language);

/* Frees what the library allocated for the caller (read buffers). */
KELVOR_API void kelvor_free(void* data);

/* ---- Streams ---------------------------------------------------------- */

/* Fills buffer with up to size bytes; returns the count, 0 at the end, -1
 * on an error. */
typedef ptrdiff_t (*kelvor_read_fn)(void* context, unsigned char* buffer, size_t size);
/* Takes size bytes; returns 0 to go on, anything else to stop the run. */
typedef int (*kelvor_write_fn)(void* context, const unsigned char* data, size_t size);

typedef enum tosk_level {
  TOSK_DEFAULT = 0, /* the tosk program's own stream, byte for byte */
  TOSK_BEST = 1     /* a smaller stream in the same format */
} tosk_level;

/* Compresses everything read into a stream handed to write. */
KELVOR_API int tosk_encode(tosk_level level, kelvor_read_fn read, void* read_context,
                           kelvor_write_fn write, void* write_context);
/* Memory to memory: *out (freed with kelvor_free) holds *out_size bytes. */
KELVOR_API int tosk_encode_buffer(tosk_level level, const void* in, size_t in_size, void** out,
                                  size_t* out_size);
/* Expands a stream. KELVOR_E_STREAM when it is cut short: what could be
 * expanded has then been written all the same. */
KELVOR_API int tosk_decode(kelvor_read_fn read, void* read_context, kelvor_write_fn write,
                           void* write_context);
KELVOR_API int tosk_decode_buffer(const void* in, size_t in_size, void** out, size_t* out_size);

/* A stream expanded piece by piece as it arrives. */
typedef struct tosk_decoder tosk_decoder;
KELVOR_API int tosk_decoder_new(tosk_decoder** decoder, kelvor_write_fn write, void* context);
KELVOR_API int tosk_decoder_feed(tosk_decoder* decoder, const void* data, size_t size);
/* Ends the stream; the decoder then starts afresh for another one. */
KELVOR_API int tosk_decoder_finish(tosk_decoder* decoder);
KELVOR_API void tosk_decoder_free(tosk_decoder* decoder);

/* ---- Sets --------------------------------------------------------------- */

typedef struct kelvor_set kelvor_set;

/* Reads what can be read of a damaged set: a set without its first
 * volume is taken, reading resumes past damage and goes on past a missing
 * volume. */
#define KELVOR_OPEN_SALVAGE 0x1u

/* Opens the set the paths name and reads its entries. One path is the
 * first volume ("VOLARC.0") or the base name ("VOLARC"): the set is every
 * VOLARC.N of that directory, found ignoring case. Several paths are the
 * volumes themselves. On success *set is a new handle, even when the walk
 * found damage (kelvor_set_problem_count tells). On failure *set is null
 * and kelvor_open_error gives the detail of the last failed open on this
 * thread. The whole set is read once here: an entry's size is known only
 * once its stream is expanded. */
KELVOR_API int kelvor_set_open(kelvor_set** set, const char* const* paths, size_t count,
                               unsigned flags, kelvor_language language);
KELVOR_API void kelvor_set_close(kelvor_set* set);
/* The detail of the last failure of kelvor_set_open on this thread:
 * "FILE: cause", or "" when it had none. */
KELVOR_API const char* kelvor_open_error(void);
/* The detail of the set's last failure: "FILE: cause", or "". */
KELVOR_API const char* kelvor_set_error(const kelvor_set* set);

KELVOR_API size_t kelvor_set_volume_count(const kelvor_set* set);
/* The path of volume i of those found (in the order of their numbers). */
KELVOR_API const char* kelvor_set_volume_path(const kelvor_set* set, size_t i);
/* The problems the last walk (open, test, extract) found, each a line
 * "FILE: cause". */
KELVOR_API size_t kelvor_set_problem_count(const kelvor_set* set);
KELVOR_API const char* kelvor_set_problem(const kelvor_set* set, size_t i);

typedef struct kelvor_entry {
  const char* stored_name;      /* the name field as stored: code page 437, no "!" */
  const char* stored_name_utf8; /* the same in UTF-8 */
  const char* name;             /* the path it is restored under, "/" between parts */
  uint64_t size;                /* bytes once expanded */
  uint64_t packed;              /* bytes in the volumes */
  int compressed;               /* 1 compressed, 0 stored as it is */
  int whole;                    /* 1 when its entries and stream were read whole */
  uint32_t first_volume;        /* the volume numbers it spans */
  uint32_t last_volume;
  int has_time; /* from the set's listing (BASE.mtree), when it has one */
  int64_t mtime;
  long mtime_nanoseconds;
  int has_mode;
  unsigned mode; /* permission bits */
} kelvor_entry;

KELVOR_API size_t kelvor_set_entry_count(const kelvor_set* set);
/* Entry i in the order of the set; the strings live as long as the set. */
KELVOR_API int kelvor_set_entry(const kelvor_set* set, size_t i, kelvor_entry* entry);

/* Reads entry i's bytes through write. KELVOR_E_STREAM when its stream is
 * cut, KELVOR_E_CONTENT when the manifest or the listing says other
 * bytes: what was read has then been written all the same. */
KELVOR_API int kelvor_set_read(kelvor_set* set, size_t i, kelvor_write_fn write, void* context);
/* The same into *data (freed with kelvor_free), *size bytes. On an error
 * *data is null. */
KELVOR_API int kelvor_set_read_buffer(kelvor_set* set, size_t i, void** data, size_t* size);

/* Reads the whole set again, expanding every file and checking it
 * against the manifest (BASE.sha256) and the listing (BASE.mtree) when
 * they are there. KELVOR_OK when the set is whole, else KELVOR_E_DAMAGED
 * or KELVOR_E_CONTENT, with the problems listed. */
KELVOR_API int kelvor_set_test(kelvor_set* set);

/* Extraction. */
#define KELVOR_EXTRACT_KEEP_EXISTING 0x1u /* an existing file is kept, not replaced */
#define KELVOR_EXTRACT_LOWER 0x2u         /* names in lower case */
/* What is left of a damaged set (the handle opened with
 * KELVOR_OPEN_SALVAGE or not): the readable part of a file that is not
 * whole is kept as NAME.partial, never under its own name. */
#define KELVOR_EXTRACT_SALVAGE 0x4u

/* Restores the set below directory (made when missing). Each file is
 * written under a temporary name and renamed into place when it is whole
 * and agrees with the manifest and the listing; listed times and modes are
 * given back. KELVOR_OK when every file was restored. */
KELVOR_API int kelvor_set_extract(kelvor_set* set, const char* directory, unsigned flags);
/* How many files the last test or extraction restored (or found whole). */
KELVOR_API size_t kelvor_set_files_done(const kelvor_set* set);

#ifdef __cplusplus
}
#endif

#endif /* KELVOR_H */
