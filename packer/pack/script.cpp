// The script of a packing run: reading it as text and cutting it into items.
#include "pack/script.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "messages.h"
#include "platform/dos_names.h"
#include "platform/platform.h"

Script Script::FromText(std::string_view raw) {
  Script script;
  script.text_.clear();
  script.text_.reserve(raw.size() + 1);
  for (char c : raw) {
    if (c == SCRIPT_END) break;  // Ctrl-Z ends the text
    if (c == '\r') continue;     // dropped, not a separator
    script.text_.push_back(c);
  }
  script.text_.push_back(SCRIPT_END);
  return script;
}

Script Script::FromItems(std::vector<std::string> items) {
  Script script;
  script.listed_ = std::move(items);
  script.listed_form_ = true;
  return script;
}

// The script-not-found message, then the name that was tried and why.
[[noreturn]] static void RefuseScript(const char* script, const std::string& reason) {
  PrintMessage(Message::ScriptNotFound);
  PrintDetail(script, reason.c_str());
  EndRun(EXIT_FAILED);
}

// "kelvor c DIR" with no DIR.TXT: the user took c for a command that packs
// a directory, so the refusal says what c reads and how to make it.
static void HintIfFolder(const char* script, const Platform& platform) {
  std::string folder = script;
  if (folder.size() > 4) folder.resize(folder.size() - 4);  // the ".TXT" added
  FileInfo st;
  if (!platform.stat_at(WORKING_DIRECTORY, ResolveExistingName(folder.c_str()).c_str(), &st,
                        Links::Followed) ||
      st.kind != FileKind::Directory) {
    return;
  }
  // "./DIR" keeps DIR's own name out of the stored names, which drop
  // everything up to the second separator.
  std::string listed = folder[0] == '/' || folder.rfind("./", 0) == 0 ? folder : "./" + folder;
  std::string reason = FormatText(ReasonText(Reason::ScriptIsFolder), listed.c_str(),
                                  (folder + ".txt").c_str(), folder.c_str());
  PrintDetail(folder.c_str(), reason.c_str());
}

static void CheckScriptFile(const char* script, const FileInfo& st) {
  if (st.kind == FileKind::Directory) RefuseScript(script, ReasonText(Reason::IsDirectory));
  // A FIFO would wait for a writer, a device such as /dev/zero never end.
  if (st.kind != FileKind::Regular) RefuseScript(script, ReasonText(Reason::NotRegularFile));
  if (st.size > SCRIPT_SIZE_MAX) RefuseScript(script, ReasonText(Reason::OverScriptLimit));
}

bool ScriptCanBeFound(const std::string& name, const Platform& platform) {
  FileInfo st;
  return platform.stat_at(WORKING_DIRECTORY, ResolveExistingName(name.c_str()).c_str(), &st,
                          Links::Followed);
}

Script ReadScriptFile(const std::string& name, const Platform& platform) {
  const char* script = name.c_str();
  std::string host_path = ResolveExistingName(script);
  // Looked at before it is opened: opening a FIFO would already wait.
  FileInfo st;
  if (!platform.stat_at(WORKING_DIRECTORY, host_path.c_str(), &st, Links::Followed)) {
    int error = errno;
    PrintMessage(Message::ScriptNotFound);
    PrintDetail(script, FormatText(ReasonText(Reason::SystemError), std::strerror(error)).c_str());
    if (error == ENOENT) HintIfFolder(script, platform);
    EndRun(EXIT_FAILED);
  }
  CheckScriptFile(script, st);
  int fd = OpenByDosName(script, OpenHow::Read);
  if (fd < 0) {
    RefuseScript(script, FormatText(ReasonText(Reason::SystemError), std::strerror(errno)));
  }
  // What was opened may have been swapped since the look.
  if (platform.stat_fd(fd, &st)) CheckScriptFile(script, st);
  std::string raw;
  char chunk[65536];
  for (;;) {
    if (raw.size() > static_cast<std::size_t>(SCRIPT_SIZE_MAX)) {
      platform.close(fd);
      RefuseScript(script, ReasonText(Reason::OverScriptLimit));
    }
    ssize_t got = platform.read(fd, chunk, sizeof chunk);
    if (got < 0) {
      int error = errno;
      platform.close(fd);
      PrintMessage(Message::DamagedVolume, HostText{script}, std::strerror(error));
      EndRun(EXIT_FAILED);
    }
    if (got == 0) break;
    raw.append(chunk, static_cast<std::size_t>(got));
  }
  platform.close(fd);
  return Script::FromText(raw);
}

// Spaces, tabs and line feeds separate items.
static bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// The next run of bytes between separators, the cursor put after it; false
// at the end of the text.
bool Script::Cursor::NextRun(std::string_view& run) {
  const std::string& text = script_->text_;
  std::size_t i = at_;
  while (IsSeparator(text[i])) ++i;
  if (text[i] == SCRIPT_END) {
    at_ = i;
    return false;
  }
  std::size_t start = i;
  while (!IsSeparator(text[i]) && text[i] != SCRIPT_END) ++i;
  run = std::string_view(text).substr(start, i - start);
  at_ = i;
  return true;
}

bool Script::Cursor::Next(std::string_view& item) {
  if (script_->listed_form_) {
    if (at_ >= script_->listed_.size()) return false;
    item = script_->listed_[at_++];
    return true;
  }
  std::string_view run;
  while (NextRun(run)) {
    // A zero byte ends the item, as it ends a string; the rest of the run
    // is no item of its own. A run that begins with one holds no item.
    item = run.substr(0, run.find('\0'));
    if (!item.empty()) return true;
  }
  return false;
}

std::vector<CutItem> Script::ItemsCutByNul() const {
  std::vector<CutItem> cut;
  if (listed_form_) return cut;  // a listed item holds no zero byte
  Cursor cursor(*this);
  std::string_view run;
  while (cursor.NextRun(run)) {
    std::size_t nul = run.find('\0');
    if (nul != std::string_view::npos) cut.push_back({run.substr(0, nul), run.substr(nul + 1)});
  }
  return cut;
}
