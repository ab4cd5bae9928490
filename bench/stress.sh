#!/usr/bin/env bash
# Stress run of the whole round trip: generates a tree of many files of mixed
# content (text, records, noise, runs, zeros, empty files, nested
# directories, a few large files), packs it with kelvor at several volume
# sizes, restores every set volume by volume in a fresh directory, compares
# every byte with the originals, and prints the time and peak memory of each
# phase. Not part of CI: the default tree is 10,000 files and 500 MB.
#
#   bench/stress.sh [build-dir] [files] [megabytes] [capacity ...]
#
# Defaults: build, 10000 files, 500 MB, capacities 1400000 100000000 0
# (0 is /m0: an empty volume 0 and one volume per file, so the restore runs
# kelvor once per file). The tree is the same for the same arguments (a
# fixed-seed generator, build/gen_tree). Needs GNU time and about 3x the
# tree's size of free space under $TMPDIR (or /tmp). Exits nonzero on any
# difference. KEEP=DIR keeps each set's volumes in DIR/m<capacity>/.
# JOBS=N packs with kelvor c -j N (compressing in-process on N threads); the
# volumes must be byte for byte those of the run without -j, which is then
# packed too and compared.
set -euo pipefail

BUILD=${1:-build}
FILES=${2:-10000}
MEGABYTES=${3:-500}
shift $(($# < 3 ? $# : 3))
CAPACITIES=("$@")
((${#CAPACITIES[@]})) || CAPACITIES=(1400000 100000000 0)

KELVOR=$(realpath "$BUILD/kelvor")
GEN_TREE=$(realpath "$BUILD/gen_tree")
KEEP=${KEEP:+$(realpath -m "$KEEP")}
[[ -x $KELVOR && -x $(dirname "$KELVOR")/tosk && -x $GEN_TREE ]] ||
  { echo "build $BUILD/kelvor, $BUILD/tosk and $BUILD/gen_tree first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/stress.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# Runs a phase under GNU time; prints its line and keeps the command's own
# output in a log. Peak memory is the largest process of the phase (kelvor
# or one of the tosk runs it waited for).
phase() {  # name log command...
  local name=$1 log=$2
  shift 2
  local status=0
  /usr/bin/time -o "$WORK/time" -f '%e s %M KB' "$@" >"$log" 2>&1 || status=$?
  printf '%-34s %s\n' "$name" "$(cat "$WORK/time" | tail -1)"
  if ((status != 0)); then
    echo "FAILED: $name (status $status); last lines of $log:" >&2
    tail -5 "$log" >&2
    exit 1
  fi
}

# The tree (tests/support/trees.cpp) lives in tree/app so that the
# script's items, tree/app/REST, store the name REST (everything up to the
# second separator is dropped). Names are upper case because unpacking
# upper-cases them, so the restored tree compares with diff -r as it is.
phase "generate" gen.log "$GEN_TREE" stress . "$FILES" "$MEGABYTES"
COUNT=$(find tree -type f | wc -l)
BYTES=$(find tree -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "tree: $COUNT files, $BYTES bytes, $(find tree -type d | wc -l) directories"

# Restores a set volume by volume, in order, in one fresh directory.
cat >restore.sh <<'EOF'
set -e
kelvor=$1 volumes=$2 base=$3
cd restore
for ((i = 0; i < volumes; i++)); do "$kelvor" d "../$base.$i"; done
EOF

for capacity in "${CAPACITIES[@]}"; do
  rm -rf vols restore
  mkdir vols restore
  phase "pack /m$capacity" pack.log "$KELVOR" c list vols/V "/m$capacity"
  if [[ -n ${JOBS:-} ]]; then
    rm -rf vols-j
    mkdir vols-j
    phase "pack /m$capacity -j $JOBS" pack-j.log "$KELVOR" c list vols-j/V "/m$capacity" -j "$JOBS"
    diff -r vols vols-j >/dev/null || { echo "FAILED: -j $JOBS volumes differ" >&2; exit 1; }
    echo "  -j $JOBS volumes are byte for byte the same"
  fi
  volumes=$(find vols -type f | wc -l)
  packed=$(find vols -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "  $volumes volumes, $packed bytes ($(awk -v p="$packed" -v b="$BYTES" 'BEGIN {printf "%.1f", 100 * p / b}')% of the tree)"
  phase "restore /m$capacity ($volumes runs)" restore.log bash restore.sh "$KELVOR" "$volumes" vols/V
  [[ ! -e restore/_ ]] || { echo "FAILED: the work file _ was left after the last volume" >&2; exit 1; }
  phase "compare /m$capacity (diff -r)" diff.log diff -r tree/app restore
  if [[ -n ${KEEP:-} ]]; then
    mkdir -p "$KEEP/m$capacity"
    cp vols/* "$KEEP/m$capacity/"
  fi
done
echo "all sets restored byte for byte"
