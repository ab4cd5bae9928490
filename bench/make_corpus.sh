#!/usr/bin/env bash
# The codec benchmarks' corpus, made in the current directory: an ELF
# binary, a tar of a header tree, a 20 MB text and 10 MB of random bytes,
# the last two generated the same way on every run.
#
#   bash bench/make_corpus.sh     (writes elf, headers.tar, text20m and
#                                  random10m where it is run)
set -euo pipefail
cp "$(readlink -f "$(command -v cmake)")" elf
tar -cf headers.tar -C /usr/include/c++/12 bits
# Lines of up to 72 characters of words drawn from the licence texts by a
# fixed linear congruential sequence (small enough for awk's doubles to
# hold exactly).
cat /usr/share/common-licenses/* 2>/dev/null | awk -v size=20971520 '
  { for (i = 1; i <= NF; i++) words[n++] = $i }
  END {
    if (n == 0) { words[0] = "data"; n = 1 }
    x = 1; out = 0; line = ""
    while (out < size) {
      x = (x * 69069 + 1) % 4294967296
      w = words[int(x / 65536) % n]
      if (length(line) + length(w) > 72) { print line; out += length(line) + 1; line = w }
      else line = line == "" ? w : line " " w
    }
  }' >text20m
truncate -s 20971520 text20m
# A keystream of AES-128-CTR under a zero key: random-looking and the same
# bytes on every machine.
head -c 10485760 /dev/zero | openssl enc -aes-128-ctr -nosalt \
  -K 00000000000000000000000000000000 -iv 00000000000000000000000000000000 >random10m
