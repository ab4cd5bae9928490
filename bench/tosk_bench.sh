#!/usr/bin/env bash
# Times tosk as whole processes against gzip, lz4 and zstd on a corpus made
# from files of a standard Debian machine, and prints medians, ratios and
# peak memory, then one summary row per file with the ratios against their
# targets (tosk e / gzip -6, tosk d / lz4 -d, peak memory against gzip's).
#
#   bash bench/tosk_bench.sh            # builds build/tosk if it is missing
#   RUNS=11 BUILD_DIR=build-x bash bench/tosk_bench.sh   (BUILD_DIR relative or absolute)
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/bench
runs=${RUNS:-5}
build=${BUILD_DIR:-build}
# BUILD_DIR is taken from the repository's top, unless it is absolute.
case $build in
  /*) tosk="$build/tosk" ;;
  *) tosk="$PWD/$build/tosk" ;;
esac
if [ ! -x "$tosk" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target tosk >/dev/null
fi
for tool in gzip lz4 zstd openssl truncate /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (bash scripts/install-deps.sh)"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# The corpus (bench/make_corpus.sh).
bash "$here/make_corpus.sh"
corpus=(elf headers.tar text20m random10m)

# Each tool reads $in and writes out; the compressed inputs of the expanding
# runs are made first.
declare -A command=(
  ["tosk e"]='"$tosk" e "$in" out >/dev/null'
  ["tosk d"]='"$tosk" d "$in.tosk" out >/dev/null'
  ["gzip -6"]='gzip -6 -c "$in" >out'
  ["gzip -d"]='gzip -d -c "$in.gz" >out'
  ["lz4"]='lz4 -q -f "$in" out'
  ["lz4 -d"]='lz4 -d -q -f "$in.lz4" out'
  ["zstd -3"]='zstd -3 -q -f "$in" -o out'
)
tools=("tosk e" "tosk d" "gzip -6" "gzip -d" "lz4" "lz4 -d" "zstd -3")

summary=()
median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
now_us() { local t=${EPOCHREALTIME/./}; echo "$t"; }

printf 'runs: %s each, medians of whole-process wall time\n\n' "$runs"
printf '%-13s %10s  %-8s %10s %9s %10s\n' file bytes tool "ms" "peak KB" "out bytes"
for in in "${corpus[@]}"; do
  "$tosk" e "$in" "$in.tosk" >/dev/null
  gzip -6 -c "$in" >"$in.gz"
  lz4 -q -f "$in" "$in.lz4"
  "$tosk" d "$in.tosk" check >/dev/null
  cmp -s "$in" check || { echo "tosk round trip failed on $in"; exit 1; }
  declare -A times=() peak=() size=()
  # Runs are interleaved so that a busy moment hurts every tool alike.
  for ((k = 0; k < runs; k++)); do
    for tool in "${tools[@]}"; do
      start=$(now_us)
      eval "${command[$tool]}"
      end=$(now_us)
      times[$tool]+="$(((end - start)))"$'\n'
    done
  done
  for tool in "${tools[@]}"; do
    # Peak resident memory of the tool's own process, median of 3 runs.
    for ((k = 0; k < 3; k++)); do
      eval "/usr/bin/time -f %M -a -o mem ${command[$tool]}"
    done
    peak[$tool]=$(median <mem)
    rm -f mem
    size[$tool]=$(stat -c %s out)
    med=$(printf '%s' "${times[$tool]}" | median)
    times[$tool]=$med
    printf '%-13s %10s  %-8s %10.1f %9s %10s\n' "$in" "$(stat -c %s "$in")" "$tool" \
      "$(echo "$med" | awk '{print $1 / 1000}')" "${peak[$tool]}" "${size[$tool]}"
  done
  ratio() { awk -v a="${times[$1]}" -v b="${times[$2]}" 'BEGIN {printf "%.2f", a / b}'; }
  printf '  ratios: tosk e / gzip -6 = %s   tosk d / lz4 -d = %s   tosk d / gzip -d = %s\n' \
    "$(ratio "tosk e" "gzip -6")" "$(ratio "tosk d" "lz4 -d")" "$(ratio "tosk d" "gzip -d")"
  printf '  peak KB: tosk e %s, tosk d %s, gzip -6 %s, gzip -d %s\n\n' \
    "${peak[tosk e]}" "${peak[tosk d]}" "${peak[gzip -6]}" "${peak[gzip -d]}"
  summary+=("$(printf '%-13s %14s %14s %12s %12s' "$in" "$(ratio "tosk e" "gzip -6")" \
    "$(ratio "tosk d" "lz4 -d")" "${peak[tosk e]}/${peak[gzip -6]}" \
    "${peak[tosk d]}/${peak[gzip -d]}")")
  unset times peak size
done

# Targets: tosk e / gzip -6 at most 0.7 on the ELF, 1.5 on the header tar,
# 1.2 on the text; tosk d / lz4 -d at most 1.0 except on random bytes; peak
# memory under gzip's.
printf 'summary (ratios of medians)\n'
printf '%-13s %14s %14s %12s %12s\n' file "e / gzip -6" "d / lz4 -d" "peak e/gz" "peak d/gz -d"
printf '%s\n' "${summary[@]}"
