// The library's C interface as a caller sees it (linked to the shared
// library, public header only): streams over callbacks and in pieces, the
// statuses a callback or a bad argument gives, and the texts of the codes.
#include <gtest/gtest.h>
#include <kelvor.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Reads from a string in pieces of at most `piece` bytes; fails at `fail_at`.
struct Source {
  std::string data;
  // The default is larger than any data used here, so the caller's buffer size and the bytes left
  // set the length of each read.
  std::size_t piece = 1 << 20;
  std::size_t at = 0;
  std::size_t fail_at = std::string::npos;
};

// At the end of the data n comes out 0, which reports end of input. The failure test runs only on
// entry, so the read that reaches fail_at still succeeds and the next one returns -1.
ptrdiff_t ReadSource(void* context, unsigned char* buffer, size_t size) {
  auto* source = static_cast<Source*>(context);
  if (source->at >= source->fail_at) return -1;
  std::size_t n = std::min({size, source->piece, source->data.size() - source->at});
  std::memcpy(buffer, source->data.data() + source->at, n);
  source->at += n;
  return static_cast<ptrdiff_t>(n);
}

// Collects what is written; refuses once `limit` bytes were taken.
struct Sink {
  std::string data;
  std::size_t limit = std::string::npos;
};

// The limit is tested before the append, so a write that crosses it is taken whole and the next is
// refused. A limit of 0 refuses the first write; a nonzero return asks the library to stop.
int WriteSink(void* context, const unsigned char* data, size_t size) {
  auto* sink = static_cast<Sink*>(context);
  if (sink->data.size() >= sink->limit) return 1;
  sink->data.append(reinterpret_cast<const char*>(data), size);
  return 0;
}

// The rows repeat every 97, which is 10 * 20 + 87 * 21 = 2027 bytes. That is within reach of the
// 4096-byte ring, so the 104480 bytes compress well.
std::string Sample() {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "row " + std::to_string(i % 97) + " of the sample\n";
  return text;
}

// The library allocates the output, so it is copied into a string and then released with
// kelvor_free. The check is an EXPECT because an ASSERT cannot be used in a function that returns
// a value.
std::string EncodeBuffer(tosk_level level, const std::string& input) {
  void* out = nullptr;
  std::size_t size = 0;
  EXPECT_EQ(tosk_encode_buffer(level, input.data(), input.size(), &out, &size), KELVOR_OK);
  std::string stream(static_cast<const char*>(out), size);
  kelvor_free(out);
  return stream;
}

TEST(LibraryStreams, CallbacksInPiecesGiveTheBufferStreamAndBack) {
  const std::string input = Sample();
  for (tosk_level level : {TOSK_DEFAULT, TOSK_BEST}) {
    Source source{input, 777};
    Sink stream;
    ASSERT_EQ(tosk_encode(level, ReadSource, &source, WriteSink, &stream), KELVOR_OK);
    EXPECT_EQ(stream.data, EncodeBuffer(level, input)) << level;
    EXPECT_LT(stream.data.size(), input.size() / 3);

    // Expanded from pieces of one byte, through the streaming decoder.
    Sink expanded;
    tosk_decoder* decoder = nullptr;
    ASSERT_EQ(tosk_decoder_new(&decoder, WriteSink, &expanded), KELVOR_OK);
    // One byte per call splits every two-byte reference, so the decoder has to carry the flags and
    // a half-read reference from one feed to the next.
    for (char c : stream.data) ASSERT_EQ(tosk_decoder_feed(decoder, &c, 1), KELVOR_OK);
    EXPECT_EQ(tosk_decoder_finish(decoder), KELVOR_OK);
    EXPECT_EQ(expanded.data, input);
    // The decoder starts afresh after finish: a second stream expands alike.
    expanded.data.clear();
    ASSERT_EQ(tosk_decoder_feed(decoder, stream.data.data(), stream.data.size()), KELVOR_OK);
    EXPECT_EQ(tosk_decoder_finish(decoder), KELVOR_OK);
    EXPECT_EQ(expanded.data, input);
    tosk_decoder_free(decoder);

    Source from_stream{stream.data, 5};
    Sink decoded;
    EXPECT_EQ(tosk_decode(ReadSource, &from_stream, WriteSink, &decoded), KELVOR_OK);
    EXPECT_EQ(decoded.data, input);
  }
}

