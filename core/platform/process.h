// Starting other programs: the arguments, working folder, environment,
// window and creation flags, standard streams, waiting, and killing at a
// deadline. POSIX: posix_spawn; Windows: CreateProcessW.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace morvane::platform {

enum class Stream {
  Inherit,  // the caller's own stream
  Null,     // the null device
  Capture,  // collected into a buffer (run only)
};

// Windows creation flags, by their Win32 values; POSIX honours
// createNewProcessGroup (the child leads a process group of its own) and
// ignores the others.
inline constexpr std::uint32_t createNewProcessGroup = 0x00000200;  // CREATE_NEW_PROCESS_GROUP
inline constexpr std::uint32_t createNoWindow = 0x08000000;         // CREATE_NO_WINDOW
inline constexpr std::uint32_t detachedProcess = 0x00000008;        // DETACHED_PROCESS

struct ProcessSpec {
  // A path, or a bare name looked up on the search path (with PATHEXT on
  // Windows). The first argument the child sees is this text as given.
  std::string program;
  std::vector<std::string> args;  // the arguments after the program name
  std::string workDir;            // empty: the caller's working folder
  // "NAME=value" entries; nullopt: the caller's environment.
  std::optional<std::vector<std::string>> env;
  bool hideWindow = false;  // Windows: the first window starts hidden (SW_HIDE)
  std::uint32_t creationFlags = 0;
  Stream in = Stream::Null;
  Stream out = Stream::Inherit;
  Stream err = Stream::Inherit;
  // With out = Capture: standard error goes into the same buffer, in the
  // order the child wrote it.
  bool combineOutput = false;
};

struct ExitStatus {
  bool exited = false;  // ended by itself (code holds its exit status)
  long code = 0;        // exit status, or the signal that ended it (POSIX)
  bool success() const { return exited && code == 0; }
  // "exit status 1", "signal: killed".
  std::string describe() const;
};

struct RunResult {
  ExitStatus status;
  std::string out;        // captured standard output (and error, when combined)
  std::string err;        // captured standard error
  bool timedOut = false;  // the limit passed and the child was killed
};

// A started child process. Owns the process handle; the destructor releases
// it without waiting (the child goes on and is reaped in the background).
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  long pid() const { return pid_; }
  // Waits for the end.
  Result<ExitStatus> wait();
  // Waits until the child ends or the time passes; nullopt when it still runs.
  Result<std::optional<ExitStatus>> waitFor(std::chrono::milliseconds limit);
  // Ends the child at once (SIGKILL / TerminateProcess).
  Status kill();
  // Lets the child go on alone: no wait, no handle kept.
  void release();

 private:
  friend Result<Child> start(const ProcessSpec& spec);
  friend Result<RunResult> run(const ProcessSpec& spec, std::chrono::milliseconds limit);
  long pid_ = 0;
  std::intptr_t handle_ = -1;  // Windows process handle; POSIX: a pidfd, or -1
  bool ownGroup_ = false;      // POSIX: the child leads its own process group
};

// Starts the program. Capture is not available here (use run); a Capture
// stream is treated as Null.
Result<Child> start(const ProcessSpec& spec);

// Starts the program, collects what it writes to captured streams, and waits
// for its end; with a positive limit, kills it when the limit passes. Fails
// only when the program cannot be started.
Result<RunResult> run(const ProcessSpec& spec, std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// Finds a program the way start does: a name with a separator is taken as
// it is; a bare name is searched on PATH. Error text as the exec package of
// other tools words it: exec: "name": executable file not found in $PATH.
Result<std::string> lookPath(const std::string& name);

// A program's file name on this platform: "Lumaro" -> "Lumaro.exe" on
// Windows, "Lumaro" on Linux.
std::string programFileName(std::string_view name);

// The arguments this program was started with, after its own name, in
// UTF-8 (Windows: the command line split by the C runtime's rules).
std::vector<std::string> ownArguments();

// The environment with entries appended; a later entry replaces an earlier
// one of the same name (compared without case on Windows).
std::vector<std::string> mergeEnvironment(std::vector<std::string> base, const std::vector<std::string>& extra);

}  // namespace morvane::platform
