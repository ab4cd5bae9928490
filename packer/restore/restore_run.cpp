/*
 * Copies the restoring options out of the parsed command line into one RestoreRun, which holds the
 * platform table by reference, so that table must outlive it.
 */
#include "restore/restore_run.h"

RestoreRun RestoreRunFrom(const Options& options, const Platform& platform) {
  return RestoreRun{
      .platform = platform,
      .volume = options.volume,
      .volumes = options.volumes,
      .directory = options.directory,
      .keep_existing = options.keep_existing,
      .quiet = options.quiet,
      .json = options.json,
      .salvage = options.salvage,
      .to_stdout = options.to_stdout,
      .lower = options.lower,
  };
}
