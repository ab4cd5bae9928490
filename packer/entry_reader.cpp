// Reading and checking volume entries; see entry_reader.h.
#include "entry_reader.h"

#include <cstring>

#include "messages.h"
#include "platform/platform.h"

namespace {

// Reads a volume's entries one after another from a source that is either a file descriptor or a
// block of memory. ReadEntry takes the header (a two-byte word, the name, a four-byte length),
// then ReadEntryData delivers the data in pieces. The source only moves forward, so an entry's
// data must be read to its end before the next ReadEntry, or data bytes would be parsed as a
// header. Between calls the source carries the bytes left, the number of entries begun and whether
// the last one continues in another volume.
ssize_t ReadFile(void* context, void* buffer, std::size_t n) {
  return platform.read(*static_cast<int*>(context), buffer, n);
}

// Behaves like a file read: with size 10 and position 8, a request for 4 gives 2, and the next
// gives 0. position must not exceed size, or the unsigned subtraction wraps.
ssize_t ReadMemory(void* context, void* buffer, std::size_t n) {
  auto* memory = static_cast<MemoryVolume*>(context);
  std::size_t available = memory->size - memory->position;
  if (n > available) n = available;
  if (n > 0) std::memcpy(buffer, memory->data + memory->position, n);
  memory->position += n;
  return static_cast<ssize_t>(n);
}

// Reads n bytes; the count delivered, or -1 on an error.
ssize_t ReadSome(VolumeSource& source, void* buffer, std::size_t n) {
  ssize_t got = source.read(source.context, buffer, n);
  if (got > 0 && source.left >= 0) {
    source.left -= got;
    // A negative left means the length is unknown, so letting it drop below zero would switch off
    // the cut-data check in ReadEntry.
    if (source.left < 0) source.left = 0;  // the volume grew while being read
  }
  return got;
}

}  // namespace

// Keeps the pointer, not the descriptor's value, so *fd must outlive the source. A negative length
// turns off the tracking of bytes left.
VolumeSource FileSource(int* fd, long long length) {
  return {ReadFile, fd, length};
}

// Counts from the current position, so a volume may start partway into the block.
VolumeSource MemorySource(MemoryVolume* memory) {
  return {ReadMemory, memory, static_cast<long long>(memory->size - memory->position), 0, false};
}

