// Fuzz target: the decoder on arbitrary input. Every stream expands to
// something; the checks are memory safety and agreement with a plain
// byte-at-a-time decoder of the same format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console.h"
#include "plain_decode.h"
#include "tosk_internal.h"

namespace {

void Discard(const char*, std::size_t) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  console_sink = Discard;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (DecodeBuffer(input) != PlainDecode(input)) std::abort();
  return 0;
}
