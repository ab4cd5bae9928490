// Case-insensitive lookup of DOS paths on a case-sensitive file system.
#include "dosname.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstring>

namespace {

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

// Appends "/part" (or "part" at the start of a relative path) to out.
bool Append(char* out, std::size_t out_size, std::size_t* used, const char* part,
            std::size_t part_size) {
  bool slash = *used > 0 && out[*used - 1] != '/';
  if (*used + slash + part_size + 1 > out_size) return false;
  if (slash) out[(*used)++] = '/';
  std::memcpy(out + *used, part, part_size);
  *used += part_size;
  out[*used] = '\0';
  return true;
}

// Finds the entry of directory dir whose name equals part but for the case of
// letters; the first in byte order when several do. Writes it into found.
bool FindIgnoringCase(const char* dir, const char* part, char* found, std::size_t found_size) {
  DIR* d = opendir(*dir ? dir : ".");
  if (!d) return false;
  bool any = false;
  while (const dirent* e = readdir(d)) {
    const std::size_t size = std::strlen(e->d_name);
    if (strcasecmp(e->d_name, part) != 0 || size >= found_size) continue;
    if (!any || std::strcmp(e->d_name, found) < 0) {
      std::memcpy(found, e->d_name, size + 1);
      any = true;
    }
  }
  closedir(d);
  return any;
}

}  // namespace

bool FindDosName(const char* name, char* out, std::size_t out_size) {
  if (out_size == 0) return false;
  std::size_t used = 0;
  out[0] = '\0';
  if (IsSeparator(*name)) {
    if (out_size < 2) return false;
    out[used++] = '/';
    out[used] = '\0';
  }
  const char* p = name;
  while (*p) {
    while (IsSeparator(*p)) ++p;
    if (!*p) break;
    const char* part_end = p;
    while (*part_end && !IsSeparator(*part_end)) ++part_end;
    char part[256];
    std::size_t part_size = static_cast<std::size_t>(part_end - p);
    if (part_size >= sizeof part) return false;
    std::memcpy(part, p, part_size);
    part[part_size] = '\0';
    p = part_end;

    std::size_t before = used;
    if (!Append(out, out_size, &used, part, part_size)) return false;
    struct stat st;
    if (lstat(out, &st) == 0) continue;
    // Not under this spelling: look for it in the directory so far.
    used = before;
    out[used] = '\0';
    char found[256];
    if (!FindIgnoringCase(out, part, found, sizeof found)) return false;
    if (!Append(out, out_size, &used, found, std::strlen(found))) return false;
  }
  return used > 0;
}
