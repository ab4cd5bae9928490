// tosk: compresses (code e) or expands (code d) one file into another.
// Arguments only; the files and the two runs live in the tosk_program
// library, the codec in tosk_codec.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "codec.h"
#include "console.h"
#include "files.h"
#include "stream.h"
#include "texts.h"
#include "tosk.h"
#include "version.h"

namespace {

// The text argument is counted in 8 bits.
constexpr std::size_t TEXT_MAX = 255;

// "--lang=en", "--lang=fr" or "--lang" and its value, before the code: a
// code is one letter, so no run ever began so. Taken out, so that the rest
// reads as always. Returns the value given, or null for none; a bad value
// is returned too, for the refusal to name.
const char* TakeLanguageOption(int& argc, char** argv) {
  const char* value = nullptr;
  while (argc >= 2 && std::strncmp(argv[1], "--lang", 6) == 0) {
    int taken = 1;
    if (argv[1][6] == '=') {
      value = argv[1] + 7;
    } else if (argv[1][6] == '\0' && argc >= 3) {
      value = argv[2];
      taken = 2;
    } else {
      break;  // "--language", or "--lang" with nothing after it: a bad code
    }
    for (int i = 1; i + taken <= argc; ++i) argv[i] = argv[i + taken];
    argc -= taken;
  }
  return value;
}

// The GNU options stand alone on the command line; with more arguments they
// would be read as a code, and refused as the program always has.
bool IsOnlyOption(int argc, char** argv, const char* option) {
  return argc == 2 && std::strcmp(argv[1], option) == 0;
}

// "--show-source=TEXT" and "--show-destination=TEXT" after the destination:
// the names the lines about the run show instead of the arguments, as code
// page 437 text. kelvor hands over a file it holds open, or a path of its
// own making, and has the lines show the name its user knows the file by.
// It gives both, so that a single one is never taken for the text: with
// more than four arguments after the program's name no text is written.
struct ShownNames {
  std::string source;
  std::string destination;
};

const char* Shown(const std::string& shown, const char* argument) {
  return shown.empty() ? argument : shown.c_str();
}

ShownNames FindShownNames(int argc, char** argv) {
  ShownNames shown;
  constexpr const char* SOURCE = "--show-source=";
  constexpr const char* DESTINATION = "--show-destination=";
  for (int i = 4; argc > 5 && i < argc; ++i) {
    if (std::strncmp(argv[i], SOURCE, std::strlen(SOURCE)) == 0) {
      shown.source = ConsoleText(argv[i] + std::strlen(SOURCE));
    } else if (std::strncmp(argv[i], DESTINATION, std::strlen(DESTINATION)) == 0) {
      shown.destination = ConsoleText(argv[i] + std::strlen(DESTINATION));
    }
  }
  return shown;
}

// "tosk e --best SOURCE ...": the option stands right after the code, and
// is taken out so that the rest reads as always.
bool TakeBestOption(int& argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[2], "--best") != 0) return false;
  if (std::strlen(argv[1]) != 1 || (argv[1][0] & ~0x20) != 'E') return false;
  for (int i = 2; i + 1 <= argc; ++i) argv[i] = argv[i + 1];
  --argc;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file size limit (ulimit -f) fails with EFBIG and is
  // reported as any write failure, instead of the signal ending the run.
  (void)std::signal(SIGXFSZ, SIG_IGN);
  int status = EXIT_DONE;
  const char* language = TakeLanguageOption(argc, argv);
  const bool language_known =
      language && (std::strcmp(language, "en") == 0 || std::strcmp(language, "fr") == 0);
  SetEnglish(language_known ? std::strcmp(language, "en") == 0 : EnvironmentAsksForEnglish());
  const bool best = TakeBestOption(argc, argv);
  ShownNames shown = FindShownNames(argc, argv);
  if (language && !language_known) {
    const std::string option = std::string("--lang=") + language;
    status = Fail(option.c_str(), TextOf(Text::UnknownLanguage));
  } else if (IsOnlyOption(argc, argv, "--help")) {
    Say(TextOf(Text::Usage));
    Say(TextOf(Text::HelpMore));
  } else if (IsOnlyOption(argc, argv, "--version")) {
    Print("tosk %s\n", TOSK_VERSION);
  } else if (argc <= 3) {
    Say(TextOf(Text::Usage));
    status = EXIT_USAGE;
  } else if (std::strlen(argv[1]) != 1 || !std::strpbrk(argv[1], "DEde")) {
    status = Fail(argv[1], TextOf(Text::UnknownCode));
  } else if (argc == 5 && std::strlen(argv[4]) > TEXT_MAX) {
    status = Fail(argv[4], TextOf(Text::TextTooLong));
  } else if (!OpenSource(argv[2])) {
    status = Fail(Shown(shown.source, argv[2]), OpenFailureCause());
  } else if (!OpenDestination(argv[3])) {
    status = Fail(Shown(shown.destination, argv[3]), OpenFailureCause());
  } else {
    // The codec's state is allocated at its first use: no room for it (or
    // for the lines about the run) fails the run as a write failure does.
    bool out_of_memory = false;
    try {
      Print(
          "%s",
          tosk::NameLines(Shown(shown.source, argv[2]), Shown(shown.destination, argv[3])).c_str());
      if (argc == 5) {
        for (const char* t = argv[4]; *t; ++t) PutByte(static_cast<unsigned char>(*t));
      }
      if ((argv[1][0] & ~0x20) == 'E') {
        Encode(best ? tosk::Parse::Best : tosk::Parse::Greedy);
      } else {
        Decode();
      }
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
    status = FinishRun(argv[3], Shown(shown.source, argv[2]), Shown(shown.destination, argv[3]),
                       out_of_memory);
  }
  (void)std::fflush(stdout);
  return status;
}
