// The keyboard poll: only when standard input is a terminal, which is put
// into non-canonical, no-echo mode at the first poll. The saved mode comes
// back on every way out: a normal exit, EndRun, and SIGINT/SIGTERM/SIGHUP,
// whose handler also ends the run's child and removes its registered files
// (EndStoppedRun). SIGXFSZ is ignored, so that the file size limit fails a
// write as a full disk does.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "platform.h"
#include "posix_internal.h"

namespace {

constexpr int KEY_ESC = 27;
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

// The terminal is the process's, and a stop signal's handler puts its mode
// back: what the keyboard's polls changed is known process-wide.
bool terminal_checked = false;               // process-wide: the first poll has looked at stdin
volatile sig_atomic_t terminal_changed = 0;  // process-wide: saved_mode must be put back
termios saved_mode;                          // process-wide: restored by the stop signal's handler
bool handlers_installed = false;             // process-wide: a signal's handler is the process's

void RestoreAndReraise(int signal_number) {
  if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  terminal_changed = 0;
  EndStoppedRun(signal_number);
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);  // delivered with the default action once we return
}

}  // namespace

void InstallStopHandlers() {
  if (handlers_installed) return;
  handlers_installed = true;
  (void)std::atexit(RestoreTerminal);
  for (int signal_number : STOP_SIGNALS) {
    struct sigaction old_action;
    if (sigaction(signal_number, nullptr, &old_action) != 0) continue;
    if (old_action.sa_handler == SIG_IGN) continue;  // keep what our caller chose
    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    // A second stop signal waits for the first one's handler.
    sigemptyset(&action.sa_mask);
    for (int held : STOP_SIGNALS) sigaddset(&action.sa_mask, held);
    sigaction(signal_number, &action, nullptr);
  }
}

void IgnoreFileSizeSignal() {
  (void)std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Whether keys can be polled; sets the terminal mode at the first call.
bool PrepareTerminal() {
  if (terminal_checked) return terminal_changed != 0;
  terminal_checked = true;
  if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_mode) != 0) return false;
  InstallStopHandlers();
  termios raw = saved_mode;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  raw.c_cc[VMIN] = 0;  // a read never waits
  raw.c_cc[VTIME] = 0;
  terminal_changed = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    terminal_changed = 0;
    return false;
  }
  return true;
}

bool InputWaiting() {
  pollfd fd = {STDIN_FILENO, POLLIN, 0};
  return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

}  // namespace

void RestoreTerminal() {
  if (terminal_changed) tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
  terminal_changed = 0;
}

void ResetKeyboard() {
  terminal_checked = false;
}

bool PosixKeyPressed() {
  return PrepareTerminal() && InputWaiting();
}

int PosixReadKey() {
  if (!PrepareTerminal()) return -1;
  unsigned char key;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

bool EscPressed() {
  if (!platform.key_pressed()) return false;
  if (platform.read_key() != KEY_ESC) return false;
  // An arrow or function key sends ESC with "[" or "O" and more right behind
  // it; only an ESC on its own stops the run.
  if (!platform.key_pressed()) return true;
  int next = platform.read_key();
  if (next != '[' && next != 'O') return true;
  while (platform.key_pressed()) platform.read_key();
  return false;
}
