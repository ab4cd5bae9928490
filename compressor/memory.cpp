// Encode and Decode driven on memory buffers, for tests, fuzzers and
// benchmarks; the program itself works on files.
#include <cstring>

#include "ring.h"
#include "stream.h"
#include "tosk.h"
#include "tosk_internal.h"

namespace {

bool AppendTo(void* context, const unsigned char* data, std::size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(data), size);
  return true;
}

std::string Run(std::string_view input, void (*run)()) {
  ResetState();
  std::string output;
  OpenInMemory(input.data(), input.size());
  OpenOutSink(AppendTo, &output);
  run();
  CloseOut();
  return output;
}

}  // namespace

void ResetState() {
  std::memset(text_buf, 0, sizeof text_buf);
  ResetTree();
  match_position = 0;
  match_length = 0;
  textsize = codesize = printcount = 0;
}

std::string EncodeBuffer(std::string_view input) {
  return Run(input, Encode);
}
std::string DecodeBuffer(std::string_view input) {
  return Run(input, Decode);
}
