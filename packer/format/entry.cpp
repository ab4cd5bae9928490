// Writing an entry's head, and reading and checking entries; see entry.h.
#include "format/entry.h"

#include <cstring>

#include "format/ascii.h"
#include "format/code_page.h"
#include "format/names.h"

namespace {

std::ptrdiff_t ReadMemory(void* context, void* buffer, std::size_t n) {
  auto* memory = static_cast<MemoryVolume*>(context);
  std::size_t available = memory->size - memory->position;
  if (n > available) n = available;
  if (n > 0) std::memcpy(buffer, memory->data + memory->position, n);
  memory->position += n;
  return static_cast<std::ptrdiff_t>(n);
}

// Reads n bytes; the count delivered, or -1 on an error.
std::ptrdiff_t ReadSome(VolumeSource& source, void* buffer, std::size_t n) {
  std::ptrdiff_t got = source.read(source.context, buffer, n);
  if (got > 0) source.taken += got;
  if (got > 0 && source.left >= 0) {
    source.left -= got;
    if (source.left < 0) source.left = 0;  // the volume grew while being read
  }
  return got;
}

}  // namespace

std::size_t EncodeEntryHead(std::uint16_t flags, const char* name, std::int32_t length,
                            unsigned char* head) {
  std::size_t name_field = std::strlen(name) + 1;
  auto word = static_cast<std::uint16_t>(name_field | flags);
  auto bits = static_cast<std::uint32_t>(length);
  unsigned char* p = head;
  *p++ = static_cast<unsigned char>(word);
  *p++ = static_cast<unsigned char>(word >> 8);
  std::memcpy(p, name, name_field);
  p += name_field;
  for (int shift = 0; shift < 32; shift += 8) *p++ = static_cast<unsigned char>(bits >> shift);
  return static_cast<std::size_t>(p - head);
}

VolumeSource MemorySource(MemoryVolume* memory) {
  return {ReadMemory, memory, static_cast<long long>(memory->size - memory->position), 0, false};
}

EntryError ReadEntry(VolumeSource& source, Entry& entry) {
  entry = Entry{};

  unsigned char word[2];
  std::ptrdiff_t got = ReadSome(source, word, 2);
  if (got < 0) return EntryError::ReadFailed;
  if (got == 0) return EntryError::End;
  ++source.entries;
  if (got < 2) return EntryError::CutHeader;
  entry.header_word = static_cast<std::uint16_t>(word[0] | word[1] << 8);
  entry.continues = entry.header_word & ENTRY_CONTINUES;
  entry.continuation = entry.header_word & ENTRY_CONTINUATION;
  if (entry.continues && entry.continuation) return EntryError::BothFlags;
  // A split file is the last entry of one volume and the first of the next;
  // anything else would join data through the work file that do not belong
  // together.
  if (source.last_continues) return EntryError::NotLast;
  if (entry.continuation && source.entries > 1) return EntryError::NotFirst;

  // N counts the terminator, so a usable name needs at least two bytes.
  int name_field = entry.header_word & ENTRY_NAME_LENGTH_MASK;
  if (name_field < 2 || name_field > NAME_FIELD_MAX) return EntryError::BadNameLength;
  char field[NAME_FIELD_MAX];
  got = ReadSome(source, field, static_cast<std::size_t>(name_field));
  if (got < 0) return EntryError::ReadFailed;
  if (got < name_field) return EntryError::CutName;
  if (std::memchr(field, 0, static_cast<std::size_t>(name_field)) != field + name_field - 1) {
    return EntryError::NoTerminator;
  }

  int name_length = name_field - 1;
  for (int i = 0; i < name_length; ++i) entry.name[i] = AsciiUpper(field[i]);
  std::string_view bare =
      WithoutStoredMark(std::string_view(entry.name, static_cast<std::size_t>(name_length)));
  if (static_cast<int>(bare.size()) < name_length) {
    entry.stored = true;
    name_length = static_cast<int>(bare.size());
  }
  entry.name[name_length] = '\0';
  if (name_length == 0) return EntryError::EmptyName;

  unsigned char length[4];
  got = ReadSome(source, length, 4);
  if (got < 0) return EntryError::ReadFailed;
  if (got < 4) return EntryError::CutLength;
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
  std::size_t want = static_cast<std::size_t>(entry.remaining);
  if (n < want) want = n;
  if (want == 0) return EntryError::None;
  std::ptrdiff_t delivered = ReadSome(source, buffer, want);
  if (delivered < 0) return EntryError::ReadFailed;
  *got = static_cast<std::size_t>(delivered);
  entry.remaining -= static_cast<std::int32_t>(delivered);
  // The source's reads deliver less than asked only at the end.
  if (*got < want) return EntryError::CutData;
  return EntryError::None;
}
