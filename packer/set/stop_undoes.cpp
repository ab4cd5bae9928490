// The undoes of a stopped run, kept in the platform's stop slots.
#include "set/stop_undoes.h"

#include <string_view>

#include "messages.h"
#include "platform/platform.h"

StopUndoes::StopUndoes() {
  std::string text = MessageText(Message::StoppedBySignal);
  std::size_t number = text.find("%s");
  SetStopLine(MessagesGoToStandardError(), ConsoleBytes(std::string_view(text).substr(0, number)),
              ConsoleBytes(std::string_view(text).substr(number + 2)));
  // The lock files the run made are removed on a stop by their own slots
  // (RunLock), from the moment they are made.
  InstallStopHandlers();
}

StopUndoes::~StopUndoes() {
  SetStopLine(-1, {}, {});
  SetVolumeCutOnStop(-1, 0);
  for (const Registered& file : files_) KeepOnStopSignal(file.slot);
}

void StopUndoes::Remove(const char* path) {
  for (const Registered& file : files_) {
    if (file.path == path) return;
  }
  files_.push_back({path, RemoveOnStopSignal(path)});
}
