#!/usr/bin/env bash
# Packs a few files into small volumes and restores them, as a first run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
kelvor=${KELVOR:-$top/build/kelvor}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/src/docs" "$work/out" "$work/restored"
cp "$top/README.md" "$work/src/docs/README.md"
cp "$kelvor" "$work/src/docs/KELVOR.BIN"
printf 'docs/README.md\ndocs/KELVOR.BIN!\n' > "$work/src/list.txt"

echo "== packing into volumes of 40,000 bytes"
(cd "$work/src" && "$kelvor" c list /m40000 ../out/demo /e > "$work/pack.log")
ls -l "$work/out"

echo "== restoring, one volume per run"
cd "$work/restored"
for volume in $(ls "$work/out" | sort -t. -k2 -n); do
  "$kelvor" d "../out/$volume" /e > "$work/unpack.log"
done
ls -l "$work/restored"
cmp README.MD "$top/README.md"
cmp KELVOR.BIN "$kelvor"
echo "restored byte for byte"
