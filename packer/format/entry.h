// The volume entry: a header word (flags and the name field's length), the
// name field with its terminator, a 32-bit little-endian data length, then
// the data. Its constants, the encoder of an entry's head, and the reader
// that checks each entry before any of its data is used. The reader works
// on an open volume or on bytes in memory and reports damage as a value, so
// that the unpacking run decides what to print and a fuzzer can drive it
// without ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

// Header word.
constexpr std::uint16_t ENTRY_NAME_LENGTH_MASK = 0x3FFF;
constexpr std::uint16_t ENTRY_CONTINUATION = 0x4000;
constexpr std::uint16_t ENTRY_CONTINUES = 0x8000;
// The name field holds at most this many bytes, terminator included.
constexpr int NAME_FIELD_MAX = 82;
// Bytes of an entry besides its data and its name: header word, terminator, length.
constexpr int ENTRY_FIXED_OVERHEAD = 7;
// The smallest entry: a one-character name and no data. A target size below
// it holds no entry, so every file goes into a volume of its own.
constexpr int ENTRY_SMALLEST = 1 + ENTRY_FIXED_OVERHEAD;
// A stored (not compressed) file's name field ends in this mark, as the
// script item that asks for it does.
constexpr char STORED_MARK = '!';
// The longest head: header word, a full name field, length.
constexpr std::size_t ENTRY_HEAD_MAX = 2 + NAME_FIELD_MAX + 4;

// Writes the head of an entry into head (ENTRY_HEAD_MAX bytes): the header
// word with the flags, the name (at most NAME_FIELD_MAX - 1 bytes, "!"
// included for a stored file) with its terminator, and the data length.
// Returns the head's size.
std::size_t EncodeEntryHead(std::uint16_t flags, const char* name, std::int32_t length,
                            unsigned char* head);

enum class EntryError {
  None,            // an entry was read and checked
  End,             // no byte of a further header word: the volume ends cleanly
  CutHeader,       // the volume ends inside a header word
  BothFlags,       // continues and is a continuation at once
  BadNameLength,   // N is 0, 1 or above NAME_FIELD_MAX
  CutName,         // the volume ends inside the name
  NoTerminator,    // the zero is not at the end of the name field, or comes early
  EmptyName,       // only "!" before the terminator
  CutLength,       // the volume ends inside the length field
  NegativeLength,  // the length field is below zero
  CutData,         // the volume holds fewer data bytes than the length says
  NotFirst,        // a continuation that is not the volume's first entry
  NotLast,         // an entry after one that continues in the next volume
  ReadFailed,      // a read of the volume reported an error
};

// Where the bytes come from.
struct VolumeSource {
  // Reads up to n bytes; fewer only at the end; -1 on an error.
  std::ptrdiff_t (*read)(void* context, void* buffer, std::size_t n);
  void* context;
  // Bytes not yet read when known (the volume's length is), else -1.
  long long left;
  int entries = 0;              // entries begun so far, the current one included
  bool last_continues = false;  // the entry before carried ENTRY_CONTINUES
  long long taken = 0;          // bytes read so far: the offset of the next one
};

// One entry's record, as read and checked.
struct Entry {
  std::uint16_t header_word;
  bool continues;     // ENTRY_CONTINUES
  bool continuation;  // ENTRY_CONTINUATION
  bool stored;        // the name ended with "!"
  // The name with a to z upper-cased and the "!" removed, zero-terminated.
  char name[NAME_FIELD_MAX];
  std::int32_t length;     // data bytes that follow
  std::int32_t remaining;  // data bytes not yet taken by ReadEntryData
};

// A source over bytes in memory.
struct MemoryVolume {
  const unsigned char* data;
  std::size_t size;
  std::size_t position;
};
VolumeSource MemorySource(MemoryVolume* memory);

// Reads and checks the next entry's header word, name and length, and (when
// the source knows its length) that all its data is there. Any earlier
// entry's unread data must have been taken first. After an error other than
// End, entry.name holds the name when it was read whole, else "".
EntryError ReadEntry(VolumeSource& source, Entry& entry);

// Takes the next piece of the current entry's data: min(n, remaining)
// bytes into buffer. Returns the count; CutData or ReadFailed when the
// volume delivers fewer.
EntryError ReadEntryData(VolumeSource& source, Entry& entry, void* buffer, std::size_t n,
                         std::size_t* got);
