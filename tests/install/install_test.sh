#!/usr/bin/env bash
# The programs as a user installs them: `cmake --install` into a temporary
# prefix, the manual pages, the bash completion and the Debian package.
#
# Usage: install_test.sh CASE BUILD_DIR VERSION
#   prefix      install, then pack and restore with the installed programs
#               from another directory, with no tosk on PATH
#   manpages    mandoc lint, rendering by man, every option of --help covered
#   completion  the installed completion offers what each code takes
#   package     cpack -G DEB, its fields and files, lintian, and the programs
#               run from the package unpacked with dpkg-deb -x
#   version     both programs print the project version
set -euo pipefail
export LC_ALL=C
case_name=$1
build=$(cd "$2" && pwd)
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a command, failing with its output when its status is not 0.
must() {
  local out
  out=$("$@" 2>&1) || fail "$* (status $?):"$'\n'"$out"
}

install_prefix() {
  must cmake --install "$build" --prefix "$1"
}

# Packs a small tree with the kelvor in bin directory $1 from a directory
# that is not the programs', restores it volume by volume with d (which
# starts tosk per compressed file), and compares every file. PATH holds no
# tosk, so kelvor must start the one beside it.
round_trip() {
  local bin=$1 root=$work/trip
  rm -rf "$root"
  mkdir -p "$root/src/app/docs" "$root/src/app/bin" "$root/src/app/data" "$root/vols" \
    "$root/restored" "$root/empty-path"
  head -c 300000 /dev/urandom >"$root/src/app/bin/PROG.BIN"
  seq 1 40000 >"$root/src/app/data/numbers.txt"
  printf 'read me\n' >"$root/src/app/docs/README"
  printf './app/docs/README\n./app/bin/PROG.BIN!\n./app/data/numbers.txt\n' >"$root/src/list.txt"

  local run=(env -i "PATH=$root/empty-path" LC_ALL=C)
  (cd "$root/src" && must "${run[@]}" "$bin/kelvor" c list ../vols/set /m40000 /e)
  local count
  count=$(find "$root/vols" -name 'set.*' | wc -l)
  [ "$count" -gt 2 ] || fail "expected a set split over several volumes, found $count volume(s)"
  local i
  for ((i = 0; i < count; i++)); do
    [ -f "$root/vols/set.$i" ] || fail "volume set.$i missing"
    (cd "$root/restored" && must "${run[@]}" "$bin/kelvor" d "../vols/set.$i" /e)
  done
  cmp "$root/src/app/docs/README" "$root/restored/DOCS/README" || fail "README differs"
  cmp "$root/src/app/bin/PROG.BIN" "$root/restored/BIN/PROG.BIN" || fail "PROG.BIN differs"
  cmp "$root/src/app/data/numbers.txt" "$root/restored/DATA/NUMBERS.TXT" ||
    fail "NUMBERS.TXT differs"
}

# The options a program's usage lists: words that begin with - or / after a
# blank, a bracket or a bar.
usage_options() {
  "$@" 2>&1 | grep -oE '(^|[][[:space:]|(])(--?[A-Za-z][-A-Za-z=]*|/[A-Za-z])' |
    sed -E 's/^[][[:space:]|(]//' | sort -u || true
}

# The manual page rendered as plain text on one long line per paragraph, so
# that no option is broken across lines.
page_text() {
  mandoc -T ascii -O width=1000 "$1" | col -b
}

case_prefix() {
  local prefix=$work/prefix
  install_prefix "$prefix"
  local file
  for file in bin/tosk bin/kelvor share/man/man1/tosk.1 share/man/man1/kelvor.1 \
    share/doc/kelvor/README.md share/doc/kelvor/copyright \
    share/bash-completion/completions/kelvor; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
  done
  [ -x "$prefix/bin/tosk" ] && [ -x "$prefix/bin/kelvor" ] || fail "programs not executable"
  round_trip "$prefix/bin"
  # The installed pages are the ones man finds for the prefix.
  MANPATH=$prefix/share/man man -w kelvor | grep -qx "$prefix/share/man/man1/kelvor.1" ||
    fail "man does not find the installed kelvor page"
}