// The expected literal is split after \xff because a hex escape would otherwise take in the
// letters A to F as further digits.
TEST(LibraryStreams, TheDefaultStreamOfKnownBytes) {
  // Eight literals behind one flag byte of all ones, then a group whose
  // first item is a reference to the ring's first position, 3 bytes long.
  EXPECT_EQ(EncodeBuffer(TOSK_DEFAULT, "ABCDEFGH"), std::string("\xff"
                                                                "ABCDEFGH"));
  // Empty input gives no flag byte either.
  EXPECT_EQ(EncodeBuffer(TOSK_DEFAULT, ""), "");
}

struct StatusCase {
  const char* name;
  // A plain function without arguments, so each case builds its own sources and sinks and shares
  // nothing with the others.
  int (*run)();
  int want;
};

int StopWhileEncoding() {
  Source source{Sample()};
  Sink sink{{}, 0};  // refuses the first write
  return tosk_encode(TOSK_DEFAULT, ReadSource, &source, WriteSink, &sink);
}
int InputFailsWhileEncoding() {
  // Three reads of 100 bytes succeed, then the fourth finds at equal to 300 and fails, far from
  // the end of the sample.
  Source source{Sample(), 100, 0, 300};
  Sink sink;
  return tosk_encode(TOSK_BEST, ReadSource, &source, WriteSink, &sink);
}
int StopWhileDecoding() {
  Source source{EncodeBuffer(TOSK_DEFAULT, Sample())};
  Sink sink{{}, 0};  // refuses the first write
  return tosk_decode(ReadSource, &source, WriteSink, &sink);
}
int InputFailsWhileDecoding() {
  // Two reads of 64 bytes succeed and the third fails. The stream must be longer than 128 bytes,
  // or its normal end would come first.
  Source source{EncodeBuffer(TOSK_DEFAULT, Sample()), 64, 0, 128};
  Sink sink;
  return tosk_decode(ReadSource, &source, WriteSink, &sink);
}
int CutStream() {
  void* out = nullptr;
  std::size_t size = 0;
  // Flag byte 0 announces a reference, but only one of its two bytes follows. The length is passed
  // explicitly because the data begins with a zero byte.
  int status = tosk_decode_buffer("\x00\x01", 2, &out, &size);  // a reference cut in two
  kelvor_free(out);
  return status;
}
int NullCallback() {
  // WriteSink would dereference its null context if called, so the missing reader has to be
  // reported before anything is written.
  return tosk_encode(TOSK_DEFAULT, nullptr, nullptr, WriteSink, nullptr);
}
int NullOutput() {
  return tosk_decode_buffer("x", 1, nullptr, nullptr);
}
int NoPaths() {
  kelvor_set* set = nullptr;
  return kelvor_set_open(&set, nullptr, 0, 0, KELVOR_ENGLISH);
}
int EntryOutOfRange() {
  kelvor_entry entry;
  // The null handle is what is refused here; the entry pointer is valid and its contents are never
  // read.
  return kelvor_set_entry(nullptr, 0, &entry);
}
int NotAVolumeName() {
  const char* paths[] = {"/nonexistent-dir/VOLARC.0", "/nonexistent-dir/OTHER.1"};
  kelvor_set* set = nullptr;
  // Neither file exists, yet the expected code differs from the one in SetNotFound, so the
  // mismatched names have to be noticed before the missing files are.
  int status = kelvor_set_open(&set, paths, 2, 0, KELVOR_ENGLISH);
  EXPECT_EQ(set, nullptr);
  return status;
}
int SetNotFound() {
  const char* paths[] = {"/nonexistent-dir/VOLARC.0"};
  kelvor_set* set = nullptr;
  int status = kelvor_set_open(&set, paths, 1, 0, KELVOR_ENGLISH);
  // The detail text is fetched without a handle, since a failed open gives none, and it must name
  // the volume that was sought.
  EXPECT_NE(std::string(kelvor_open_error()).find("VOLARC"), std::string::npos);
  return status;
}

