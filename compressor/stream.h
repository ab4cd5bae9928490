// The program's own buffered byte streams: infile and outfile read and write
// one byte at a time through large block reads and writes. Both can work on
// a file descriptor or on memory, so tests, fuzzers and benchmarks drive
// Encode and Decode on buffers while the program uses files.
#pragma once

#include <cstddef>

// Input: [pos, end) holds the bytes not yet taken.
struct InStream {
  const unsigned char* pos = nullptr;
  const unsigned char* end = nullptr;
  int fd = -1;          // -1: memory, nothing beyond [pos, end)
  bool at_end = true;   // no bytes beyond [pos, end)
  bool failed = false;  // a read failed; that counts as the end of input
  int error = 0;        // errno of that failure, for the cause line
};

// Output: [start, pos) holds bytes not yet handed on.
struct OutStream {
  unsigned char* pos = nullptr;
  unsigned char* end = nullptr;
  int fd = -1;
  bool failed = false;  // a write failed; later bytes are dropped
  int error = 0;        // errno of that failure, for the cause line
};

extern InStream infile;
extern OutStream outfile;

// Size of each stream's own buffer, and so of a block read or write.
constexpr std::size_t STREAM_BLOCK = 1 << 15;

void OpenInFd(int fd);
void OpenOutFd(int fd);

// Makes at least n (<= 64) bytes available unless the input ends first;
// returns the number available.
std::size_t EnsureIn(std::size_t n);

// Hands the buffered output on; false once a write has failed.
bool FlushOut();
inline void PutByte(int c) {
  if (outfile.pos == outfile.end) FlushOut();
  *outfile.pos++ = static_cast<unsigned char>(c);
}
void PutBlock(const unsigned char* data, std::size_t size);

// Closes the descriptors (flushing the output first); false when a write or
// the close itself failed. Memory streams just end.
bool CloseIn();
bool CloseOut();
