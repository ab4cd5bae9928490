#!/usr/bin/env bash
# The library as another project uses it: `cmake --install` into a staging
# prefix, then a set made by the installed kelvor program read through the
# library, from C (a program compiled with only what pkg-config gives) and
# from Python (the module, under pytest), every byte compared with the
# files packed.
#
# Usage: installed_test.sh CASE BUILD_DIR SOURCE_DIR
#   c        the C program: list, read, extract, test
#   python   the Python module's tests (tests/python) on the staged library
#   symbols  the shared library exports only the API's symbols
set -euo pipefail
export LC_ALL=C
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$work/install.log")"
pc=$(find "$stage" -name kelvor.pc -path '*/pkgconfig/*')
[ -n "$pc" ] || fail "kelvor.pc not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir kelvor)
[ -f "$libdir/libkelvor.so.1" ] || fail "pkg-config's libdir $libdir holds no libkelvor.so.1"

# A tree of a text file, an incompressible file stored with "!", a file
# split across volumes and an empty one, packed by the installed program
# into several volumes with a manifest and a listing.
make_set() {
  mkdir -p "$work/src/app/docs" "$work/src/app/bin" "$work/src/app/data" "$work/vols"
  head -c 120000 /dev/urandom >"$work/src/app/bin/PROG.BIN"
  seq 1 30000 >"$work/src/app/data/numbers.txt"
  printf 'read me\n' >"$work/src/app/docs/README"
  : >"$work/src/app/data/EMPTY"
  # Times and bits a restore gives back only from the set's listing.
  chmod 0755 "$work/src/app/bin/PROG.BIN"
  touch -d '2001-02-03 04:05:06' "$work/src/app/bin/PROG.BIN" "$work/src/app/docs/README"
  printf './app/docs/README\n./app/bin/PROG.BIN!\n./app/data/numbers.txt\n./app/data/EMPTY\n' \
    >"$work/src/list.txt"
  (cd "$work/src" && "$stage/bin/kelvor" c list ../vols/set /m60000 --manifest /e) \
    >"$work/pack.log" 2>&1 || fail "kelvor c: $(cat "$work/pack.log")"
  [ -f "$work/vols/set.2" ] || fail "expected a set of several volumes"
}

# The restored tree below $1 holds exactly the files packed.
same_files() {
  local dir=$1
  cmp "$work/src/app/docs/README" "$dir/DOCS/README" || fail "$dir: README differs"
  cmp "$work/src/app/bin/PROG.BIN" "$dir/BIN/PROG.BIN" || fail "$dir: PROG.BIN differs"
  cmp "$work/src/app/data/numbers.txt" "$dir/DATA/NUMBERS.TXT" || fail "$dir: NUMBERS.TXT differs"
  cmp "$work/src/app/data/EMPTY" "$dir/DATA/EMPTY" || fail "$dir: EMPTY differs"
  local count
  count=$(find "$dir" -type f | wc -l)
  [ "$count" -eq 4 ] || fail "$dir holds $count files, not 4: $(find "$dir" -type f)"
}

case_c() {
  make_set
  local flags
  flags=$(pkg-config --cflags --libs kelvor)
  cc -std=c99 -Wall -Wextra -Werror -o "$work/list_extract" "$source/tests/lib/list_extract.c" \
    $flags 2>"$work/cc.log" || fail "cc with [$flags]: $(cat "$work/cc.log")"
  LD_LIBRARY_PATH=$libdir "$work/list_extract" "$work/vols/set.0" "$work/read" "$work/extracted" \
    >"$work/listing" || fail "list_extract failed"
  local want
  want=$(printf '%s\n' 'DOCS/README 8 c 0 0' "BIN/PROG.BIN 120000 s 0 2" \
    "DATA/NUMBERS.TXT $(stat -c %s "$work/src/app/data/numbers.txt") c 2 2" 'DATA/EMPTY 0 c 2 2')
  # The volumes a file spans depend on the sizes; the names, sizes and kinds do not.
  diff <(cut -d' ' -f1-3 <<<"$want") <(cut -d' ' -f1-3 "$work/listing") ||
    fail "listing differs"
  same_files "$work/read"
  same_files "$work/extracted"
}

case_python() {
  make_set
  KELVOR_LIBRARY=$libdir/libkelvor.so.1 KELVOR_TEST_SET=$work/vols/set.0 \
    KELVOR_TEST_SOURCE=$work/src/app KELVOR_PROGRAM=$stage/bin/kelvor \
    PYTHONPATH=$(find "$stage" -type d -name kelvor -path '*/python3*' -printf '%h\n' | head -n 1) \
    PYTHONDONTWRITEBYTECODE=1 \
    /usr/bin/python3 -m pytest -q -p no:cacheprovider "$source/tests/python" ||
    fail "pytest"
}

case_symbols() {
  local symbols unexpected
  symbols=$(nm -D --defined-only "$libdir/libkelvor.so.1" | awk '{print $3}')
  [ -n "$symbols" ] || fail "no symbol exported"
  grep -qx kelvor_set_open <<<"$symbols" || fail "kelvor_set_open not exported"
  grep -qx tosk_decode <<<"$symbols" || fail "tosk_decode not exported"
  unexpected=$(grep -vE '^(kelvor|tosk)_' <<<"$symbols" || true)
  [ -z "$unexpected" ] || fail "exported beside the API:"$'\n'"$unexpected"
  # Every function the header declares is exported.
  local declared
  declared=$(grep -oE '^KELVOR_API [^(]*\b(kelvor|tosk)_[a-z_]+\(' "$source/lib/include/kelvor.h" |
    grep -oE '(kelvor|tosk)_[a-z_]+\($' | tr -d '(' | sort)
  diff <(echo "$declared") <(sort <<<"$symbols") || fail "header and exports differ"
  objdump -p "$libdir/libkelvor.so.1" | grep -q 'SONAME *libkelvor.so.1' || fail "soname"
}

"case_$case_name"
echo "ok: $case_name"
