// Fuzz target: the encoder on arbitrary input. Its stream must be exactly
// the plain byte-by-byte encoder's, must expand back to the input whether
// the decoder gets it whole or in pieces, and must end as a whole stream.
// One encoder object serves every input, so each run also checks that a
// run starts from a clean state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec.h"
#include "plain_encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tosk::Encoder encoder;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string stream;
  const tosk::EncodeResult result = encoder.Encode(input, stream);
  if (!result.ok() || result.textsize != size || result.codesize != stream.size()) std::abort();
  if (stream != PlainEncode(input)) std::abort();

  // Pieces of 1..8 bytes, the size taken from the input.
  const std::size_t piece = 1 + (size == 0 ? 0 : data[0] % 8);
  std::string back;
  tosk::Decoder decoder([&back](const unsigned char* bytes, std::size_t n) {
    back.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  });
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    decoder.Feed(stream.data() + at, std::min(piece, stream.size() - at));
  }
  if (!decoder.Finish() || back != input || decoder.produced() != size) std::abort();
  if (tosk::Expand(stream) != input) std::abort();
  return 0;
}
