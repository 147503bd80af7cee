// The terminal and the stop signals of the agent's debug runs.
//
// A debug run with a console (-d) prints to the terminal and stops on Ctrl+C
// (SIGINT). A faceless debug run (-f) writes nothing to the terminal, stops
// when the process is asked to end (SIGINT, SIGTERM) and outlives the session
// that started it (SIGHUP is ignored). Signals are never acted on inside a signal handler: the handler
// only writes the signal's number into a pipe, and a thread of the watch reads
// it and calls the caller's function there.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class StopSignalSet {
  kInterrupt,  // SIGINT (Ctrl+C)
  kFaceless,   // SIGINT, SIGTERM; SIGHUP is ignored meanwhile (a log-off
               // does not end a run that has no terminal)
};

// Active while it exists: the signals of its set call its function; when it
// goes away their former dispositions are back.
class SignalWatch {
 public:
  virtual ~SignalWatch() = default;
};

class Console {
 public:
  virtual ~Console() = default;
  // Makes sure the process can print to its terminal; harmless when repeated.
  virtual void Open() = 0;
  // Writes text to standard output.
  virtual void Write(std::string_view text) = 0;
  // Writes text to standard error: what went wrong, apart from the output,
  // so that it is seen also when the output goes elsewhere.
  virtual void WriteError(std::string_view text) = 0;
  // Points standard input, output and error at /dev/null so that nothing of
  // the process reaches the terminal any more.
  virtual void Detach() = 0;
  // Calls onSignal(signal number) on a thread of the watch for every signal
  // of the set that arrives. Null when the signals cannot be watched (only
  // one watch may exist at a time in a process).
  virtual std::unique_ptr<SignalWatch> WatchStopSignals(StopSignalSet set,
                                                        std::function<void(int)> onSignal) = 0;
};

// The process's real terminal and signals. On Windows, Ctrl+C and
// Ctrl+Break arrive as SIGINT; in the faceless set a console close, a
// shutdown and the end of the session (the hidden window's end-of-session
// messages) arrive as SIGTERM.
std::unique_ptr<Console> NewPosixConsole();
std::unique_ptr<Console> NewSystemConsole();

// For a program with a window of its own that can also print lines (the
// update program's line mode): when standard output and error lead nowhere,
// as a Windows program with a window is started, they are joined to the
// console of the process that started it, switched to UTF-8 output. Nothing
// to do on Linux.
void AttachParentConsole();

enum class SecretInput {
  kRead,         // *line holds what was typed, without its line end
  kNotTerminal,  // standard input is no terminal: nothing was read
  kEnded,        // the input ended (or failed) before a line end
};

// Asks for a secret on the terminal: writes prompt to standard error, reads
// one line from standard input without showing what is typed, then moves to
// the next line. Only when standard input is a terminal.
SecretInput ReadSecretLine(std::string_view prompt, std::string* line);

// Whether standard input and standard output are both a terminal (POSIX:
// isatty; Windows: a console, GetConsoleMode succeeds), and whether standard
// output alone is one.
bool StandardStreamsAreTerminal();
bool StandardOutputIsTerminal();
// Whether text for the terminal is to be written in UTF-8: POSIX asks the
// character type of the locale in force (set it with setlocale(LC_CTYPE, "")
// first); the Windows console is switched to the UTF-8 code page, so true.
bool TerminalWantsUtf8();

// Records what is written; Raise delivers a signal to the active watch on the
// caller's thread.
class FakeConsole : public Console {
 public:
  void Open() override;
  void Write(std::string_view text) override;
  // Recorded in output() too, in its place, and on its own in errors().
  void WriteError(std::string_view text) override;
  void Detach() override;
  std::unique_ptr<SignalWatch> WatchStopSignals(StopSignalSet set,
                                                std::function<void(int)> onSignal) override;

  // Delivers signal to the watch when one is active and the signal is in its
  // set; returns whether it was delivered.
  bool Raise(int signal);
  std::string output() const;
  std::string errors() const;
  int opens() const;
  int detaches() const;
  bool watching() const;

 private:
  class Watch;
  mutable std::mutex mutex_;
  std::string output_;
  std::string errors_;
  int opens_ = 0;
  int detaches_ = 0;
  bool active_ = false;
  StopSignalSet set_ = StopSignalSet::kInterrupt;
  std::function<void(int)> onSignal_;
};

}  // namespace platform
