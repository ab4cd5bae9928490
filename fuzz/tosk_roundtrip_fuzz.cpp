// Fuzz target: the encoder on arbitrary input; its stream must expand back
// to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "tosk_internal.h"

namespace {
void Discard(const char*, std::size_t) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  console_sink = Discard;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string stream = EncodeBuffer(input);
  if (DecodeBuffer(stream) != input) std::abort();
  return 0;
}
