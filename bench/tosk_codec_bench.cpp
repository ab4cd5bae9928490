// The codec library's encoder and decoder on memory, in bytes of
// uncompressed data per second. Inputs: the installed cmake program (an ELF
// binary), a tar of the C++ library headers, the system's licence texts, and
// generated data when those are missing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "codec.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file, and the input
// functions below take emptiness as the sign to use generated data.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The seed is fixed, so a given size yields the same bytes on every run and results stay
// comparable.
std::string Generated(std::size_t size) {
  static const char* const words[] = {"int ",  "return ", "value",    "(", ")", ";\n", "  ",
                                      "std::", "const ",  "template", "<", ">", "_M_"};
  std::string data;
  std::uint32_t x = 12345;
  while (data.size() < size) {
    x = x * 1103515245 + 12345;
    // The low bits of a generator modulo a power of two repeat after short cycles, so the upper
    // half picks the word. The 13 must equal the number of entries in words.
    data += words[(x >> 16) % 13];
  }
  // The last word usually overshoots, so the excess is cut off to give exactly size bytes.
  data.resize(size);
  return data;
}

std::string ElfInput() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/usr/bin/cmake", ec);
  std::string data = ec ? std::string() : Slurp(path);
  return data.empty() ? Generated(4 << 20) : data;
}

// The header files one after another, as a tar of them holds them.
std::string HeadersInput() {
  std::string data;
  std::error_code ec;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator("/usr/include/c++/12/bits", ec)) {
    if (entry.is_regular_file(ec)) data += Slurp(entry.path());
  }
  return data.empty() ? Generated(4 << 20) : data;
}

std::string TextInput() {
  std::string data;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses", ec)) {
    if (entry.is_regular_file(ec)) data += Slurp(entry.path());
  }
  return data.empty() ? Generated(300000) : data;
}

void BM_Encode(benchmark::State& state, std::string (*input)()) {
  const std::string data = input();
  tosk::Encoder encoder;
  const tosk::Writer drop = [](const unsigned char*, std::size_t) { return true; };
  for (auto _ : state) {
    // Starts at 0 for each iteration; carried over, it would make every run after the first see an
    // empty input.
    std::size_t at = 0;
    const tosk::Reader read = [&](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
      // Once everything is consumed n becomes 0, which the encoder takes as the end of input.
      const std::size_t n = std::min(size, data.size() - at);
      std::memcpy(buffer, data.data() + at, n);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    benchmark::DoNotOptimize(encoder.Encode(read, drop));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void BM_Decode(benchmark::State& state, std::string (*input)()) {
  const std::string data = input();
  const std::string stream = tosk::Compress(data);
  tosk::Decoder decoder([](const unsigned char*, std::size_t) { return true; });
  for (auto _ : state) {
    // Finish leaves the decoder at the end of a stream, so the ring and counters must be set back
    // before the same stream is fed again.
    decoder.Reset();
    decoder.Feed(stream.data(), stream.size());
    benchmark::DoNotOptimize(decoder.Finish());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// The input function is passed as a pointer and called inside the benchmark before its timed loop,
// so loading files is not measured.
BENCHMARK_CAPTURE(BM_Encode, elf, ElfInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, headers, HeadersInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text, TextInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, elf, ElfInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, headers, HeadersInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, text, TextInput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
