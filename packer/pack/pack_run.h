// One packing run as the command line asks for it: every choice of the run
// fixed once (the target size resolved from /m or --disk, the workers, what
// is written besides the volumes), the platform it runs on, and its items,
// read once from the script or the tree. Everything below the run takes its
// choices from here; nothing reads the command line again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "options.h"
#include "pack/pack_item.h"
#include "pack/pack_manifest.h"
#include "pack/script.h"
#include "platform/platform.h"
#include "set/floppy_formats.h"
#include "set/volume.h"

// The items of a run and the bytes of the files they name, as its check
// counted them for the summary.
struct ScriptTotals {
  std::uint64_t items = 0;
  std::uint64_t bytes = 0;
};

struct PackRun {
  explicit PackRun(const Platform& on) : platform(on) {}

  const Platform& platform;

  // Where the items come from: a script (its name as the command line gave
  // it, cut and with ".TXT"), or with --from the files below a directory.
  std::string script_name;
  std::string from_directory;
  // --from: what the listing leaves out or follows, and where the script of
  // the run is written ("" for none).
  std::vector<std::string> excludes;
  bool skip_unstorable = false;
  bool dereference = false;
  std::string write_script;

  // The volumes: BASE.0, BASE.1, ... of capacity bytes each. capacity is
  // /m's number, or the room of the --disk format, decided here once.
  std::string base_name = DEFAULT_BASE_NAME;
  std::int32_t capacity = DEFAULT_CAPACITY;
  std::string capacity_argument;       // the /m argument, as given ("" without)
  std::int32_t disk_kb = 0;            // --disk's number (0: none)
  const FloppyFormat* disk = nullptr;  // its format (null: none, or none of that size)

  int jobs = JOBS_NOT_GIVEN;  // -j's number, as given
  bool quiet = false;
  bool best = false;
  bool store_incompressible = false;

  // What the run writes: the plan alone (dry run), images, the manifest.
  bool dry_run = false;
  bool image = false;
  bool manifest = false;

  // The items, read once by ReadRunItems.
  Script items;
  bool items_read = false;

  ScriptTotals totals;

  // What writing the entries keeps from item to item (pack_item.h).
  EntryWriter writer;
  // The volumes the run writes, and its work file.
  VolumeWriter volumes{platform};
  // The digests of what the run packed, for the manifest.
  PackManifest digests;

  bool FromTree() const { return !from_directory.empty(); }
  // Where the run's items come from, as messages name it.
  const std::string& Source() const { return FromTree() ? from_directory : script_name; }
};

// Reads the run's items once: the script, or with --from the tree (a
// failure ends the run with its message); a second call keeps them.
void ReadRunItems(PackRun& run);

// The run a command line's options ask for.
PackRun MakePackRun(const Options& given, const Platform& platform);

// The one packing entry: checks what the disk options ask for, reads the
// items once, then packs them (or only plans them with the dry run), and
// makes the images and the manifest around that one packing. Returns the
// run's exit status.
int Pack(PackRun& run);