case_manpages() {
  local page program
  for program in tosk kelvor; do
    page=$(cd "$(dirname "$0")/../../man" && pwd)/$program.1
    local lint
    lint=$(mandoc -T lint "$page" 2>&1) || true
    [ -z "$lint" ] || fail "mandoc -T lint $program.1:"$'\n'"$lint"
    local rendered errors
    rendered=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l $program.1 failed"
    errors=$(cat "$work/man.err")
    [ -z "$errors" ] || fail "man -l $program.1 warns:"$'\n'"$errors"
    local section
    for section in NAME SYNOPSIS DESCRIPTION OPTIONS 'EXIT STATUS' EXAMPLES 'SEE ALSO'; do
      grep -qx "$section" <<<"$rendered" || fail "$program.1 has no section $section"
    done
    local text option
    text=$(page_text "$page")
    for option in $(usage_options "$build/$program" --help); do
      grep -qF -- "$option" <<<"$text" || fail "$program.1 does not cover $option (from --help)"
    done
  done
  grep -qx FILES <<<"$(page_text "$page")" || fail "kelvor.1 has no section FILES"
}

case_completion() {
  local prefix=$work/prefix
  install_prefix "$prefix"
  local dir=$work/files
  mkdir -p "$dir/sub"
  touch "$dir/list.TXT" "$dir/other.txt" "$dir/notes.c" "$dir/SET.0" "$dir/SET.1" \
    "$dir/SET.12" "$dir/DISKS.0.img" "$dir/dump.IMA" "$dir/SET.sha256"
  cd "$dir"
  # shellcheck source=/dev/null
  source "$prefix/share/bash-completion/completions/kelvor"
  complete -p kelvor | grep -q -- '-F _kelvor' || fail "no completion registered for kelvor"

  offered() {
    COMP_WORDS=(kelvor "$@")
    COMP_CWORD=$#
    COMPREPLY=()
    _kelvor
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
  }
  expect() {
    local want=$1 got
    shift
    got=$(offered "$@")
    [ "$got" = "$want" ] || fail "kelvor $* <TAB>: offered [$got], want [$want]"
  }
  expect '--help --version c d l scan t x' ''
  expect 'list.TXT other.txt sub' c ''
  expect '' c list ''
  expect '' c -j 2 list ''
  expect 'DISKS.0.img SET.0 SET.1 SET.12 dump.IMA sub' x ''
  expect 'SET.0 SET.1 SET.12' t S
  expect 'sub' x SET.0 -C ''
  expect '1440' c list --disk 14
  expect '/e /m' c list /
  expect 'sub' c --from ''
  expect '' c --from sub ''
  expect '' c --from sub --exclude ''
  expect 'list.TXT' c --from sub --write-script l
  expect '--json --lang=en --lang=fr --lower --salvage' l SET.0 --

  # Every option kelvor's usage lists is offered after one of the codes.
  local all option
  all=$(for code in c d x t l; do
    offered "$code" -
    echo
    offered "$code" /
    echo
  done | tr ' ' '\n')
  for option in $(usage_options "$prefix/bin/kelvor" --help); do
    case $option in --help | --version) continue ;; esac
    grep -qxF -- "$option" <<<"$all" || fail "the completion never offers $option (from --help)"
  done
}

