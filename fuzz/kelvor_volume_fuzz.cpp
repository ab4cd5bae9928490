// Drives the volume entry reader over arbitrary bytes in memory: every entry
// is read and checked, its data taken in pieces, and its name checked and
// turned into a host path, as the unpacking run does, without writing files.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "format/entry.h"
#include "format/names.h"
#include "messages.h"
#include "set/volume.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryVolume memory = {data, size, 0};
  VolumeSource source = MemorySource(&memory);
  Entry entry;
  static unsigned char piece[COPY_BUF_SIZE];
  static char host[HOST_NAME_MAX_SIZE];
  static char shown[NAME_FIELD_MAX];
  for (;;) {
    EntryError error = ReadEntry(source, entry);
    if (error == EntryError::End) break;
    if (std::strlen(EntryErrorText(error)) == 0 && error != EntryError::None) std::abort();
    if (error != EntryError::None) {
      // Only a name read whole is ever shown.
      if (std::strlen(entry.name) >= NAME_FIELD_MAX) std::abort();
      break;
    }
    if (entry.length < 0 || entry.name[0] == '\0') std::abort();
    ShownName(entry.name, shown, sizeof shown);
    if (IsSafeName(entry.name)) {
      HostName(entry.name, host);
      if (host[0] == '/' || std::strlen(host) >= HOST_NAME_MAX_SIZE) std::abort();
    }
    // The length was checked against what is left, so the data is all there.
    while (entry.remaining > 0) {
      std::size_t got = 0;
      if (ReadEntryData(source, entry, piece, sizeof piece, &got) != EntryError::None) {
        std::abort();
      }
    }
  }
  if (memory.position > size) std::abort();
  return 0;
}
