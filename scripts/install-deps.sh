#!/usr/bin/env bash
# Installs the Debian packages that are missing, with apt-get.
#   install-deps.sh         what building and running the two programs needs
#   install-deps.sh --test  also what the test command needs: tests, the
#                           sanitizer build, the linters, the benchmarks'
#                           tools, and the install and package checks
set -euo pipefail
packages=(cmake make g++ libssl-dev libdsk4-dev libarchive-dev mtools dosfstools)
if [ "${1:-}" = --test ]; then
  packages+=(ninja-build googletest libgtest-dev libbenchmark-dev clang libclang-rt-14-dev
             clang-tidy cppcheck clang-format gzip lz4 zstd time python3 util-linux git
             mandoc man-db lintian dpkg-dev fakeroot file mtree-netbsd ccache
             libdsk-utils libarchive-tools python3-pytest pkg-config)
elif [ $# -gt 0 ]; then
  echo "usage: bash scripts/install-deps.sh [--test]" >&2
  exit 1
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q "${missing[@]}"
fi
