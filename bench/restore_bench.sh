#!/usr/bin/env bash
# Restores a generated tree's set with kelvor x and tests it with kelvor t,
# against cat parts | gzip -d | tar x of the same tree, in the same run:
# median seconds of interleaved runs, and the ratios to the tar pipeline.
#
#   bench/restore_bench.sh [build-dir] [small-files] [large-files] [runs]
#
# Defaults: build, the tree of bench/pack_bench.sh (4000 small files, 8
# large ones), 5 runs of each.
set -euo pipefail

BUILD=${1:-build}
SMALL=${2:-4000}
LARGE=${3:-8}
RUNS=${4:-5}
CAPACITY=1400000

KELVOR=$(realpath "$BUILD/kelvor")
GEN_TREE=$(realpath "$BUILD/gen_tree")
[[ -x $KELVOR && -x $(dirname "$KELVOR")/tosk && -x $GEN_TREE ]] ||
  { echo "build $BUILD/kelvor, $BUILD/tosk and $BUILD/gen_tree first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/restore_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

"$GEN_TREE" bench "$WORK" "$SMALL" "$LARGE"
(cd "$WORK" && "$KELVOR" c list "/m$CAPACITY" >/dev/null)
mkdir "$WORK/tgz"
(cd "$WORK" && tar cf - tree | gzip -6 | split -b "$CAPACITY" - tgz/part.)
BYTES=$(find "$WORK/tree" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "tree: $((SMALL + LARGE)) files, $(awk -v b="$BYTES" 'BEGIN {printf "%.2f", b / 1e6}') MB;" \
  "$(ls "$WORK"/VOLARC.* | wc -l) volumes of $CAPACITY bytes"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN {print b - a}'; }
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

: >"$WORK/x.times"; : >"$WORK/t.times"; : >"$WORK/tar.times"
for ((i = 0; i < RUNS; i++)); do
  rm -rf "$WORK/out" "$WORK/untar"; mkdir "$WORK/untar"
  start=$(now); (cd "$WORK" && "$KELVOR" x VOLARC -C out -q >/dev/null); end=$(now)
  elapsed "$start" "$end" >>"$WORK/x.times"
  start=$(now); (cd "$WORK" && "$KELVOR" t VOLARC -q >/dev/null); end=$(now)
  elapsed "$start" "$end" >>"$WORK/t.times"
  start=$(now); (cd "$WORK" && cat tgz/part.* | gzip -d | tar xf - -C untar); end=$(now)
  elapsed "$start" "$end" >>"$WORK/tar.times"
done
# The set read is whole, so the times are of a complete restore.
(cd "$WORK" && "$KELVOR" t VOLARC -q >/dev/null) || { echo "kelvor t: the set is not whole" >&2; exit 1; }

TAR=$(median <"$WORK/tar.times")
for name in x t tar; do
  m=$(median <"$WORK/$name.times")
  label=$([[ $name == tar ]] && echo "cat | gzip -d | tar x" || echo "kelvor $name")
  awk -v n="$label" -v m="$m" -v tar="$TAR" -v b="$BYTES" \
    'BEGIN {printf "%-24s median %6.3f s  %7.1f MB/s  %5.2fx tar\n", n, m, b / m / 1e6, m / tar}'
done
