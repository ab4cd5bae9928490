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
#include "tosk.h"
#include "version.h"

namespace {

// The text argument is counted in 8 bits.
constexpr std::size_t TEXT_MAX = 255;

void ShowUsage() {
  Say("Utilitaire de compression de type LZH.\n\r\n\r");
  Say("Appel :\n\r");
  Say("TOSK <code> source destination <texte \x82ventuel>.\n\r");
  Say("code = e (compactage).\n\r");
  Say("code = d (d\x82"
      "compactage).\n\r");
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
  const bool best = TakeBestOption(argc, argv);
  ShownNames shown = FindShownNames(argc, argv);
  if (IsOnlyOption(argc, argv, "--help")) {
    ShowUsage();
    Say("TOSK e --best source destination <texte \x82ventuel>.\n\r");
    Say("TOSK --help | --version.\n\r");
  } else if (IsOnlyOption(argc, argv, "--version")) {
    Print("tosk %s\n", TOSK_VERSION);
  } else if (argc <= 3) {
    ShowUsage();
    status = EXIT_USAGE;
  } else if (std::strlen(argv[1]) != 1 || !std::strpbrk(argv[1], "DEde")) {
    status = Fail(argv[1], "unknown code (e to compress, d to expand)");
  } else if (argc == 5 && std::strlen(argv[4]) > TEXT_MAX) {
    status = Fail(argv[4], "text over 255 bytes");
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
