#!/usr/bin/env bash
# Packs many small files with /m0 (one volume per file), so that the
# current directory fills with as many volumes, for 5,000, 20,000 and
# 40,000 files, and prints the time of each and the time per file: each new
# volume's name is looked up ignoring case, and that lookup must not scan
# the whole crowded directory, or the time per file grows with the count.
#
#   bench/pack_many.sh [build-dir] [counts...]
#
# Defaults: build, 5000 20000 40000. The files are stored ("!") so that the
# time is kelvor's own, not tosk's; they sit in a directory of their own and
# the volumes in another. Needs about 8 KB of disk per file.
set -euo pipefail

source "$(dirname "$0")/many_files.sh"
many_files_setup pack_many "5000 20000 40000" "$@"

for count in "${COUNTS[@]}"; do
  src="$WORK/src$count" out="$WORK/out$count"
  mkdir -p "$src" "$out"
  make_stored_files "$src" "$count" "$src/" >"$out/LIST.TXT"
  start=$(now)
  # Each volume outgrows its target size of 0: kelvor warns once per
  # volume on standard error, which goes to a log.
  (cd "$out" && "$KELVOR" c list SET /m0 > /dev/null 2> "$WORK/warnings.log") ||
    { tail -5 "$WORK/warnings.log" >&2; exit 1; }
  end=$(now)
  volumes=$(find "$out" -name 'SET.*' | wc -l)
  # /m0: an empty volume 0, then one volume per file.
  [[ $volumes -eq $((count + 1)) ]] || { echo "$volumes volumes for $count files" >&2; exit 1; }
  awk -v n="$count" -v t="$(echo "$end - $start" | bc)" -v vols="$volumes" 'BEGIN {
    printf "pack /m0 %6d files into one directory (%d volumes): %8.2f s, %7.1f us per file\n",
           n, vols, t, 1e6 * t / n }'
  rm -rf "$src" "$out"
done
