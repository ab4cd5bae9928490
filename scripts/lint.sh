#!/usr/bin/env bash
# Static analysis and format check of the programs' own code.
# Needs a configured build with compile_commands.json (default: build-test/,
# which scripts/test.sh configures).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
sources=$(git ls-files 'compressor/*.cpp' 'packer/*.cpp' 'packer/**/*.cpp')
headers=$(git ls-files 'compressor/*.h' 'packer/*.h' 'packer/**/*.h')
all_code=$(git ls-files '*.cpp' '*.h')

echo "== clang-format"
clang-format --dry-run --Werror $all_code

echo "== cppcheck"
cppcheck --quiet --error-exitcode=1 --std=c++20 --language=c++ \
  --enable=warning,performance,portability --inline-suppr \
  --suppress=missingIncludeSystem -I compressor -I packer -I packer/platform $sources

echo "== clang-tidy"
status=0
clang-tidy --quiet -p "$build" $sources >tidy.log 2>&1 || status=$?
grep -v 'warnings generated' tidy.log || true
rm -f tidy.log
[ "$status" -eq 0 ]
echo "lint: clean"
