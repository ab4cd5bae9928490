# Sourced by pack_many.sh and restore_many.sh: their arguments, the kelvor
# they time, a work directory removed at exit, and the small stored files
# both make.
#
#   source bench/many_files.sh; many_files_setup NAME "DEFAULT COUNTS" "$@"

many_files_setup() {  # name default-counts [build-dir] [counts...]
  local name=$1
  read -r -a COUNTS <<<"$2"
  shift 2
  BUILD=${1:-build}
  shift || true
  [[ $# -eq 0 ]] || COUNTS=("$@")
  KELVOR=$(realpath "$BUILD/kelvor")
  [[ -x $KELVOR ]] || { echo "build $BUILD/kelvor first" >&2; exit 1; }
  WORK=$(mktemp -d "${TMPDIR:-/tmp}/$name.XXXXXX")
  trap 'rm -rf "$WORK"' EXIT
}

now() { date +%s.%N; }

# COUNT small files F1 .. FCOUNT in DIR, and on standard output a script
# line for each, stored ("!"), its name after PREFIX: the time is then
# kelvor's own, not tosk's.
make_stored_files() {  # dir count prefix
  local n
  for ((n = 1; n <= $2; n++)); do
    printf 'file %d\n' "$n" >"$1/F$n"
    printf '%sF%d!\n' "$3" "$n"
  done
}
