#!/usr/bin/env bash
# Fewer bytes in the same format, measured side by side with the default
# encoder: tosk e --best against tosk e on the codec bench's corpus (bytes,
# median encode time, peak memory), then kelvor c --disk 1440 on a real tree
# with the default, --store-incompressible, --best and both (bytes, disks,
# median time). Every --best stream is expanded again and compared.
#
#   bash bench/smaller_bench.sh [build-dir]     (default build)
#   RUNS=5 TREE=/usr/share/doc TREE_MB=20 bash bench/smaller_bench.sh
#
# Targets: --best at least 3% smaller than the default on the ELF and the
# text, at most 1.5 times its time, peak memory at most 16 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/bench
BUILD=$(realpath "${1:-build}")
runs=${RUNS:-3}
tree=${TREE:-/usr/share/doc}
tree_mb=${TREE_MB:-20}
tosk=$BUILD/tosk
kelvor=$BUILD/kelvor
for program in "$tosk" "$kelvor"; do
  [[ -x $program ]] || { echo "missing $program" >&2; exit 1; }
done
for tool in openssl truncate /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }
# Median wall time in ms of runs of the command, the runs of a pair
# interleaved by the caller.
ms() { printf '%s' "$1" | median | awk '{printf "%.0f", $1 / 1000}'; }

# The corpus of bench/tosk_bench.sh (bench/make_corpus.sh).
bash "$here/make_corpus.sh"

printf 'tosk e --best against tosk e, %s runs each, medians of whole-process wall time\n\n' "$runs"
printf '%-12s %10s %10s %10s %7s %8s %8s %6s %8s %8s\n' file bytes default --best smaller \
  "ms def" "ms best" ratio "KB def" "KB best"
for in in ${CORPUS:-elf headers.tar text20m random10m}; do
  t_default="" t_best=""
  for ((k = 0; k < runs; k++)); do
    start=$(now_us); "$tosk" e "$in" out.default >/dev/null; end=$(now_us)
    t_default+="$((end - start))"$'\n'
    start=$(now_us); "$tosk" e --best "$in" out.best >/dev/null; end=$(now_us)
    t_best+="$((end - start))"$'\n'
  done
  "$tosk" d out.best check >/dev/null
  cmp -s "$in" check || { echo "--best round trip failed on $in"; exit 1; }
  kb_default=$(/usr/bin/time -f %M "$tosk" e "$in" out.default 2>&1 >/dev/null | tail -1)
  kb_best=$(/usr/bin/time -f %M "$tosk" e --best "$in" out.best 2>&1 >/dev/null | tail -1)
  a=$(stat -c %s out.default)
  b=$(stat -c %s out.best)
  md=$(ms "$t_default")
  mb=$(ms "$t_best")
  printf '%-12s %10s %10s %10s %6.2f%% %8s %8s %6.2f %8s %8s\n' "$in" "$(stat -c %s "$in")" "$a" \
    "$b" "$(awk -v a="$a" -v b="$b" 'BEGIN {print 100 * (a - b) / a}')" "$md" "$mb" \
    "$(awk -v a="$md" -v b="$mb" 'BEGIN {print b / a}')" "$kb_default" "$kb_best"
done
rm -f out.default out.best check

# The tree: regular files of $tree in name order up to $tree_mb MB, copied
# flat under numbered names (the script format stores a short form of
# each path, and a real tree's short forms collide).
mkdir -p set/files
n=0
total=0
while IFS= read -r -d '' file; do
  size=$(stat -c %s "$file")
  ((total + size <= tree_mb << 20)) || break
  base=$(basename "$file" | tr -c 'A-Za-z0-9._\n-' '_' | cut -c1-40)
  n=$((n + 1))
  cp "$file" "set/files/$(printf '%05d' "$n")_$base"
  total=$((total + size))
done < <(find "$tree" -type f -size +0 -print0 2>/dev/null | LC_ALL=C sort -z)
(cd set && find files -type f | LC_ALL=C sort >LIST.TXT)
printf '\nkelvor c --disk 1440 on %s (%s files, %s bytes), %s runs each\n\n' "$tree" "$n" \
  "$total" "$runs"
printf '%-34s %11s %6s %8s %6s\n' options bytes disks ms ratio
base_ms=""
for options in "" "--store-incompressible" "--best" "--best --store-incompressible"; do
  t=""
  for ((k = 0; k < runs; k++)); do
    rm -f set/SET.*
    start=$(now_us)
    # shellcheck disable=SC2086
    (cd set && "$kelvor" c LIST SET --disk 1440 $options >/dev/null 2>&1)
    end=$(now_us)
    t+="$((end - start))"$'\n'
  done
  bytes=$(cat set/SET.* | wc -c)
  disks=$(find set -name 'SET.*' | wc -l)
  m=$(ms "$t")
  [[ -n $base_ms ]] || base_ms=$m
  printf '%-34s %11s %6s %8s %6.2f\n' "${options:-default}" "$bytes" "$disks" "$m" \
    "$(awk -v a="$base_ms" -v b="$m" 'BEGIN {print b / a}')"
done
