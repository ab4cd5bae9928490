#!/usr/bin/env bash
# Builds the libFuzzer targets with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a while (default 600 s),
# two at a time. Usage: bash scripts/fuzz.sh [seconds] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(tosk_decode_fuzz tosk_roundtrip_fuzz kelvor_volume_fuzz kelvor_api_fuzz)

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_FUZZ=ON -DSANITIZE=ON -DBUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target "${targets[@]}"

run() {
  local target=$1 seeds=fuzz/seeds/${1%_fuzz}
  mkdir -p "fuzz/corpus-$target"
  build-fuzz/"$target" -max_total_time="$seconds" -max_len=20000 -print_final_stats=1 \
    -artifact_prefix="fuzz/corpus-$target/" "fuzz/corpus-$target" "$seeds" \
    >"build-fuzz/$target.log" 2>&1
  echo "$target: $(grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec' \
    "build-fuzz/$target.log" | awk '{print $1, $2}' | tr '\n' ' ')"
}

status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pids=()
  for target in "${targets[@]:i:2}"; do
    run "$target" & pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
done
[ "$status" -eq 0 ] && echo "fuzz: no finding" || echo "fuzz: a target found a fault; see build-fuzz/*.log"
exit "$status"
