// Fuzz target: both encoders on arbitrary input. The greedy stream must be
// exactly the plain byte-by-byte encoder's; the optimal-parse stream must
// be no longer than it while the input fits one parse window. Both must
// expand back to the input whether the decoder gets them whole or in
// pieces, and must end as whole streams. One object of each serves every
// input, so each run also checks that a run starts from a clean state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codec.h"
#include "plain_decode.h"
#include "plain_encoder.h"

namespace {

// Inputs up to this size are parsed in one window, where the optimal parse
// is exact and so never longer than the greedy one.
constexpr std::size_t ONE_PARSE_WINDOW = 1 << 16;

std::string EncodeChecked(tosk::Encoder& encoder, std::string_view input) {
  std::string stream;
  const tosk::EncodeResult result = encoder.Encode(input, stream);
  if (!result.ok() || result.textsize != input.size() || result.codesize != stream.size()) {
    std::abort();
  }
  return stream;
}

// Expands in pieces of piece bytes, whole, and through the plain decoder.
void RequireRoundTrip(const std::string& stream, std::string_view input, std::size_t piece) {
  std::string back;
  tosk::Decoder decoder([&back](const unsigned char* bytes, std::size_t n) {
    back.append(reinterpret_cast<const char*>(bytes), n);
    return true;
  });
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    decoder.Feed(stream.data() + at, std::min(piece, stream.size() - at));
  }
  if (!decoder.Finish() || back != input || decoder.produced() != input.size()) std::abort();
  if (tosk::Expand(stream) != input || PlainDecode(stream) != input) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static tosk::Encoder greedy;
  static tosk::Encoder best(tosk::Parse::Best);
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string stream = EncodeChecked(greedy, input);
  if (stream != PlainEncode(input)) std::abort();
  const std::string best_stream = EncodeChecked(best, input);
  if (size <= ONE_PARSE_WINDOW && best_stream.size() > stream.size()) std::abort();

  // Pieces of 1..8 bytes, the size taken from the input.
  const std::size_t piece = 1 + (size == 0 ? 0 : data[0] % 8);
  RequireRoundTrip(stream, input, piece);
  RequireRoundTrip(best_stream, input, piece);
  return 0;
}
