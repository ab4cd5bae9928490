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
# fixed-seed generator). Needs python3, GNU time and about 3x the tree's size
# of free space under $TMPDIR (or /tmp). Exits nonzero on any difference.
set -euo pipefail

BUILD=${1:-build}
FILES=${2:-10000}
MEGABYTES=${3:-500}
shift $(($# < 3 ? $# : 3))
CAPACITIES=("$@")
((${#CAPACITIES[@]})) || CAPACITIES=(1400000 100000000 0)

KELVOR=$(realpath "$BUILD/kelvor")
[[ -x $KELVOR && -x $(dirname "$KELVOR")/tosk ]] || { echo "build $BUILD/kelvor and $BUILD/tosk first" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to generate the tree" >&2; exit 1; }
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

# The tree lives in tree/app so that the script's items, tree/app/REST,
# store the name REST (everything up to the second separator is dropped).
# Names are upper case because unpacking upper-cases them, so the restored
# tree compares with diff -r as it is. Every seventh file is stored ("!").
cat >gen.py <<'EOF'
import os, random, sys
files, total = int(sys.argv[1]), int(sys.argv[2]) * 1000 * 1000
rng = random.Random(20240606)
words = ("the volume file disk of and data packing a set to restore install "
         "program setup directory entry split work copy name length").split()
def make_text(n):
    out, size = [], 0
    while size < n:
        w = rng.choice(words) + ("\n" if rng.random() < 0.12 else " ")
        out.append(w); size += len(w)
    return "".join(out).encode()[:n]
def make_records(n):
    out = bytearray()
    while len(out) < n:
        v = rng.getrandbits(32)
        out += bytes((0 if v % 3 == 0 else (v >> (k % 4 * 8)) & 0x3F) for k in range(4 + v % 12))
    return bytes(out[:n])
def make_runs(n):
    out = bytearray()
    while len(out) < n:
        out += bytes([rng.randrange(256)]) * rng.randrange(1, 300)
    return bytes(out[:n])
# Pools of each kind; a file is a slice of a pool at a random offset with a
# few random bytes sprinkled in, so that files differ yet keep their kind.
POOL = 4 << 20
pools = {"TXT": make_text(POOL), "DAT": make_records(POOL), "RUN": make_runs(POOL)}
def content(kind, n):
    if n == 0:
        return b""
    if kind == "RND":
        return rng.randbytes(n)
    if kind == "ZER":
        return bytes(n)
    pool = pools[kind]
    parts, left = [], n
    while left > 0:
        take = min(left, rng.randrange(1, POOL // 2))
        at = rng.randrange(0, POOL - take + 1)
        parts.append(pool[at:at + take]); left -= take
    data = bytearray(b"".join(parts))
    for _ in range(1 + n // 50000):
        data[rng.randrange(n)] = rng.randrange(256)
    return bytes(data)
kinds = ["TXT", "DAT", "RND", "RUN", "ZER"]
weights = [40, 30, 10, 15, 5]
# Sizes: about 3% empty, most log-uniform 1 B .. 200 KB, about 0.5% of 1..4 MB,
# and six large files that make up the rest of the total.
sizes = []
large = 6
medium = max(1, files // 200)
for i in range(files - large):
    r = rng.random()
    if r < 0.03:
        sizes.append(0)
    elif i % (files // medium) == 1:
        sizes.append(rng.randrange(1 << 20, 4 << 20))
    else:
        sizes.append(int(200000 ** rng.random()))
rest = max(0, total - sum(sizes))
sizes += [rest // large + (1 if i < rest % large else 0) for i in range(large)]
items = []
for i, size in enumerate(sizes):
    kind = rng.choices(kinds, weights)[0] if i < files - large else kinds[i % 4]
    depth = rng.randrange(0, 4)
    parts = ["D%02d" % rng.randrange(30)] + ["S%d" % rng.randrange(4) for _ in range(depth)]
    if i >= files - large:
        parts = ["BIG"]
    directory = "/".join(parts)
    name = "F%05d.%s" % (i, kind)
    os.makedirs(os.path.join("tree/app", directory), exist_ok=True)
    with open(os.path.join("tree/app", directory, name), "wb") as f:
        f.write(content(kind, size))
    items.append("tree/app/%s/%s%s" % (directory, name, "!" if i % 7 == 3 else ""))
with open("LIST.TXT", "w") as f:
    f.write("\r\n".join(items) + "\r\n")
EOF
phase "generate" gen.log python3 gen.py "$FILES" "$MEGABYTES"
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
  volumes=$(find vols -type f | wc -l)
  packed=$(find vols -type f -printf '%s\n' | awk '{s += $1} END {print s}')
  echo "  $volumes volumes, $packed bytes ($(awk -v p="$packed" -v b="$BYTES" 'BEGIN {printf "%.1f", 100 * p / b}')% of the tree)"
  phase "restore /m$capacity ($volumes runs)" restore.log bash restore.sh "$KELVOR" "$volumes" vols/V
  [[ ! -e restore/_ ]] || { echo "FAILED: the work file _ was left after the last volume" >&2; exit 1; }
  phase "compare /m$capacity (diff -r)" diff.log diff -r tree/app restore
done
echo "all sets restored byte for byte"