EntryError ReadEntry(VolumeSource& source, Entry& entry) {
  entry = Entry{};

  unsigned char word[2];
  ssize_t got = ReadSome(source, word, 2);
  if (got < 0) return EntryError::ReadFailed;
  // No byte at all at an entry boundary is the normal end; a single byte is a cut header.
  if (got == 0) return EntryError::End;
  ++source.entries;
  if (got < 2) return EntryError::CutHeader;
  // Low byte first: 0x34 0x12 gives 0x1234.
  entry.header_word = static_cast<std::uint16_t>(word[0] | word[1] << 8);
  entry.continues = entry.header_word & ENTRY_CONTINUES;
  entry.continuation = entry.header_word & ENTRY_CONTINUATION;
  if (entry.continues && entry.continuation) return EntryError::BothFlags;
  // A split file is the last entry of one volume and the first of the next;
  // anything else would join data through the work file that do not belong
  // together.
  if (source.last_continues) return EntryError::NotLast;
  // This entry is already counted, so the first one sees 1.
  if (entry.continuation && source.entries > 1) return EntryError::NotFirst;

  // N counts the terminator, so a usable name needs at least two bytes.
  int name_field = entry.header_word & ENTRY_NAME_LENGTH_MASK;
  // Checked before the read, since the length comes from the volume and field holds only
  // NAME_FIELD_MAX bytes.
  if (name_field < 2 || name_field > NAME_FIELD_MAX) return EntryError::BadNameLength;
  char field[NAME_FIELD_MAX];
  got = ReadSome(source, field, static_cast<std::size_t>(name_field));
  if (got < 0) return EntryError::ReadFailed;
  if (got < name_field) return EntryError::CutName;
  // The first zero must be the last byte, which refuses both a missing and an early terminator:
  // "AB", zero, "CD", zero has length 6 but its first zero at index 2, not 5.
  if (std::memchr(field, 0, static_cast<std::size_t>(name_field)) != field + name_field - 1) {
    return EntryError::NoTerminator;
  }

  int name_length = name_field - 1;
  for (int i = 0; i < name_length; ++i) {
    char c = field[i];
    // Only ASCII letters are raised; other bytes, such as accented code page 437 letters, stay as
    // they are.
    entry.name[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  // The name has at least one character here, so the index is valid. "A!" becomes "A" marked
  // stored; "!" alone becomes empty and is refused below.
  if (entry.name[name_length - 1] == '!') {
    entry.stored = true;
    --name_length;
  }
  entry.name[name_length] = '\0';
  if (name_length == 0) return EntryError::EmptyName;

  unsigned char length[4];
  got = ReadSome(source, length, 4);
  if (got < 0) return EntryError::ReadFailed;
  if (got < 4) return EntryError::CutLength;
  // Widened to unsigned before shifting, as a last byte of 0x80 or more shifted by 24 would
  // overflow an int.
  std::uint32_t bits =
      static_cast<std::uint32_t>(length[0]) | static_cast<std::uint32_t>(length[1]) << 8 |
      static_cast<std::uint32_t>(length[2]) << 16 | static_cast<std::uint32_t>(length[3]) << 24;
  entry.length = static_cast<std::int32_t>(bits);
  if (entry.length < 0) return EntryError::NegativeLength;
  entry.remaining = entry.length;
  source.last_continues = entry.continues;
  // Refused before a byte of it is written, so a cut entry leaves nothing.
  if (source.left >= 0 && source.left < entry.length) return EntryError::CutData;
  return EntryError::None;
}

EntryError ReadEntryData(VolumeSource& source, Entry& entry, void* buffer, std::size_t n,
                         std::size_t* got) {
  *got = 0;
  // With 10 bytes remaining and n of 4, successive calls give 4, 4 and 2, then None with *got at
  // 0.
  std::size_t want = static_cast<std::size_t>(entry.remaining);
  if (n < want) want = n;
  if (want == 0) return EntryError::None;
  ssize_t delivered = ReadSome(source, buffer, want);
  if (delivered < 0) return EntryError::ReadFailed;
  *got = static_cast<std::size_t>(delivered);
  // Done before the short read is reported, so with CutData the buffer and *got still hold what
  // arrived.
  entry.remaining -= static_cast<std::int32_t>(delivered);
  // The source's reads deliver less than asked only at the end.
  if (*got < want) return EntryError::CutData;
  return EntryError::None;
}

const char* EntryErrorText(EntryError error) {
  struct Text {
    const char* french;
    const char* english;
  };
  // Accented letters are code page 437 bytes, like every message.
  static const Text texts[] = {
      {"", ""},
      {"", ""},
      {"fin au milieu d'un en-t\x88te d'entr\x82"
       "e",
       "ends inside an entry header"},
      {"entr\x82"
       "e marqu\x82"
       "e \x85 la fois suite et d\x82"
       "but",
       "entry marked both as continuation and continued"},
      {"longueur de nom invalide", "bad name length"},
      {"fin au milieu d'un nom", "ends inside a name"},
      {"nom sans terminaison", "name without terminator"},
      {"nom vide", "empty name"},
      {"fin au milieu d'une longueur", "ends inside a length"},
      {"longueur n\x82gative", "negative length"},
      {"donn\x82"
       "es incompl\x8A"
       "tes",
       "data cut short"},
      {"suite de fichier hors de la premi\x8A"
       "re entr\x82"
       "e",
       "continuation that is not the first entry"},
      {"entr\x82"
       "e apr\x8A"
       "s un fichier coup\x82",
       "entry after a file that continues in the next volume"},
      {"erreur de lecture", "read error"},
  };
  // Holds the table to one row per error, ReadFailed being the last. It checks the count, not the
  // order.
  static_assert(sizeof texts / sizeof texts[0] == static_cast<int>(EntryError::ReadFailed) + 1);
  const Text& text = texts[static_cast<int>(error)];
  return english ? text.english : text.french;
}
