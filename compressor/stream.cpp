// Block reads and writes behind the byte-at-a-time streams infile and outfile.
#include "stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

// One pair of streams serves the whole process, so opening a stream again discards whatever its
// buffer still held.
InStream infile;
OutStream outfile;

namespace {

// Room before the block for bytes kept over from the previous one (EnsureIn).
constexpr std::size_t KEEP_MAX = 64;
unsigned char in_buf[KEEP_MAX + STREAM_BLOCK];
unsigned char out_buf[STREAM_BLOCK];

// Reads the next block behind the kept bytes at [pos, end).
void ReadBlock() {
  // EnsureIn calls this only while fewer than n (<= 64) bytes remain, so kept fits in KEEP_MAX.
  // With 3 bytes left, start is in_buf + 61 and the new block follows them at in_buf + 64.
  std::size_t kept = static_cast<std::size_t>(infile.end - infile.pos);
  unsigned char* start = in_buf + KEEP_MAX - kept;
  // After a short read the old and new places can overlap, hence memmove.
  std::memmove(start, infile.pos, kept);
  infile.pos = start;
  infile.end = start + kept;
  for (;;) {
    ssize_t got = read(infile.fd, in_buf + KEEP_MAX, STREAM_BLOCK);
    if (got > 0) {
      infile.end += got;
      return;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      infile.failed = true;
      infile.error = errno;
    }
    // Set on failure too, or the loop in EnsureIn would go on reading.
    infile.at_end = true;
    return;
  }
}

bool WriteAll(const unsigned char* data, std::size_t size) {
  if (outfile.failed) return false;
  while (size > 0) {
    ssize_t put = write(outfile.fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      outfile.failed = true;
      // A write of 0 bytes sets no errno, so EIO stands in for it.
      outfile.error = put < 0 ? errno : EIO;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace

void OpenInFd(int fd) {
  infile = InStream{};
  infile.fd = fd;
  infile.at_end = false;
  infile.pos = infile.end = in_buf + KEEP_MAX;
}

void OpenOutFd(int fd) {
  outfile = OutStream{};
  outfile.fd = fd;
  outfile.pos = out_buf;
  outfile.end = out_buf + STREAM_BLOCK;
}

std::size_t EnsureIn(std::size_t n) {
  while (static_cast<std::size_t>(infile.end - infile.pos) < n && !infile.at_end) ReadBlock();
  return static_cast<std::size_t>(infile.end - infile.pos);
}

bool FlushOut() {
  bool ok = WriteAll(out_buf, static_cast<std::size_t>(outfile.pos - out_buf));
  // Rewound even after a failure: PutByte stores right after flushing and needs the room.
  outfile.pos = out_buf;
  return ok;
}

void PutBlock(const unsigned char* data, std::size_t size) {
  if (size <= static_cast<std::size_t>(outfile.end - outfile.pos)) {
    std::memcpy(outfile.pos, data, size);
    outfile.pos += size;
    return;
  }
  // Earlier bytes go out first to keep the order; the emptied buffer then holds anything under
  // STREAM_BLOCK.
  FlushOut();
  if (size >= STREAM_BLOCK) {
    WriteAll(data, size);
    return;
  }
  std::memcpy(outfile.pos, data, size);
  outfile.pos += size;
}

bool CloseIn() {
  bool ok = !infile.failed;
  if (infile.fd >= 0 && close(infile.fd) != 0) {
    // An earlier read error is kept over that of the close.
    if (ok) infile.error = errno;
    ok = false;
  }
  infile.fd = -1;
  return ok;
}

bool CloseOut() {
  bool ok = FlushOut();
  if (outfile.fd >= 0 && close(outfile.fd) != 0) {
    if (ok) outfile.error = errno;
    ok = false;
  }
  outfile.fd = -1;
  if (!ok) outfile.failed = true;
  return ok;
}
