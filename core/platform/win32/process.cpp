/*
 * Starts child programs with CreateProcessW. lookPath resolves the program against PATH and
 * PATHEXT, appendArg builds the command line, and spawn hands the child exactly three standard
 * handles through an explicit inherit list. start maps each stream to the caller's handle or the
 * NUL device. run can also connect pipes that Reader threads drain while the child runs. Child
 * owns a process handle stored as an integer, closed by waiting, releasing or destruction; a
 * moved-from or released Child holds -1.
 */
#include "core/platform/process.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/win32/wide.h"

namespace morvane::platform {

using win32::Handle;
using win32::widen;

namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child ended: a grandchild
// that inherited the pipe must not keep the caller waiting for ever.
constexpr std::chrono::milliseconds drainGrace{2000};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Example: PATHEXT ".COM;exe;;.Bat" yields ".com", ".exe", ".bat": entries are lower-cased and
// given a leading dot, and empty ones are skipped. Looping while start <= size still reads the
// entry after the last ';'. An unset or empty PATHEXT falls back to four common extensions.
std::vector<std::string> pathExts() {
  std::vector<std::string> exts;
  std::string list = getEnv("PATHEXT").value_or("");
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string e = lower(list.substr(start, end - start));
    if (!e.empty()) exts.push_back(e.front() == '.' ? e : "." + e);
    start = end + 1;
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  return exts;
}

// A folder with a matching name is not taken as a program.
bool isFile(const std::string& path) {
  auto st = fileStatus(path);
  return st && !st->isDir;
}

// A name with an extension of its own is tried as it is first; then with each
// PATHEXT extension appended ("rundll32" -> "rundll32.exe").
std::optional<std::string> findExecutable(const std::string& file, const std::vector<std::string>& exts) {
  // A dot counts as an extension only after the last separator or colon: "C:\tools.d\run" has
  // none, "run.cmd" has one.
  auto dot = file.rfind('.');
  bool hasExt =
      dot != std::string::npos && (file.find_last_of(":\\/") == std::string::npos || file.find_last_of(":\\/") < dot);
  if (hasExt && isFile(file)) return file;
  for (const auto& e : exts)
    if (isFile(file + e)) return file + e;
  return std::nullopt;
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it
// back unchanged.
void appendArg(std::string& line, const std::string& s) {
  // An empty argument must appear as "" or it would vanish from the command line.
  if (s.empty()) {
    line += "\"\"";
    return;
  }
  bool special = false, space = false;
  for (char c : s) {
    if (c == '"' || c == '\\') special = true;
    if (c == ' ' || c == '\t') space = true;
  }
  // Plain words go in unquoted. Words with blanks but no quote or backslash are just wrapped in
  // quotes.
  if (!special && !space) {
    line += s;
    return;
  }
  if (!special) {
    line += '"' + s + '"';
    return;
  }
  // Backslashes are literal unless a quote follows them, so only runs before a quote are doubled,
  // plus one more to escape the quote. Example: a\"b becomes a\\\"b.
  if (space) line += '"';
  std::size_t slashes = 0;
  for (char c : s) {
    if (c == '\\') {
      ++slashes;
    } else {
      if (c == '"') line.append(slashes + 1, '\\');
      slashes = 0;
    }
    line += c;
  }
  if (space) {
    line.append(slashes, '\\');
    line += '"';
  }
}

// Builds the wide block CreateProcessW expects: each entry ends with a null and one more null ends
// the block. When no entry remains, the block is two nulls.
std::wstring environmentBlock(const std::vector<std::string>& env) {
  std::vector<std::string> entries = env;
  // Without SYSTEMROOT many programs can't load their DLLs.
  bool hasRoot =
      std::ranges::any_of(entries, [](const std::string& e) { return lower(e.substr(0, 11)) == "systemroot="; });
  // The check compares the first 11 characters without case, so "SystemRoot=..." also counts. When
  // the entry is missing, its value is copied from this process.
  if (!hasRoot)
    if (auto root = getEnv("SYSTEMROOT")) entries.push_back("SYSTEMROOT=" + *root);
  std::wstring block;
  for (const auto& e : entries) {
    block += widen(e);
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Duplicates one of this process's standard handles as inheritable. A missing standard handle, as
// in a program without a console, gives an empty Handle.
Handle inheritable(HANDLE h) {
  HANDLE dup = nullptr;
  if (!h || h == INVALID_HANDLE_VALUE) return Handle();
  if (!::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return Handle();
  return Handle(dup);
}

Handle nullDevice(bool write) {
  // bInheritHandle is TRUE so that the child can receive the handle.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, 0, nullptr));
}

// Both handles are created inheritable. The read end, which this process keeps, then loses
// inheritance, so the child can get only the write end.
Status makePipe(Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return std::unexpected(systemError("pipe", static_cast<long>(::GetLastError())));
  // Only the child's end is inherited.
  ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  readEnd.reset(r);
  writeEnd.reset(w);
  return {};
}

// Inherit falls back to the NUL device when the caller has no such handle. For output and error
// the device is opened for writing.
Handle streamHandle(Stream s, DWORD which) {
  if (s == Stream::Inherit) {
    Handle h = inheritable(::GetStdHandle(which));
    if (h.valid()) return h;
  }
  return nullDevice(which != STD_INPUT_HANDLE);
}

struct Started {
  Handle process;
  DWORD pid = 0;
};

// lookPath finds the executable, but the command line starts with spec.program as given, so the
// child's first argument matches what the caller wrote.
Result<Started> spawn(const ProcessSpec& spec, HANDLE in, HANDLE out, HANDLE err) {
  auto path = lookPath(spec.program);
  if (!path) return std::unexpected(path.error());

  std::string line;
  appendArg(line, spec.program);
  for (const auto& a : spec.args) {
    line += ' ';
    appendArg(line, a);
  }
  std::wstring wline = widen(line);
  std::wstring wpath = widen(*path);
  std::wstring wdir = widen(spec.workDir);
  std::wstring env;
  if (spec.env) env = environmentBlock(*spec.env);

  // Only the three standard handles go to the child: not our sockets, not
  // the pipes of other children.
  std::vector<HANDLE> inherit;
  // Each distinct handle enters the list once; with combined output, out and err are the same
  // pipe.
  for (HANDLE h : {in, out, err})
    if (std::ranges::find(inherit, h) == inherit.end()) inherit.push_back(h);
  // The first call only reports the buffer size the attribute list needs.
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return std::unexpected(systemError("InitializeProcThreadAttributeList", static_cast<long>(::GetLastError())));
  // Deletes the list on every return from here on, whether CreateProcessW used it or failed.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } guard{attrs};
  ::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                              inherit.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in;
  si.StartupInfo.hStdOutput = out;
  si.StartupInfo.hStdError = err;
  si.lpAttributeList = attrs;
  if (spec.hideWindow) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
  }
  // CREATE_UNICODE_ENVIRONMENT matches the wide block from environmentBlock.
  // EXTENDED_STARTUPINFO_PRESENT makes the call read lpAttributeList and its handle list.
  DWORD flags = spec.creationFlags | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION pi{};
  // wline is passed as a writable buffer because CreateProcessW may change it. Inheritance must be
  // TRUE for the handle list to apply. A null environment or folder makes the child use the
  // caller's own.
  if (!::CreateProcessW(wpath.c_str(), wline.data(), nullptr, nullptr, TRUE, flags, spec.env ? env.data() : nullptr,
                        spec.workDir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi))
    return std::unexpected(systemError("fork/exec " + *path, static_cast<long>(::GetLastError())));
  ::CloseHandle(pi.hThread);
  // The thread handle was closed at once; only the process handle is kept.
  return Started{Handle(pi.hProcess), pi.dwProcessId};
}

// Always reports exited, since the exit code is all Windows gives. A child ended by
// TerminateProcess here shows code 1.
ExitStatus exitStatusOf(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return ExitStatus{true, static_cast<long>(code)};
}

// Reads a pipe to its end on a thread of its own. The state is shared with
// the thread, so a reader still blocked by a grandchild that holds the pipe
// can be left behind safely.
struct Reader {
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::string data;
    bool done = false;
  };
  // Shared with the thread, so a reader left behind by take keeps valid state after the Reader is
  // gone.
  std::shared_ptr<State> state = std::make_shared<State>();

  void start(Handle pipe) {
    std::thread([st = state, h = std::make_shared<Handle>(std::move(pipe))] {
      char buf[65536];
      for (;;) {
        DWORD n = 0;
        // Once every write end is closed, ReadFile fails or returns 0 bytes, and either ends the
        // loop.
        if (!::ReadFile(h->get(), buf, sizeof buf, &n, nullptr) || n == 0) break;
        std::lock_guard lock(st->mu);
        st->data.append(buf, n);
      }
      std::lock_guard lock(st->mu);
      st->done = true;
      st->cv.notify_all();
    }).detach();
  }

  // Waits until the reader finishes or until passes, then moves out what was read so far; a later
  // call returns whatever arrived since.
  std::string take(Clock::time_point until) {
    std::unique_lock lock(state->mu);
    state->cv.wait_until(lock, until, [&] { return state->done; });
    return std::move(state->data);
  }
};

}  // namespace

// The code is shown unsigned, so a status such as 0xC0000005 reads 3221225477 rather than a
// negative number.
std::string ExitStatus::describe() const { return "exit status " + std::to_string(static_cast<unsigned long>(code)); }

Result<std::string> lookPath(const std::string& name) {
  auto exts = pathExts();
  // A colon, backslash or slash marks a path: only PATHEXT is tried, with no search. Example:
  // "bin\tool" may resolve to "bin\tool.exe".
  if (name.find_first_of(":\\/") != std::string::npos) {
    if (auto f = findExecutable(name, exts)) return *f;
    return std::unexpected(Error{"exec: \"" + name + "\": file does not exist", ERROR_FILE_NOT_FOUND});
  }
  std::string pathVar = getEnv("PATH").value_or("");
  std::size_t start = 0;
  while (start <= pathVar.size()) {
    std::size_t end = pathVar.find(';', start);
    if (end == std::string::npos) end = pathVar.size();
    std::string dir = pathVar.substr(start, end - start);
    // Quotes around PATH entries, as used for folders with blanks, are dropped before joining.
    std::erase(dir, '"');
    if (!dir.empty())
      if (auto f = findExecutable(dir + "\\" + name, exts)) return *f;
    start = end + 1;
  }
  return fail("exec: \"" + name + "\": executable file not found in %PATH%");
}

// The moved-from Child keeps no handle, so its destructor closes nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), handle_(other.handle_), ownGroup_(other.ownGroup_) {
  other.pid_ = 0;
  other.handle_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // A handle already held is closed first, leaving that child running on its own.
    release();
    pid_ = other.pid_;
    handle_ = other.handle_;
    ownGroup_ = other.ownGroup_;
    other.pid_ = 0;
    other.handle_ = -1;
  }
  return *this;
}

