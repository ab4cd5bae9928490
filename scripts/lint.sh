#!/usr/bin/env bash
# Static analysis and format check of the programs' and the library's own code.
# Needs a configured build with compile_commands.json (default: build-test/,
# which scripts/test.sh configures).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
sources=$(git ls-files 'compressor/*.cpp' 'packer/*.cpp' 'packer/**/*.cpp' 'lib/*.cpp')
headers=$(git ls-files 'compressor/*.h' 'packer/*.h' 'packer/**/*.h')
all_code=$(git ls-files '*.cpp' '*.h')

echo "== system interface only in the platform layers"
# Every operating-system call of kelvor goes through packer/platform/, and
# tosk's through its file layer: no other program file includes a system
# header or uses the system's stat structure, mode tests or open flags.
tosk_file_layer='compressor/files.cpp compressor/stream.cpp compressor/dosname.cpp compressor/console.cpp'
outside=$(for f in $(git ls-files 'compressor/*.cpp' 'compressor/*.h' 'packer/*.cpp' 'packer/*.h' \
  'packer/**/*.cpp' 'packer/**/*.h'); do
  case " $tosk_file_layer " in *" $f "*) continue ;; esac
  case $f in packer/platform/*) continue ;; esac
  echo "$f"
done)
if grep -nE '#include <(sys/[a-z_]+|fcntl|unistd|dirent|signal|spawn|termios|poll|fnmatch|locale|langinfo|pthread)\.h>|struct stat\b|\bS_IS[A-Z]+\(|\bO_[A-Z]+\b|\bAT_[A-Z_]+\b' $outside; then
  echo "lint: system interface used outside the platform layers (above)" >&2
  exit 1
fi

echo "== layering: process-wide state and POSIX names"
# scripts/check-layers.py tells what it checks. The findings that are still
# waiting for their move are listed in scripts/layer-findings.txt: any other
# fails the lint, and so does a listed one that is gone (the list only
# shrinks).
python3 scripts/check-layers.py --enforce --known scripts/layer-findings.txt .

echo "== clang-format"
clang-format --dry-run --Werror $all_code

jobs=$(nproc)

echo "== cppcheck"
cppcheck -j "$jobs" --quiet --error-exitcode=1 --std=c++20 --language=c++ \
  --enable=warning,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem -I compressor -I packer -I packer/platform -I lib/include $sources

echo "== clang-tidy"
# One file per run, as many at once as there are cores, the largest first so
# that no long run starts last; each run's output kept apart and printed in
# the order of the files.
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
status=0
stat -c '%s %n' $sources | sort -rn | cut -d' ' -f2- | xargs -P "$jobs" -I{} sh -c \
  'clang-tidy --quiet -p "$1" "$2" >"$3/$(printf %s "$2" | tr / %).log" 2>&1' \
  tidy "$build" {} "$logs" || status=$?
for source in $sources; do
  grep -v 'warnings generated' "$logs/$(printf %s "$source" | tr / %).log" || true
done
[ "$status" -eq 0 ]
echo "lint: clean"
