// Fuzz target: the decoder on arbitrary input. Every stream expands to
// something; the checks are memory safety, agreement with a plain
// byte-at-a-time decoder whether the stream comes whole or in pieces, and
// the same verdict on how the stream ends as a plain group-by-group walk.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec.h"
#include "plain_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string expected = PlainDecode(input);
  if (tosk::Expand(input) != expected) std::abort();

  // Pieces of 1..16 bytes, the size taken from the last byte.
  const std::size_t piece = 1 + (size == 0 ? 0 : data[size - 1] % 16);
  std::string out;
  tosk::Decoder decoder([&out](const unsigned char* bytes, std::size_t n) {
    out.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  });
  for (std::size_t at = 0; at < size; at += piece) {
    decoder.Feed(data + at, std::min(piece, size - at));
  }
  const bool whole = decoder.Finish();
  const PlainEnd end = PlainStreamEnd(input);
  if (out != expected || decoder.produced() != expected.size()) std::abort();
  if (whole != (end.fault == 0) || static_cast<int>(decoder.fault()) != end.fault ||
      decoder.fault_offset() != end.offset) {
    std::abort();
  }
  return 0;
}
