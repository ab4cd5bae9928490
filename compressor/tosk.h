// The two runs of the compressor. Both take no arguments and work on the
// globals infile and outfile (stream.h).
#pragma once

// Compresses infile into outfile and prints progress and sizes.
void Encode();
// Expands the compressed stream in infile into outfile; prints nothing.
void Decode();
