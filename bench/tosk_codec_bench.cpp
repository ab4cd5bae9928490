// Encode and Decode on memory, in bytes of uncompressed data per second.
// Inputs: the installed cmake program (an ELF binary), the system's licence
// texts, and generated data when those are missing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console.h"
#include "stream.h"
#include "tosk.h"
#include "tosk_internal.h"

namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Generated(std::size_t size) {
  static const char* const words[] = {"int ",  "return ", "value",    "(", ")", ";\n", "  ",
                                      "std::", "const ",  "template", "<", ">", "_M_"};
  std::string data;
  std::uint32_t x = 12345;
  while (data.size() < size) {
    x = x * 1103515245 + 12345;
    data += words[(x >> 16) % 13];
  }
  data.resize(size);
  return data;
}

std::string ElfInput() {
  std::error_code ec;
  auto path = std::filesystem::canonical("/usr/bin/cmake", ec);
  std::string data = ec ? std::string() : Slurp(path);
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

void Discard(const char*, std::size_t) {}
bool Drop(void*, const unsigned char*, std::size_t) {
  return true;
}

void Run(benchmark::State& state, const std::string& input, void (*run)(), std::size_t plain_size) {
  console_sink = Discard;
  for (auto _ : state) {
    ResetState();
    OpenInMemory(input.data(), input.size());
    OpenOutSink(Drop, nullptr);
    run();
    FlushOut();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_size));
}

void BM_Encode(benchmark::State& state, std::string (*input)()) {
  static std::string data;
  data = input();
  Run(state, data, Encode, data.size());
}

void BM_Decode(benchmark::State& state, std::string (*input)()) {
  std::string data = input();
  console_sink = Discard;
  static std::string stream;
  stream = EncodeBuffer(data);
  Run(state, stream, Decode, data.size());
}

BENCHMARK_CAPTURE(BM_Encode, elf, ElfInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, text, TextInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, elf, ElfInput)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode, text, TextInput)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