case_package() {
  local out=$work/deb
  must cpack -G DEB -B "$out" --config "$build/CPackConfig.cmake"
  # One package per part, as Debian splits a library.
  local package deb
  for package in kelvor libkelvor1 libkelvor-dev python3-kelvor; do
    deb=$(ls "$out/${package}_"*.deb 2>/dev/null) || fail "no package $package"
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$package: package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
      fail "$package: version $(dpkg-deb -f "$deb" Version), project $version"
    [ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "$package: no maintainer"
    [ -n "$(dpkg-deb -f "$deb" Description)" ] || fail "$package: no description"
    dpkg-deb -c "$deb" | awk '{print $6}' | grep -qxF "./usr/share/doc/$package/copyright" ||
      fail "$package: no copyright"
    local report
    report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian $package:"$'\n'"$report"
    if grep -E '^E: ' <<<"$report"; then fail "lintian reports errors on $package"; fi
  done
  local kelvor_deb=$out/kelvor_${version}_amd64.deb lib_deb dev_deb python_deb
  lib_deb=$(ls "$out"/libkelvor1_*.deb)
  dev_deb=$(ls "$out"/libkelvor-dev_*.deb)
  python_deb=$(ls "$out"/python3-kelvor_*.deb)
  [ "$(dpkg-deb -f "$kelvor_deb" Section)" = utils ] || fail "package section"
  # Computed by dpkg-shlibdeps: kelvor links the C and C++ libraries.
  dpkg-deb -f "$kelvor_deb" Depends | grep -q 'libc6 (>=' || fail "no computed dependencies"
  dpkg-deb -f "$kelvor_deb" Depends | grep -q "libkelvor1 (= $version)" ||
    fail "kelvor does not depend on libkelvor1"
  dpkg-deb -f "$dev_deb" Depends | grep -q "libkelvor1 (= $version)" ||
    fail "libkelvor-dev does not depend on libkelvor1"
  [ "$(dpkg-deb -f "$python_deb" Architecture)" = all ] || fail "python3-kelvor is not arch all"

  local listing file
  listing=$(dpkg-deb -c "$kelvor_deb" | awk '{print $6}')
  for file in ./usr/bin/tosk ./usr/bin/kelvor ./usr/share/man/man1/tosk.1.gz \
    ./usr/share/man/man1/kelvor.1.gz ./usr/share/doc/kelvor/copyright \
    ./usr/share/doc/kelvor/changelog.gz ./usr/share/bash-completion/completions/kelvor; do
    grep -qxF "$file" <<<"$listing" || fail "$file not in the package"
  done
  listing=$(dpkg-deb -c "$lib_deb" | awk '{print $6}')
  grep -qE '^\./usr/lib/(.*/)?libkelvor\.so\.1$' <<<"$listing" || fail "libkelvor1 lacks libkelvor.so.1"
  grep -qE '\.so$|include|pkgconfig' <<<"$listing" && fail "libkelvor1 holds development files"
  listing=$(dpkg-deb -c "$dev_deb" | awk '{print $6}')
  for file in ./usr/include/kelvor.h ./usr/share/man/man3/kelvor.3.gz; do
    grep -qxF "$file" <<<"$listing" || fail "$file not in libkelvor-dev"
  done
  grep -qE 'libkelvor\.so$' <<<"$listing" || fail "libkelvor-dev lacks the .so link"
  grep -qE 'pkgconfig/kelvor\.pc$' <<<"$listing" || fail "libkelvor-dev lacks kelvor.pc"
  # The symbols file names every symbol the library exports.
  local control=$work/control
  must dpkg-deb -e "$lib_deb" "$control"
  diff <(awk 'NR > 1 {sub(/@.*/, "", $1); print $1}' "$control/symbols" | sort) \
    <(must dpkg-deb -x "$lib_deb" "$work/lib" &&
      nm -D --defined-only "$(find "$work/lib" -name 'libkelvor.so.1.*')" | awk '{print $3}' | sort) ||
    fail "the symbols file and the library's exports differ"
  grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"

  local root=$work/root
  must dpkg-deb -x "$kelvor_deb" "$root"
  file "$root/usr/bin/tosk" "$root/usr/bin/kelvor" | grep -v ', stripped' &&
    fail "a program in the package is not stripped"
  gzip -dc "$root/usr/share/man/man1/kelvor.1.gz" | cmp - "$(dirname "$0")/../../man/kelvor.1" ||
    fail "the packaged kelvor.1 is not the source page"
  round_trip "$root/usr/bin"
}

case_version() {
  local program line
  for program in tosk kelvor; do
    line=$("$build/$program" --version) || fail "$program --version: status $?"
    grep -qiE "^$program [^0-9]*${version//./\\.}\$" <<<"$line" ||
      fail "$program --version prints [$line], want $program and $version"
  done
}

"case_$case_name"
echo "ok: $case_name"
