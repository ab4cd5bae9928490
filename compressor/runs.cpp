// Encode and Decode over the program's file streams: the codec library's
// encoder and decoder, fed from infile and writing into outfile, and the
// console lines of a run.
#include <algorithm>
#include <cstring>

#include "codec.h"
#include "console.h"
#include "stream.h"
#include "tosk.h"

namespace {

std::ptrdiff_t ReadInfile(unsigned char* buffer, std::size_t size) {
  if (EnsureIn(1) == 0) return infile.failed ? -1 : 0;
  const std::size_t n = std::min(size, static_cast<std::size_t>(infile.end - infile.pos));
  std::memcpy(buffer, infile.pos, n);
  infile.pos += n;
  return static_cast<std::ptrdiff_t>(n);
}

bool WriteOutfile(const unsigned char* data, std::size_t size) {
  PutBlock(data, size);
  return !outfile.failed;
}

void PrintText(const std::string& text) {
  Print("%s", text.c_str());
}

}  // namespace

// The encoder and decoder are never destroyed: the process ends after its
// one run, and freeing their state first would only unmap it (a TLB flush,
// dear on a virtual machine) just before the exit does the same.
void Encode(tosk::Parse parse) {
  static tosk::Encoder& greedy = *new tosk::Encoder(tosk::Parse::Greedy);
  static tosk::Encoder* best = nullptr;
  if (parse == tosk::Parse::Best && best == nullptr) best = new tosk::Encoder(tosk::Parse::Best);
  tosk::Encoder& encoder = parse == tosk::Parse::Best ? *best : greedy;
  // The progress count overwrites itself with a carriage return: on a
  // terminal only, since elsewhere its values would run together with the
  // size lines into one long line.
  tosk::Progress progress;
  if (OutputIsTerminal()) {
    progress = [](std::uint32_t textsize) { PrintText(tosk::ProgressLine(textsize)); };
  }
  const tosk::EncodeResult result = encoder.Encode(ReadInfile, WriteOutfile, progress);
  // The statistics belong to a completed run only, so the last bytes are
  // handed on first to learn whether they could be written.
  if (result.textsize == 0 || !result.ok() || !FlushOut()) return;
  PrintText(tosk::SizeLines(result.textsize, result.codesize));
}

void Decode() {
  static tosk::Decoder& decoder = *new tosk::Decoder(WriteOutfile);
  decoder.Reset();
  while (EnsureIn(1) != 0) {
    const bool ok = decoder.Feed(infile.pos, static_cast<std::size_t>(infile.end - infile.pos));
    infile.pos = infile.end;
    if (!ok) return;
  }
  // A damaged end is expanded as far as it goes, without a word.
  decoder.Finish();
}
