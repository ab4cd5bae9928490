#!/usr/bin/env bash
# The test command: builds and runs the whole test suite from a fresh Debian
# machine: a normal build with the tests (build-test/), a build under
# AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/), the static
# analysers, and the check that the README's set-up and test commands work
# in either order.
#
# The set-up command owns build/ (CMake's default generator, programs only);
# this script owns build-test/ and build-asan/ (Ninja, tests on), so neither
# reuses the other's build directory.
#
#   test.sh                   everything
#   test.sh --configure-only  configure both build directories and build the
#                             two programs in build-test/ (used by the order
#                             check, which must not run this script whole)
set -euo pipefail
cd "$(dirname "$0")/.."

configure() {
  cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTS=ON \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=ON \
    -DSANITIZE=ON
}

if [ "${1:-}" = --configure-only ]; then
  configure
  cmake --build build-test --target tosk kelvor
  exit 0
fi

bash scripts/install-deps.sh --test
configure

cmake --build build-test
ctest --test-dir build-test --output-on-failure -j2

cmake --build build-asan
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j2

bash scripts/lint.sh build-test
bash scripts/check-commands.sh
