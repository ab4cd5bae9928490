#!/usr/bin/env bash
# Packing and restoring a generated tree, against tar and gzip, in one
# interleaved run: every round runs each job once, in turn, so that a busy
# moment of the machine falls on all of them alike; each job's figure is
# the median of its rounds, and its ratio is taken to the tar row.
#
#   bench/pack_bench.sh [build-dir] [small-files] [large-files] [rounds]
#
# Packing rows: kelvor c (one tosk process per file), kelvor c -j 2 (the
# codec in-process on two threads), and tar c | gzip -6 | split -b 1400000.
# Restoring rows: kelvor d over each of its volumes in turn, and
# cat parts | gzip -d | tar x. Every packed set is checked to be the same
# volumes (with and without -j), and every restore to give the tree back.
# The floor rows: as many starts of an empty program as kelvor c and kelvor d
# start tosk (one per compressed file, counted from what tosk printed), made
# the way kelvor makes them (build/spawn_floor); the rows after them show
# how much of each run is process starts and how much is kelvor's and
# tosk's own work.
#
# Defaults: build, 4000 small files (200 B to 6 KB), 8 large ones (1 to 4 MB),
# 5 rounds. The tree is the same for the same counts (a fixed-seed
# generator, build/gen_tree).
set -euo pipefail

BUILD=${1:-build}
SMALL=${2:-4000}
LARGE=${3:-8}
ROUNDS=${4:-5}
CAPACITY=1400000

KELVOR=$(realpath "$BUILD/kelvor")
GEN_TREE=$(realpath "$BUILD/gen_tree")
SPAWN_FLOOR=$(realpath "$BUILD/spawn_floor")
EMPTY_PROGRAM=$(realpath "$BUILD/empty_program")
[[ -x /usr/bin/time ]] || { echo "GNU time (/usr/bin/time) is needed" >&2; exit 1; }
[[ -x $KELVOR && -x $(dirname "$KELVOR")/tosk && -x $GEN_TREE && -x $SPAWN_FLOOR &&
  -x $EMPTY_PROGRAM ]] ||
  { echo "build $BUILD/kelvor, tosk, gen_tree, spawn_floor and empty_program first" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/pack_bench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

# The tree and the script (tests/support/trees.cpp): small text-like and
# record-like files, every tenth stored unchanged ("!"), and large files of
# text, records, runs and noise (the noise stored).
"$GEN_TREE" bench . "$SMALL" "$LARGE"
FILES=$((SMALL + LARGE))
BYTES=$(find tree -type f -printf '%s\n' | awk '{s += $1} END {print s}')
echo "tree: $FILES files, $(awk -v b="$BYTES" 'BEGIN {printf "%.2f", b / 1e6}') MB;" \
  "volumes of $CAPACITY bytes; $ROUNDS interleaved rounds, medians"

# Each job runs in a directory of its own, emptied of its output first.
for job in one threads; do
  mkdir "$job"
  ln -s ../tree "$job/tree"
  cp LIST.TXT "$job/"
done
mkdir tar
# kelvor's warnings about the volumes the large files overfill go to a log,
# once per round, rather than onto the table.
# What tosk prints goes to a file, where its runs are counted for the floor.
pack_one() { (cd one && rm -f VOLARC.* && "$KELVOR" c list "/m$CAPACITY" >../pack.out 2>pack.log); }
pack_threads() {
  (cd threads && rm -f VOLARC.* && "$KELVOR" c list "/m$CAPACITY" -j 2 >/dev/null 2>pack.log)
}
pack_tar() { rm -f tar/part.* && tar cf - tree | gzip -6 | split -b "$CAPACITY" - tar/part.; }
# The volumes are restored in their order, each by one kelvor d run.
restore_kelvor() {
  rm -rf restore-k && mkdir restore-k
  (cd restore-k && for ((i = 0; i < $(ls ../one/VOLARC.* | wc -l); i++)); do
    "$KELVOR" d "../one/VOLARC.$i"
  done) >restore.out
}
# Each tosk run prints one "Source      :" line.
tosk_runs() { grep -c '^Source      : ' "$1"; }
floor_pack() { "$SPAWN_FLOOR" "$(tosk_runs pack.out)" "$EMPTY_PROGRAM"; }
floor_restore() { "$SPAWN_FLOOR" "$(tosk_runs restore.out)" "$EMPTY_PROGRAM"; }
restore_tar() {
  rm -rf restore-t && mkdir restore-t
  (cd restore-t && cat ../tar/part.* | gzip -d | tar xf -)
}

# Wall time and CPU time (user + system, the tosk processes waited for
# included) of each run; on a machine shared with other work, the CPU time
# shows what a job costs when the wall time is stretched by waiting for a
# core.
export -f pack_one pack_threads pack_tar restore_kelvor restore_tar tosk_runs floor_pack \
  floor_restore
export KELVOR CAPACITY SPAWN_FLOOR EMPTY_PROGRAM
declare -A times cpu
timed() {  # job
  /usr/bin/time -o time.out -f '%e %U %S' bash -c "$1"
  read -r wall user system <time.out
  times[$1]+="$wall "
  cpu[$1]+="$(awk -v u="$user" -v s="$system" 'BEGIN {print u + s}') "
}
median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

for ((round = 1; round <= ROUNDS; round++)); do
  # The floors come after the runs whose tosk starts they count.
  for job in pack_one pack_threads pack_tar restore_kelvor restore_tar floor_pack floor_restore; do
    timed "$job"
  done
done

# The checks: the same volumes, and the tree back from both restores.
diff -r --no-dereference -x pack.log one threads >/dev/null ||
  { echo "FAILED: the -j 2 volumes differ from those without -j" >&2; exit 1; }
# kelvor restores names upper-cased; the bench tree's are lower case. The
# record of the last joined split file (_.part) stays beside the restored
# files, as it does for a user, and is not part of the tree.
digests() {
  (cd "$1" && find . -type f ! -name '_.part*' -exec md5sum {} + | awk '{print $1, toupper($2)}' | sort)
}
[[ $(digests tree/app) == "$(digests restore-k)" ]] ||
  { echo "FAILED: kelvor d did not restore the tree" >&2; exit 1; }
diff -r tree restore-t/tree >/dev/null || { echo "FAILED: tar x did not restore the tree" >&2; exit 1; }

row() {  # label job reference-job output-bytes volumes (-1: no rates, for a floor)
  local t ref c
  t=$(echo "${times[$2]}" | median)
  ref=$(echo "${times[$3]}" | median)
  c=$(echo "${cpu[$2]}" | median)
  awk -v name="$1" -v t="$t" -v ref="$ref" -v c="$c" -v out="$4" -v vols="$5" -v files="$FILES" -v bytes="$BYTES" 'BEGIN {
    printf "%-30s %7.2f s %6.2fx  cpu %6.2f s", name, t, t / ref, c
    if (vols >= 0) printf " %6.0f files/s %6.2f MB/s", files / t, bytes / t / 1e6
    if (vols > 0) printf "  out %5.2f MB (%4.1f%%) in %d volumes", out / 1e6, 100 * out / bytes, vols
    printf "\n" }'
}
size_of() { cat "$@" | wc -c; }
printf '%-30s %9s %7s  %10s\n' "job" "wall" "ratio" "cpu"
row "kelvor c (tosk per file)" pack_one pack_tar "$(size_of one/VOLARC.*)" "$(ls one/VOLARC.* | wc -l)"
row "kelvor c -j 2 (in-process)" pack_threads pack_tar "$(size_of threads/VOLARC.*)" \
  "$(ls threads/VOLARC.* | wc -l)"
