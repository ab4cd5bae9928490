/* A program as another project would write it, built with only
 * `pkg-config --cflags --libs kelvor`: lists a set, reads every entry into
 * memory and writes it below READ_DIR, extracts the set below EXTRACT_DIR,
 * and tests it. Prints one line per entry: "NAME SIZE c|s FIRST LAST".
 * Usage: list_extract FIRST_VOLUME READ_DIR EXTRACT_DIR */
#include <errno.h>
#include <kelvor.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

static int fail(const char* what, int status, const char* detail) {
  fprintf(stderr, "list_extract: %s: %s (%s)\n", what, kelvor_strerror(status, KELVOR_ENGLISH),
          detail);
  return 1;
}

/* Writes data to DIR/NAME, making the directories on the way. */
static int write_below(const char* dir, const char* name, const void* data, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  for (char* slash = strchr(path + strlen(dir) + 1, '/'); slash; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return -1;
    *slash = '/';
  }
  FILE* file = fopen(path, "wb");
  if (!file) return -1;
  size_t written = size ? fwrite(data, 1, size, file) : 0;
  return fclose(file) == 0 && written == size ? 0 : -1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: list_extract FIRST_VOLUME READ_DIR EXTRACT_DIR\n");
    return 2;
  }
  if (strcmp(kelvor_version(), KELVOR_VERSION_STRING) != 0) {
    fprintf(stderr, "list_extract: library %s, header %s\n", kelvor_version(),
            KELVOR_VERSION_STRING);
    return 1;
  }
  if (mkdir(argv[2], 0777) != 0 && errno != EEXIST)
    return fail(argv[2], KELVOR_E_WRITE, strerror(errno));
  kelvor_set* set = NULL;
  const char* paths[] = {argv[1]};
  int status = kelvor_set_open(&set, paths, 1, 0, KELVOR_ENGLISH);
  if (status != KELVOR_OK) return fail(argv[1], status, kelvor_open_error());
  if (kelvor_set_problem_count(set) != 0)
    return fail(argv[1], KELVOR_E_DAMAGED, kelvor_set_problem(set, 0));
  for (size_t i = 0; i < kelvor_set_entry_count(set); ++i) {
    kelvor_entry entry;
    status = kelvor_set_entry(set, i, &entry);
    if (status != KELVOR_OK) return fail("entry", status, "");
    printf("%s %llu %c %u %u\n", entry.name, (unsigned long long)entry.size,
           entry.compressed ? 'c' : 's', (unsigned)entry.first_volume, (unsigned)entry.last_volume);
    void* data = NULL;
    size_t size = 0;
    status = kelvor_set_read_buffer(set, i, &data, &size);
    if (status != KELVOR_OK) return fail(entry.name, status, kelvor_set_error(set));
    if (size != entry.size)
      return fail(entry.name, KELVOR_E_CONTENT, "size differs from the listing");
    if (write_below(argv[2], entry.name, data, size) != 0)
      return fail(entry.name, KELVOR_E_WRITE, strerror(errno));
    kelvor_free(data);
  }
  status = kelvor_set_extract(set, argv[3], 0);
  if (status != KELVOR_OK) return fail(argv[3], status, kelvor_set_error(set));
  status = kelvor_set_test(set);
  if (status != KELVOR_OK) return fail("test", status, kelvor_set_error(set));
  kelvor_set_close(set);
  return 0;
}
