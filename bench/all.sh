#!/usr/bin/env bash
# Every row of the speed targets in one run: the packing bench (kelvor c
# with and without -j, kelvor d, their process-start floors, against tar and
# gzip), the restoring bench (kelvor x and t against cat | gzip -d | tar x)
# and the codec bench (tosk against gzip and lz4 on an ELF, a header tar, a
# 20 MB text and random bytes), then each ratio against its target.
#
#   bash bench/all.sh [build-dir]
#
# The build dir needs kelvor, tosk, gen_tree, spawn_floor and empty_program
# (cmake -DBUILD_TESTS=ON). RUNS sets the rounds of every bench (default 5);
# SMALL and LARGE the files of the tree (default 4000 and 8, the targets' tree).
# The ratios are of medians taken on this machine in this run; compare them
# only with ratios taken the same way.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=$(realpath "${1:-build}")
RUNS=${RUNS:-5}
SMALL=${SMALL:-4000}
LARGE=${LARGE:-8}
for program in kelvor tosk gen_tree spawn_floor empty_program; do
  [[ -x $BUILD/$program ]] || { echo "missing $BUILD/$program (build with -DBUILD_TESTS=ON)" >&2; exit 1; }
done

LOGS=$(mktemp -d "${TMPDIR:-/tmp}/bench_all.XXXXXX")
trap 'rm -rf "$LOGS"' EXIT

echo "== packing and restoring one file at a time: bench/pack_bench.sh"
bash bench/pack_bench.sh "$BUILD" "$SMALL" "$LARGE" "$RUNS" | tee "$LOGS/pack"
echo
echo "== restoring in-process: bench/restore_bench.sh"
bash bench/restore_bench.sh "$BUILD" "$SMALL" "$LARGE" "$RUNS" | tee "$LOGS/restore"
echo
echo "== the codec: bench/tosk_bench.sh"
RUNS=$RUNS BUILD_DIR=$BUILD bash bench/tosk_bench.sh | tee "$LOGS/codec"

# The ratio of a row of the pack bench (its label, 30 columns, then the
# wall time and the ratio) and of the restore bench (24 columns of label).
pack_ratio() {
  awk -v label="$1" 'substr($0, 1, length(label)) == label {
    split(substr($0, 31), f, " "); sub(/x$/, "", f[3]); print f[3]; exit }' "$LOGS/pack"
}
restore_ratio() {
  awk -v label="$1" 'substr($0, 1, length(label)) == label {
    for (i = 1; i < NF; i++) if ($(i + 1) == "tar") { sub(/x$/, "", $i); print $i; exit } }' "$LOGS/restore"
}
# A column of the codec bench's summary for one corpus file.
codec_ratio() {  # file column
  awk -v file="$1" -v column="$2" '/^summary/ { on = 1; next } on && $1 == file { print $column; exit }' "$LOGS/codec"
}
verdict() {  # name ratio target
  awk -v name="$1" -v r="$2" -v target="$3" 'BEGIN {
    if (r == "") { printf "  %-44s %8s   target <= %-5s  not measured\n", name, "-", target; exit }
    printf "  %-44s %7.2fx   target <= %-5s  %s\n", name, r, target, (r + 0 <= target + 0) ? "met" : "missed" }'
}
# Peak memory, "tosk/gzip" in kilobytes: tosk's under gzip's.
peak_verdict() {  # name pair
  awk -v name="$1" -v pair="$2" 'BEGIN {
    split(pair, kb, "/")
    printf "  %-44s %8s   target: under gzip   %s\n", name, pair " KB", (kb[1] + 0 < kb[2] + 0) ? "met" : "missed" }'
}

echo
echo "== summary: ratios of medians against the targets"
verdict "kelvor c -j 2 / tar c | gzip -6 | split" "$(pack_ratio "kelvor c -j 2")" 1.0
verdict "kelvor c (tosk per file) / tar pipeline" "$(pack_ratio "kelvor c (tosk per file)")" 3.0
awk '/^kelvor c above its floor/ || /^kelvor d above its floor/ { print "    " $0 }' "$LOGS/pack"
printf '  %-44s %7.2fx   (no target)\n' "kelvor d / cat parts | gzip -d | tar x" \
  "$(pack_ratio "kelvor d, volume by volume")"
verdict "kelvor x / cat | gzip -d | tar x" "$(restore_ratio "kelvor x")" 1.0
for file in elf headers.tar text20m; do
  target=$(case $file in elf) echo 0.7 ;; headers.tar) echo 1.5 ;; text20m) echo 1.2 ;; esac)
  verdict "tosk e / gzip -6, $file" "$(codec_ratio "$file" 2)" "$target"
done
for file in elf headers.tar text20m; do
  verdict "tosk d / lz4 -d, $file" "$(codec_ratio "$file" 3)" 1.0
done
awk '/^summary/ { on = 1; next } on && $1 == "random10m" { printf "  %-44s %7.2fx   (no target on random bytes)\n", "tosk d / lz4 -d, random10m", $3 }' "$LOGS/codec"
for file in elf headers.tar text20m random10m; do
  peak_verdict "peak memory, tosk e / gzip -6, $file" "$(codec_ratio "$file" 4)"
  peak_verdict "peak memory, tosk d / gzip -d, $file" "$(codec_ratio "$file" 5)"
done