row "tar c | gzip -6 | split" pack_tar pack_tar "$(size_of tar/part.*)" "$(ls tar/part.* | wc -l)"
row "kelvor d, volume by volume" restore_kelvor restore_tar 0 0
row "cat parts | gzip -d | tar x" restore_tar restore_tar 0 0
row "floor: $(tosk_runs pack.out) starts (kelvor c)" floor_pack pack_tar 0 -1
row "floor: $(tosk_runs restore.out) starts (kelvor d)" floor_restore restore_tar 0 -1

# Each run of one tosk process per file, less its floor: what kelvor and tosk spend on the
# files themselves, against the same tar row.
above() {  # label job floor-job reference-job starts
  local t f ref
  t=$(echo "${times[$2]}" | median)
  f=$(echo "${times[$3]}" | median)
  ref=$(echo "${times[$4]}" | median)
  awk -v name="$1" -v t="$t" -v f="$f" -v ref="$ref" -v files="$FILES" -v starts="$5" 'BEGIN {
    printf "%-30s %7.2f s %6.2fx  (starts: %.0f%% of the run, %.2f ms each; above: %.2f ms a file)\n",
      name, t - f, (t - f) / ref, 100 * f / t, 1000 * f / starts, 1000 * (t - f) / files }'
}
above "kelvor c above its floor" pack_one floor_pack pack_tar "$(tosk_runs pack.out)"
above "kelvor d above its floor" restore_kelvor floor_restore restore_tar "$(tosk_runs restore.out)"