Child::~Child() { release(); }

Result<ExitStatus> Child::wait() {
  // A successful wait releases the handle, so a second wait fails here.
  if (handle_ == -1) return fail("wait: process already waited for or released");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  if (::WaitForSingleObject(h, INFINITE) != WAIT_OBJECT_0)
    return std::unexpected(systemError("wait", static_cast<long>(::GetLastError())));
  ExitStatus st = exitStatusOf(h);
  release();
  return st;
}

Result<std::optional<ExitStatus>> Child::waitFor(std::chrono::milliseconds limit) {
  if (handle_ == -1) return fail("wait: process already waited for or released");
  HANDLE h = reinterpret_cast<HANDLE>(handle_);
  // A negative limit is clamped to 0, which only polls.
  DWORD r = ::WaitForSingleObject(h, static_cast<DWORD>(std::max<long long>(limit.count(), 0)));
  // On time-out the handle is kept, so the caller can wait again or kill.
  if (r == WAIT_TIMEOUT) return std::optional<ExitStatus>();
  if (r != WAIT_OBJECT_0) return std::unexpected(systemError("wait", static_cast<long>(::GetLastError())));
  ExitStatus st = exitStatusOf(h);
  release();
  return std::optional<ExitStatus>(st);
}

Status Child::kill() {
  if (handle_ == -1) return fail("kill: process already waited for or released");
  if (!::TerminateProcess(reinterpret_cast<HANDLE>(handle_), 1)) {
    DWORD err = ::GetLastError();
    // Already ended: nothing to kill.
    if (err != ERROR_ACCESS_DENIED) return std::unexpected(systemError("TerminateProcess", static_cast<long>(err)));
  }
  return {};
}

