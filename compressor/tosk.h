// The two runs of the program. Both take no arguments and work on the
// program's file streams infile and outfile (stream.h), through the codec
// library (codec.h).
#pragma once

// Compresses infile into outfile and prints progress and, after a completed
// run, the sizes.
void Encode();
// Expands the compressed stream in infile into outfile; prints nothing.
void Decode();
