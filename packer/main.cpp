// kelvor: packs the files a script lists into a set of volume files, or
// restores the files of one volume. This file reads the command line only.
#include "messages.h"
#include "options.h"
#include "pack.h"
#include "platform/platform.h"
#include "unpack.h"

int main(int argc, char** argv) {
  PrintBanner();
  switch (ParseArguments(argc, argv)) {
    case Action::ShowUsage:
      PrintUsage();
      break;
    case Action::UnknownCode:
      PrintUsage();
      EndRun(EXIT_USAGE);
    case Action::NoScriptName:
      PrintMessage(Message::NoScriptName);
      PrintUsage();
      EndRun(EXIT_USAGE);
    case Action::Pack:
      PackScript();
      break;
    case Action::Unpack:
      UnpackVolume();
      break;
  }
  EndRun(EXIT_DONE);
}
