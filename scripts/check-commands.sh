#!/usr/bin/env bash
# Checks that the README's set-up command and test command work on a fresh
# copy of the tree in either order, and each again after the other. The
# set-up command is run as the README writes it. The test command is
# represented by `scripts/test.sh --configure-only`, which configures both of
# its build directories with its own generator and builds the two programs:
# the test command cannot run itself whole.
# Also checks that the set-up builds the programs only, without a warning.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
setup=$(grep -m1 -E '^bash scripts/install-deps.sh && cmake ' "$top/README.md" || true)
if [ -z "$setup" ] || ! grep -qx 'bash scripts/test.sh' "$top/README.md"; then
  echo "check-commands: README.md lacks the set-up or the test command" >&2
  exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The copies' builds of the programs share a compiler cache (CMake takes the
# launcher from the environment), with paths relative to each copy's top: the
# test command's own (test.sh), which already holds every object of the
# copies' build-test/; each Make build's objects are compiled once. The cache
# stays out of the copies.
if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_DIR=${CCACHE_DIR:-$top/build-test/ccache}
fi
# The set-up's build on every core (the result is the same as one at a time).
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}

# The tracked files as they stand (as a clone of them would hold them), with
# no build directory.
fresh_copy() {
  mkdir "$work/$1"
  (cd "$top" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' name; do [ -f "$name" ] && printf '%s\0' "$name"; done |
    tar --null -T - -cf -) | tar -xf - -C "$work/$1"
}

# Runs one command in a copy, printing its time; on failure, the end of its
# output.
step() {
  local copy=$1 command=$2 start
  start=$(date +%s.%N)
  if ! (cd "$work/$copy" && CCACHE_BASEDIR=$PWD bash -c "$command") >"$work/step.log" 2>&1; then
    tail -n 40 "$work/step.log"
    echo "check-commands: $copy: failed: $command" >&2
    exit 1
  fi
  printf '%-14s %6.1f s  %s\n' "$copy" "$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')" "$command"
}

fresh_copy setup-first
step setup-first "$setup"
# Compiler and CMake warnings only: the demo's own run may warn on purpose
# (a file that does not fit goes whole into an oversized volume).
build_warning='(:[0-9]+:[0-9]+: warning:|CMake Warning)'
if grep -qE "$build_warning" "$work/step.log"; then
  grep -E "$build_warning" "$work/step.log"
  echo "check-commands: the set-up build warns" >&2
  exit 1
fi
for program in tosk kelvor; do
  [ -x "$work/setup-first/build/$program" ] || { echo "check-commands: no build/$program" >&2; exit 1; }
done
if [ -e "$work/setup-first/build/tests" ]; then
  echo "check-commands: the set-up built the tests" >&2
  exit 1
fi
step setup-first 'bash scripts/test.sh --configure-only'
step setup-first "$setup"

fresh_copy test-first
step test-first 'bash scripts/test.sh --configure-only'
step test-first "$setup"
step test-first 'bash scripts/test.sh --configure-only'
echo "check-commands: both orders work"