// Closing the handle neither waits for the child nor ends it.
void Child::release() {
  if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
  pid_ = 0;
}

Result<Child> start(const ProcessSpec& spec) {
  // Capture has no pipe here and becomes Null. The three Handles close when start returns, after
  // the child holds its own inherited copies.
  Handle in = streamHandle(spec.in == Stream::Capture ? Stream::Null : spec.in, STD_INPUT_HANDLE);
  Handle out = streamHandle(spec.out == Stream::Capture ? Stream::Null : spec.out, STD_OUTPUT_HANDLE);
  Handle err = streamHandle(spec.err == Stream::Capture ? Stream::Null : spec.err, STD_ERROR_HANDLE);
  auto started = spawn(spec, in.get(), out.get(), err.get());
  if (!started) return std::unexpected(started.error());
  Child c;
  c.pid_ = static_cast<long>(started->pid);
  // Ownership of the process handle passes from the Handle to the Child.
  c.handle_ = reinterpret_cast<std::intptr_t>(started->process.release());
  return c;
}

Result<RunResult> run(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  Handle in = streamHandle(spec.in == Stream::Capture ? Stream::Null : spec.in, STD_INPUT_HANDLE);
  Handle outRead, outWrite, errRead, errWrite;
  Handle out, err;
  if (spec.out == Stream::Capture) {
    if (auto s = makePipe(outRead, outWrite); !s) return std::unexpected(s.error());
  } else {
    out = streamHandle(spec.out, STD_OUTPUT_HANDLE);
  }
  // combined applies only when out is captured. err then shares the output pipe whatever spec.err
  // says, and result.err stays empty.
  const bool combined = spec.out == Stream::Capture && spec.combineOutput;
  if (spec.err == Stream::Capture && !combined) {
    if (auto s = makePipe(errRead, errWrite); !s) return std::unexpected(s.error());
  } else if (!combined) {
    err = streamHandle(spec.err, STD_ERROR_HANDLE);
  }
  HANDLE outH = outWrite.valid() ? outWrite.get() : out.get();
  HANDLE errH = combined ? outH : errWrite.valid() ? errWrite.get() : err.get();
  auto started = spawn(spec, in.get(), outH, errH);
  if (!started) return std::unexpected(started.error());
  // Our copies of the write ends must go, or the reads never see the end.
  outWrite.reset();
  errWrite.reset();

  Reader outReader, errReader;
  if (outRead.valid()) outReader.start(std::move(outRead));
  if (errRead.valid()) errReader.start(std::move(errRead));

  RunResult result;
  HANDLE process = started->process.get();
  // A zero or negative limit waits without end.
  DWORD wait = limit.count() > 0 ? static_cast<DWORD>(limit.count()) : INFINITE;
  DWORD r = ::WaitForSingleObject(process, wait);
  // On time-out the child is ended with code 1 and waited for, so the exit code read next is
  // final.
  if (r == WAIT_TIMEOUT) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    result.timedOut = true;
  } else if (r != WAIT_OBJECT_0) {
    return std::unexpected(systemError("wait", static_cast<long>(::GetLastError())));
  }
  result.status = exitStatusOf(process);
  // One grace deadline, counted from the child's end, covers both readers. Output arriving after
  // it is left to the reader thread.
  auto until = Clock::now() + drainGrace;
  if (spec.out == Stream::Capture) result.out = outReader.take(until);
  if (spec.err == Stream::Capture && !combined) result.err = errReader.take(until);
  return result;
}

}  // namespace morvane::platform

namespace morvane::platform {

// Always appends ".exe", even to a name that already has it.
std::string programFileName(std::string_view name) { return std::string(name) + ".exe"; }

std::vector<std::string> ownArguments() {
  std::vector<std::string> args;
  int n = 0;
  // argv[0] is this program's own name and is skipped. A failed split gives no arguments.
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!argv) return args;
  for (int i = 1; i < n; ++i) args.push_back(win32::narrow(argv[i]));
  ::LocalFree(argv);
  return args;
}

}  // namespace morvane::platform
