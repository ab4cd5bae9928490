#!/usr/bin/env bash
# Packs a generated tree with kelvor (one tosk run per compressed file) and
# with tar | gzip -6 | split of the same tree in the same run, and reports
# files per second and MB per second for both; then, for reference, the
# floor of one tosk run per file without kelvor.
#
#   bench/pack_bench.sh [build-dir] [small-files] [large-files]
#
# Defaults: build, 4000 small files (200 B to 6 KB), 8 large ones (1 to 4 MB).
# The tree is the same for the same counts (a fixed-seed generator,
# build/gen_tree).
set -euo pipefail

BUILD=${1:-build}
SMALL=${2:-4000}
LARGE=${3:-8}
CAPACITY=1400000

KELVOR=$(realpath "$BUILD/kelvor")
GEN_TREE=$(realpath "$BUILD/gen_tree")
[[ -x $KELVOR && -x $(dirname "$KELVOR")/tosk && -x $GEN_TREE ]] ||
  { echo "build $BUILD/kelvor, $BUILD/tosk and $BUILD/gen_tree first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pack_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The tree and the script (tests/support/trees.cpp): small text-like and
# record-like files, every tenth stored unchanged ("!"), and large files of
# text, records, runs and noise (the noise stored).
"$GEN_TREE" bench "$WORK" "$SMALL" "$LARGE"

FILES=$((SMALL + LARGE))
BYTES=$(find "$WORK/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')

now() { date +%s.%N; }
report() {  # name seconds output-bytes volumes
  awk -v name="$1" -v t="$2" -v out="$3" -v vols="$4" -v files="$FILES" -v bytes="$BYTES" 'BEGIN {
    printf "%-28s %8.2f s %9.0f files/s %7.2f MB/s", name, t, files / t, bytes / t / 1e6
    if (vols > 0) printf "  out %6.2f MB (%5.1f%%) in %d volumes", out / 1e6, 100 * out / bytes, vols
    printf "\n" }'
}

echo "tree: $FILES files, $(awk -v b="$BYTES" 'BEGIN {printf "%.2f", b / 1e6}') MB; volumes of $CAPACITY bytes"

start=$(now)
(cd "$WORK" && "$KELVOR" c list "/m$CAPACITY" >/dev/null)
end=$(now)
out=$(cat "$WORK"/VOLARC.* | wc -c)
report "kelvor c (tosk per file)" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" "$out" "$(ls "$WORK"/VOLARC.* | wc -l)"

mkdir "$WORK/tgz"
start=$(now)
(cd "$WORK" && tar cf - tree | gzip -6 | split -b "$CAPACITY" - tgz/part.)
end=$(now)
out=$(cat "$WORK"/tgz/part.* | wc -c)
report "tar c | gzip -6 | split" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" "$out" "$(ls "$WORK"/tgz/part.* | wc -l)"

# The floor for one process per file: tosk run on every file of the tree by
# xargs, with no volumes written (the stored files compressed too).
TOSK=$(dirname "$KELVOR")/tosk
start=$(now)
(cd "$WORK" && find tree -type f -print0 | xargs -0 -I{} "$TOSK" e {} _ >/dev/null)
end=$(now)
report "tosk e per file (xargs)" "$(awk -v a="$start" -v b="$end" 'BEGIN {print b - a}')" 0 0
