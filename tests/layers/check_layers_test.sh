#!/usr/bin/env bash
# The layering check on small trees: each tree under fixtures/ holds the
# findings it must give in its file `expected` (path:line, one a line; none
# for a clean tree). A tree with findings fails the check, a clean one
# passes; the report mode prints the same findings and does not fail.
set -uo pipefail
check=$1
fixtures=$2
failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}
for tree in "$fixtures"/*/; do
  name=$(basename "$tree")
  output=$(python3 "$check" --enforce "$tree")
  status=$?
  found=$(printf '%s\n' "$output" | grep -oE '^[a-z/_]+\.(cpp|h):[0-9]+' || true)
  expected=$(cat "$tree/expected")
  if [ "$found" != "$expected" ]; then
    fail "$name: findings differ"
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$found") >&2
  fi
  want_status=$([ -n "$expected" ] && echo 1 || echo 0)
  [ "$status" -eq "$want_status" ] || fail "$name: status $status, want $want_status"
  count=$(printf '%s' "$expected" | grep -c . || true)
  reported=$(LAYER_CHECK=report python3 "$check" "$tree")
  [ $? -eq 0 ] || fail "$name: the report mode failed"
  printf '%s\n' "$reported" | tail -n 1 | grep -qE "^check-layers: $count findings?$" ||
    fail "$name: the report mode does not count $count findings"
  LAYER_CHECK=report python3 "$check" --enforce "$tree" >/dev/null
  [ $? -eq "$want_status" ] || fail "$name: --enforce does not override the report mode"
done

# The list of findings still waiting for their move: what it lists passes,
# whatever else is found fails, and so does a listed finding that is gone.
list=$(mktemp)
trap 'rm -f "$list"' EXIT
listed() { python3 "$check" --enforce "$fixtures/posix" | grep -E '^[a-z]' |
  grep -v '^check-layers' | sed -E 's/^([^:]+):[0-9]+: /\1: /'; }
listed >"$list"
python3 "$check" --enforce --known "$list" "$fixtures/posix" >/dev/null ||
  fail "known: every finding listed, yet the check failed"
listed | tail -n +2 >"$list"
output=$(python3 "$check" --enforce --known "$list" "$fixtures/posix")
[ $? -eq 1 ] || fail "known: a finding left off the list passed"
printf '%s\n' "$output" | grep -q '^compressor/encode.cpp:2: ' ||
  fail "known: the finding left off the list is not named"
{ listed; echo "packer/set/gone.cpp: POSIX name errno outside the system layers: errno = 0;"; } >"$list"
output=$(python3 "$check" --enforce --known "$list" "$fixtures/posix")
[ $? -eq 1 ] || fail "known: a listed finding no longer found passed"
printf '%s\n' "$output" | grep -q 'packer/set/gone.cpp: .*no longer found' ||
  fail "known: the stale entry is not named"

[ "$failed" -eq 0 ] && echo "check_layers_test: all trees as expected"
exit "$failed"
