// The tosk stream codec as a library: an encoder object and a streaming
// decoder object, working on memory or on caller-supplied callbacks, and the
// texts of the lines tosk prints about a run. No console, no file names, no
// process exit: the tosk program and the packer's in-process paths sit on
// top of it. Every object keeps its own trees, ring and buffers, so any
// number of them run at once, one per thread.
//
// The stream: groups of a flag byte (bit k, least significant first, is 1
// when item k is a literal) and up to eight items, a literal byte or a
// two-byte reference (12-bit ring position, 4-bit length - 3) into a
// 4096-byte ring that starts as 4078 spaces. No header, no length, no end
// marker: the end of the bytes is the end of the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tosk {

// Fills buffer with up to size bytes of input. Returns the number of bytes
// given, 0 at the end of the input, or -1 after a read error (which ends the
// input like its end, and is reported in the result).
using Reader = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t size)>;
// Takes size bytes of output. Returns false when they could not be written;
// the run then stops and reports it.
using Writer = std::function<bool(const unsigned char* data, std::size_t size)>;
// Called by the encoder each time tosk prints a progress line, with the
// number of input bytes consumed so far (ProgressLine gives the text).
using Progress = std::function<void(std::uint32_t textsize)>;

struct EncodeResult {
  std::uint32_t textsize = 0;  // input bytes consumed ("In :"), modulo 2^32
  std::uint32_t codesize = 0;  // stream bytes handed to the writer ("Out:")
  bool read_failed = false;    // the reader returned -1
  bool write_failed = false;   // the writer returned false; the run stopped
  // A completed run: tosk prints its size lines only after one, and only
  // when textsize is not 0.
  bool ok() const { return !read_failed && !write_failed; }
};

struct EncoderState;

// How the encoder chooses between a literal and a reference at each
// position.
enum class Parse {
  // The longest match wherever it is at least 3 bytes: tosk's own stream,
  // byte for byte.
  Greedy,
  // The fewest bits (a literal 9, a reference 17), decided over windows of
  // 64 KB: a smaller stream in the same format, naming only positions the
  // greedy encoder may name at that point, so every decoder of its streams
  // reads it. About 1.5 MB.
  Best,
};

// Compresses whole inputs, one run after another; each run starts from the
// same start state as a fresh tosk process, so one object serves many files
// and, with the greedy parse, writes what tosk writes. About 165 KB,
// allocated once when the object is made.
class Encoder {
 public:
  explicit Encoder(Parse parse = Parse::Greedy);
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // Reads the input to its end and writes its stream, in blocks.
  EncodeResult Encode(const Reader& read, const Writer& write, const Progress& progress = {});
  // Memory to memory: appends the stream of input to output.
  EncodeResult Encode(std::string_view input, std::string& output, const Progress& progress = {});

 private:
  std::unique_ptr<EncoderState> state_;
};

// How a stream can end other than the way the encoder ends its streams.
enum class StreamFault {
  None,            // whole: ends after a complete group, or after a last
                   // group whose missing items' flag bits are 0
  CutReference,    // ends between the two bytes of a reference
  LoneFlagByte,    // ends with a flag byte that no item follows
  MissingLiteral,  // the last group's flag bit says literal for an item
                   // that is not there
};

struct DecoderState;

// Expands one stream that arrives in any number of pieces. Output goes to
// the writer in blocks of up to 128 KB; memory stays about 140 KB whatever
// the stream's size. Expands exactly what tosk d expands from the same
// bytes, damaged or not.
class Decoder {
 public:
  explicit Decoder(Writer write);
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  // Takes the next piece of the stream. False once the writer has failed;
  // later pieces are then ignored.
  bool Feed(const void* data, std::size_t size);
  // Ends the stream: expands what is left of the last group and hands every
  // byte on. True when the stream is whole (fault() is NONE) and every byte
  // was written. Call Reset before using the object for another stream.
  bool Finish();
  // Back to the start state, for a new stream to the same writer.
  void Reset();

  std::uint64_t consumed() const;  // stream bytes fed so far
  std::uint64_t produced() const;  // bytes expanded so far
  bool write_failed() const;
  // After Finish: how the stream ended, and the offset in the stream of the
  // flag byte of the incomplete last group (0 when whole).
  StreamFault fault() const;
  std::uint64_t fault_offset() const;

 private:
  std::unique_ptr<DecoderState> state_;
};

// Memory to memory, for tests and small inputs.
std::string Compress(std::string_view input, Parse parse = Parse::Greedy);
std::string Expand(std::string_view stream);

// The lines tosk prints about a run of code e, in order: the two names,
// progress lines while it runs (each a number and a carriage return, the
// next overwriting it), and after a completed run of at least one byte the
// three size lines. Code d prints only the names.
std::string NameLines(std::string_view source, std::string_view destination);
std::string ProgressLine(std::uint32_t textsize);
std::string SizeLines(std::uint32_t textsize, std::uint32_t codesize);

}  // namespace tosk
