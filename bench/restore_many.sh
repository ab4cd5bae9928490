#!/usr/bin/env bash
# Restores many small files into one directory, for 5,000 and for 20,000
# files, and prints the time of each and the time per file: with the
# case-blind lookup kept in one index per directory for the run, the time
# per file stays about the same (linear), where a directory scan for every
# new file would make it grow with the count.
#
#   bench/restore_many.sh [build-dir] [counts...]
#
# Defaults: build, 5000 and 20000. The files are stored ("!") so that the
# time is kelvor's own, not tosk's.
set -euo pipefail

source "$(dirname "$0")/many_files.sh"
many_files_setup restore_many "5000 20000" "$@"

for count in "${COUNTS[@]}"; do
  src="$WORK/src$count" out="$WORK/out$count"
  mkdir -p "$src" "$out"
  make_stored_files "$src" "$count" "" >"$src/LIST.TXT"
  (cd "$src" && "$KELVOR" c list SET >/dev/null)
  volumes=$(ls "$src" | grep -c '^SET\.[0-9]*$')
  start=$(now)
  for ((v = 0; v < volumes; v++)); do
    (cd "$out" && "$KELVOR" d "$src/SET.$v" > /dev/null)
  done
  end=$(now)
  restored=$(find "$out" -type f | wc -l)
  [[ $restored -eq $count ]] || { echo "restored $restored of $count files" >&2; exit 1; }
  awk -v n="$count" -v t="$(echo "$end - $start" | bc)" -v vols="$volumes" 'BEGIN {
    printf "restore %6d files into one directory (%d volumes): %7.2f s, %6.1f us per file\n",
           n, vols, t, 1e6 * t / n }'
done
