#!/usr/bin/env bash
# The test command: builds and runs the whole test suite from a fresh Debian
# machine: a normal build with the tests (build-test/), a build under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), the
# library's thread test under ThreadSanitizer (build-tsan/), the static
# analysers, and the check that the README's set-up and test commands work
# in either order. Each stage prints its time (wall clock and the CPU time of
# everything it ran), and a table of them ends the run.
#
# The set-up command owns build/ (CMake's default generator, programs only);
# this script owns build-test/ and build-asan/ (Ninja, tests on), so neither
# reuses the other's build directory. Each thing is built once: the
# benchmarks' helpers and the install checks in build-test/ only, the fuzz
# seed drivers in build-asan/ only.
#
#   test.sh                   everything
#   test.sh --configure-only  configure both build directories and build the
#                             two programs in build-test/ (used by the order
#                             check, which must not run this script whole)
set -euo pipefail
cd "$(dirname "$0")/.."

configure() {
  # build-test/ compiles through a compiler cache (build-test/ccache unless
  # CCACHE_DIR names another) with paths relative to the tree's top: the order
  # check, which passes the same CCACHE_DIR, then finds every object of its
  # builds of the programs there, in its copies of the tree at other paths.
  local launcher=
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$PWD CCACHE_DIR=${CCACHE_DIR:-$PWD/build-test/ccache}
    launcher=ccache
  fi
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_CXX_COMPILER_LAUNCHER=$launcher
  # -O1 without debug information: the sanitizers find the same faults, and
  # the build takes about half the time of -O2 -g.
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE='-O1 -DNDEBUG' -DBUILD_TESTS=ON -DSANITIZE=ON
}

if [ "${1:-}" = --configure-only ]; then
  configure
  cmake --build build-test --target tosk kelvor
  exit 0
fi

# Every registered test has a timeout, so that a hang fails that test alone.
check_timeouts() {
  ctest --test-dir "$1" --show-only=json-v1 | python3 -c '
import json, sys
tests = json.load(sys.stdin)["tests"]
bare = [t["name"] for t in tests
        if not any(p["name"] == "TIMEOUT" for p in t.get("properties", []))]
for name in bare:
    print("test.sh: no TIMEOUT on " + name, file=sys.stderr)
sys.exit(1 if bare or not tests else 0)'
}

run_tests() {
  check_timeouts "$1"
  ctest --test-dir "$1" --output-on-failure -j2
}

times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
# Runs a stage, then prints and records its wall and CPU (user + sys) time.
stage() {
  local name=$1
  shift
  echo "== stage: $name"
  local TIMEFORMAT="$name %R %U %S"
  { time "$@" 2>&4; } 4>&2 2>>"$times_file"
  tail -n 1 "$times_file" | awk '{ printf "== %s: %.0f s wall, %.0f s CPU\n", $1, $2, $3 + $4 }'
}

stage deps bash scripts/install-deps.sh --test
stage configure configure
stage build-test cmake --build build-test
stage tests run_tests build-test
stage build-asan cmake --build build-asan
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS=suppressions=$PWD/tests/lsan-suppressions.txt
stage tests-asan run_tests build-asan
# The library's two sets on two threads under ThreadSanitizer: only the
# library and that test are built (build-tsan/).
tsan() {
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE='-O1 -DNDEBUG' -DBUILD_TESTS=ON -DTHREAD_SANITIZE=ON >/dev/null
  cmake --build build-tsan --target library_threads_test
  TSAN_OPTIONS=halt_on_error=1 timeout 300 build-tsan/library_threads_test
}
stage tests-tsan tsan
stage lint bash scripts/lint.sh build-test
stage order-check bash scripts/check-commands.sh

awk 'BEGIN { print "stage          wall s   CPU s" }
     { printf "%-12s %8.0f %7.0f\n", $1, $2, $3 + $4; wall += $2; cpu += $3 + $4 }
     END { printf "%-12s %8.0f %7.0f\n", "total", wall, cpu }' "$times_file"