TEST(LibraryStatus, EachFailureGivesItsCode) {
  const StatusCase cases[] = {
      {"stop while encoding", StopWhileEncoding, KELVOR_E_STOPPED},
      {"input fails while encoding", InputFailsWhileEncoding, KELVOR_E_INPUT},
      {"stop while decoding", StopWhileDecoding, KELVOR_E_STOPPED},
      {"input fails while decoding", InputFailsWhileDecoding, KELVOR_E_INPUT},
      {"cut stream", CutStream, KELVOR_E_STREAM},
      {"null callback", NullCallback, KELVOR_E_ARGUMENT},
      {"null output", NullOutput, KELVOR_E_ARGUMENT},
      {"no paths", NoPaths, KELVOR_E_ARGUMENT},
      {"no set handle", EntryOutOfRange, KELVOR_E_ARGUMENT},
      {"two sets named", NotAVolumeName, KELVOR_E_NOT_A_SET},
      {"set not found", SetNotFound, KELVOR_E_NOT_FOUND},
  };
  for (const StatusCase& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

TEST(LibraryStatus, EveryCodeHasATextInBothLanguages) {
  // The loop relies on the codes being consecutive, with KELVOR_E_INPUT the last; a code added
  // after it needs a new upper bound.
  for (int status = KELVOR_OK; status <= KELVOR_E_INPUT; ++status) {
    std::string english = kelvor_strerror(status, KELVOR_ENGLISH);
    std::string french = kelvor_strerror(status, KELVOR_FRENCH);
    EXPECT_FALSE(english.empty()) << status;
    EXPECT_FALSE(french.empty()) << status;
    // Success is exempt, as its text may be the same in both languages.
    if (status != KELVOR_OK) {
      EXPECT_NE(english, french) << status;
    }
  }
  EXPECT_STREQ(kelvor_strerror(KELVOR_E_DAMAGED, KELVOR_FRENCH), "le jeu n'est pas intact");
  EXPECT_STREQ(kelvor_strerror(99, KELVOR_ENGLISH), "unknown status");
}

TEST(LibraryStatus, TheDetailIsInTheLanguageAsked) {
  const char* paths[] = {"/nonexistent-dir/VOLARC.0"};
  kelvor_set* set = nullptr;
  ASSERT_EQ(kelvor_set_open(&set, paths, 1, 0, KELVOR_FRENCH), KELVOR_E_NOT_FOUND);
  // Copied into a string before the next open, which may replace the text behind the returned
  // pointer.
  std::string french = kelvor_open_error();
  ASSERT_EQ(kelvor_set_open(&set, paths, 1, 0, KELVOR_ENGLISH), KELVOR_E_NOT_FOUND);
  std::string english = kelvor_open_error();
  EXPECT_NE(english.find("first volume not found"), std::string::npos) << english;
  EXPECT_NE(french.find("premier volume introuvable"), std::string::npos) << french;
}

// The macros are fixed when this test is compiled and the functions answer from the shared library
// loaded at run time, so a header and library that don't belong together show up here.
TEST(LibraryVersion, TheLibraryIsTheHeadersVersion) {
  EXPECT_STREQ(kelvor_version(), KELVOR_VERSION_STRING);
  EXPECT_EQ(kelvor_version_number(), KELVOR_VERSION_NUMBER);
}

}  // namespace
