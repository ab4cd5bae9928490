// The two runs of the program. Both work on the
// program's file streams infile and outfile (stream.h), through the codec
// library (codec.h).
#pragma once

#include "codec.h"

// Compresses infile into outfile and prints progress and, after a completed
// run, the sizes.
void Encode(tosk::Parse parse = tosk::Parse::Greedy);
// Expands the compressed stream in infile into outfile; prints nothing.
void Decode();
