/*
 * Starts child processes with posix_spawn and waits for them. spawn finds the program on PATH,
 * wires the standard streams, closes every other descriptor and resets signals in the child; start
 * and run then give a Child the pid, a pidfd where the kernel offers one, and whether the child
 * leads its own process group. A Child owns its pid until wait, a finished waitFor or release, and
 * one dropped unwaited is reaped on a detached thread. run captures output through pipes while
 * polling them and the pidfd together, kills on timeout and keeps reading briefly after exit. PATH
 * lookup and the process's own arguments are also here.
 */
#include "core/platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <thread>

#include "core/platform/env.h"
#include "core/platform/fs.h"

// Handed to the child as its environment when the spec gives none.
extern char** environ;

namespace morvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output is still collected after the child ended: a grandchild
// that inherited the pipe must not keep the caller waiting for ever.
constexpr std::chrono::milliseconds drainGrace{2000};

// Any execute bit counts, not only the caller's own; a failed stat leaves its errno in err, while
// a directory or a file without execute bits gives EACCES.
bool isExecutableFile(const std::string& path, int& err) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  if (S_ISDIR(st.st_mode) || (st.st_mode & 0111) == 0) {
    err = EACCES;
    return false;
  }
  return true;
}

// A normal exit carries its code and a signal its number; any other status becomes {false, 0}.
ExitStatus fromWaitStatus(int status) {
  if (WIFEXITED(status)) return ExitStatus{true, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return ExitStatus{false, WTERMSIG(status)};
  return ExitStatus{false, 0};
}

Result<ExitStatus> waitPid(long pid) {
  int status = 0;
  for (;;) {
    // A wait interrupted by a signal is retried; any other failure is returned.
    if (::waitpid(static_cast<pid_t>(pid), &status, 0) >= 0) return fromWaitStatus(status);
    if (errno != EINTR) return std::unexpected(systemError("wait", errno));
  }
}

// Returns -1 where the syscall is missing at build time or refused by the kernel; callers then
// fall back to polling with short sleeps.
int openPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  return -1;
#endif
}

// Closes whichever ends are still open when destroyed; code that closes an end itself sets it to
// -1 so it is not closed twice.
struct Pipe {
  int read = -1, write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

Status makePipe(Pipe& p) {
  int fds[2];
  // Close-on-exec keeps both ends out of the child except where spawn duplicates one onto a
  // standard stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(systemError("pipe", errno));
  p.read = fds[0];
  p.write = fds[1];
  return {};
}

// The file descriptors the child gets as its standard streams; -1 means
// inherit, -2 means the null device.
struct StdFds {
  // By default the child reads from the null device and writes to ours.
  int in = -2, out = -1, err = -1;
};

// Only Inherit maps to -1; every other choice, Capture included, maps to the null device, and run
// then puts a pipe end in place of a captured stream.
int streamFd(Stream s) { return s == Stream::Inherit ? -1 : -2; }

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

Result<Child> spawn(const ProcessSpec& spec, const StdFds& fds, pid_t& pidOut, bool& groupOut) {
  auto path = lookPath(spec.program);
  if (!path) return std::unexpected(path.error());
  if (!spec.workDir.empty()) {
    auto st = fileStatus(spec.workDir);
    if (!st) return std::unexpected(systemError("chdir " + spec.workDir, st.error().code.value_or(ENOENT)));
    if (!st->isDir) return std::unexpected(systemError("chdir " + spec.workDir, ENOTDIR));
  }

  SpawnSetup s;
  // -2 opens the null device in the direction the stream needs, a real descriptor is duplicated
  // onto the stream, and -1 leaves it inherited.
  auto wire = [&](int fd, int target) {
    if (fd == -2)
      ::posix_spawn_file_actions_addopen(&s.actions, target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    else if (fd >= 0)
      ::posix_spawn_file_actions_adddup2(&s.actions, fd, target);
  };
  wire(fds.in, 0);
  wire(fds.out, 1);
  wire(fds.err, 2);
  // Listening sockets and files of ours opened without O_CLOEXEC (Asio's
  // sockets, for one) must not live on in the child.
  ::posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  // The folder was checked above, so a missing or non-folder path fails before spawning with an
  // error that names it.
  if (!spec.workDir.empty()) ::posix_spawn_file_actions_addchdir_np(&s.actions, spec.workDir.c_str());

  // The child starts with default signal handling and nothing blocked, even
  // when we ignore SIGPIPE or block signals for a signal-waiting thread.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // Signals 1 to 31 are reset to their default action; SIGKILL and SIGSTOP cannot be changed, so
  // they are left out.
  for (int sig = 1; sig < 32; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // Process group 0 makes the child lead a new group whose number is its own pid, which lets kill
  // reach the child's own children too.
  groupOut = (spec.creationFlags & createNewProcessGroup) != 0;
  if (groupOut) {
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&s.attr, 0);
  }
  ::posix_spawnattr_setsigmask(&s.attr, &none);
  ::posix_spawnattr_setsigdefault(&s.attr, &defaults);
  ::posix_spawnattr_setflags(&s.attr, flags);

  std::vector<char*> argv;
  // argv[0] is the program as the caller wrote it, not the path found on PATH.
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, path->c_str(), &s.actions, &s.attr, argv.data(), spec.env ? envp.data() : environ);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) return std::unexpected(systemError("fork/exec " + *path, rc));
  pidOut = pid;
  // The Child comes back empty; the caller fills in the pid from pidOut, the pidfd and the group
  // flag.
  return Child();
}

}  // namespace

// A signal is described by strsignal's text with its first letter lower-cased.
std::string ExitStatus::describe() const {
  if (exited) return "exit status " + std::to_string(code);
  std::string name = ::strsignal(static_cast<int>(code));
  if (!name.empty()) name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return "signal: " + name;
}

// A name containing a slash is checked as given; otherwise each PATH entry is tried from left to
// right, and an empty entry means the current folder. With PATH "/bin::/usr/bin" the order is
// /bin/x, ./x, /usr/bin/x, and with PATH unset only ./x is tried.
Result<std::string> lookPath(const std::string& name) {
  int err = 0;
  if (name.find('/') != std::string::npos) {
    if (isExecutableFile(name, err)) return name;
    return std::unexpected(Error{"exec: \"" + name + "\": " + systemErrorText(err), err});
  }
  std::string pathVar = getEnv("PATH").value_or("");
  std::size_t start = 0;
  for (;;) {
    std::size_t end = pathVar.find(':', start);
    std::string dir = pathVar.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (isExecutableFile(candidate, err)) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return fail("exec: \"" + name + "\": executable file not found in $PATH");
}

// Clearing the pid and handle means the moved-from Child's destructor does nothing.
Child::Child(Child&& other) noexcept : pid_(other.pid_), handle_(other.handle_), ownGroup_(other.ownGroup_) {
  other.pid_ = 0;
  other.handle_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process this Child held before is released, and so reaped in the background, before it
    // takes the other one.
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

// Blocks until the child ends; the pidfd is closed and the pid cleared even when the wait fails,
// so the Child is spent either way.
Result<ExitStatus> Child::wait() {
  if (pid_ == 0) return fail("wait: process already waited for or released");
  auto status = waitPid(pid_);
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
  pid_ = 0;
  return status;
}

// A limit of zero checks once without waiting. On timeout an empty optional comes back and the
// Child still owns the process.
Result<std::optional<ExitStatus>> Child::waitFor(std::chrono::milliseconds limit) {
  if (pid_ == 0) return fail("wait: process already waited for or released");
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    // An interrupted check falls through and is simply retried on the next round.
    if (r < 0 && errno != EINTR) return std::unexpected(systemError("wait", errno));
    if (r > 0) {
      if (handle_ >= 0) ::close(static_cast<int>(handle_));
      handle_ = -1;
      pid_ = 0;
      return std::optional<ExitStatus>(fromWaitStatus(status));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::optional<ExitStatus>();
    // The pidfd becomes readable once the child exits, so poll wakes at the exit rather than at
    // the next 5 ms step.
    if (handle_ >= 0) {
      pollfd p{static_cast<int>(handle_), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

// The group is signalled first so the child's own children die too; ESRCH, a process already gone,
// is no error. The process is not reaped here, so wait must follow.
Status Child::kill() {
  if (pid_ == 0) return fail("kill: process already waited for or released");
  if (ownGroup_) ::kill(-static_cast<pid_t>(pid_), SIGKILL);
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0 && errno != ESRCH)
    return std::unexpected(systemError("kill", errno));
  return {};
}

void Child::release() {
  if (pid_ == 0) return;
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Reap it when it ends, so that no zombie stays behind in a long-lived
  // caller.
  std::thread([pid = pid_] { (void)waitPid(pid); }).detach();
  pid_ = 0;
  handle_ = -1;
}

Result<Child> start(const ProcessSpec& spec) {
  StdFds fds{streamFd(spec.in), streamFd(spec.out), streamFd(spec.err)};
  pid_t pid = 0;
  bool group = false;
  auto child = spawn(spec, fds, pid, group);
  if (!child) return child;
  child->pid_ = pid;
  // A pidfd of -1 leaves waitFor and run to notice the exit by polling every 5 ms.
  child->handle_ = openPidfd(pid);
  child->ownGroup_ = group;
  return child;
}

Result<RunResult> run(const ProcessSpec& spec, std::chrono::milliseconds limit) {
  Pipe outPipe, errPipe;
  StdFds fds{streamFd(spec.in), streamFd(spec.out), streamFd(spec.err)};
  // With combineOutput the standard output and standard error share one pipe, and no separate
  // error pipe is made.
  if (spec.out == Stream::Capture) {
    if (auto s = makePipe(outPipe); !s) return std::unexpected(s.error());
    fds.out = outPipe.write;
    if (spec.combineOutput) fds.err = outPipe.write;
  }
  if (spec.err == Stream::Capture && !(spec.out == Stream::Capture && spec.combineOutput)) {
    if (auto s = makePipe(errPipe); !s) return std::unexpected(s.error());
    fds.err = errPipe.write;
  }
  pid_t pid = 0;
  bool group = false;
  auto spawned = spawn(spec, fds, pid, group);
  if (!spawned) return std::unexpected(spawned.error());
  Child child;
  child.pid_ = pid;
  child.handle_ = openPidfd(pid);
  child.ownGroup_ = group;
  // Our copies of the write ends must go, or the reads never see the end.
  for (Pipe* p : {&outPipe, &errPipe})
    if (p->write >= 0) {
      ::close(p->write);
      p->write = -1;
    }

  RunResult result;
  // The pointers reach into the Pipes, so closing a stream here sets the Pipe's own descriptor to
  // -1 and its destructor skips it.
  std::array<std::pair<int*, std::string*>, 2> streams{{{&outPipe.read, &result.out}, {&errPipe.read, &result.err}}};
  // A limit of zero or less means no time limit.
  const bool limited = limit.count() > 0;
  const auto deadline = Clock::now() + limit;
  std::optional<Clock::time_point> drainUntil;
  std::optional<ExitStatus> status;
  char buf[65536];

  for (;;) {
    bool open = outPipe.read >= 0 || errPipe.read >= 0;
    // The loop ends only after the exit, and then as soon as both pipes are closed or the grace
    // period is over.
    if (status && (!open || Clock::now() >= *drainUntil)) break;

    if (!status) {
      // On timeout the child is killed and reaped here, and timedOut marks the result.
      if (limited && Clock::now() >= deadline) {
        (void)child.kill();
        result.timedOut = true;
        auto st = child.wait();
        if (!st) return std::unexpected(st.error());
        status = *st;
        drainUntil = Clock::now() + drainGrace;
        continue;
      }
      // A zero wait only checks whether the child has already ended.
      auto polled = child.waitFor(std::chrono::milliseconds(0));
      if (!polled) return std::unexpected(polled.error());
      if (*polled) {
        status = **polled;
        drainUntil = Clock::now() + drainGrace;
        continue;
      }
    }

    std::vector<pollfd> pfds;
    for (auto& [fd, _] : streams)
      if (*fd >= 0) pfds.push_back({*fd, POLLIN, 0});
    if (!status && child.handle_ >= 0) pfds.push_back({static_cast<int>(child.handle_), POLLIN, 0});
    // Without a pidfd the exit is noticed by polling every few milliseconds.
    int timeout = child.handle_ >= 0 || status ? 100 : 5;
    // The wait never passes the deadline: with 30 ms left it becomes min(31, 100) = 31 ms.
    if (limited && !status)
      timeout = static_cast<int>(std::clamp<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count() + 1, 0, timeout));
    // With no pipes and no pidfd there is nothing to poll, so the loop sleeps instead.
    if (pfds.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(timeout));
      continue;
    }
    if (::poll(pfds.data(), pfds.size(), timeout) < 0 && errno != EINTR)
      return std::unexpected(systemError("poll", errno));
    for (auto& [fd, sink] : streams) {
      if (*fd < 0) continue;
      for (const auto& p : pfds) {
        // POLLHUP and POLLERR also lead to a read, which then returns 0 or fails and closes the
        // stream.
        if (p.fd != *fd || !(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(*fd, buf, sizeof buf);
        if (n > 0) {
          sink->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(*fd);
          *fd = -1;
        }
        // Each stream is read at most once per round, leaving the next read to the next poll.
        break;
      }
    }
  }
  // The loop exits only once status is set, so it is always present here.
  result.status = *status;
  return result;
}

}  // namespace morvane::platform

namespace morvane::platform {

// Program names need no change on this platform.
std::string programFileName(std::string_view name) { return std::string(name); }

std::vector<std::string> ownArguments() {
  std::vector<std::string> args;
  // /proc/self/cmdline holds each argument followed by a NUL byte; without it there are no
  // arguments.
  auto file = File::openRead("/proc/self/cmdline");
  if (!file) return args;
  std::string all;
  char buf[4096];
  while (auto n = file->read(buf)) {
    if (*n == 0) break;
    all.append(buf, *n);
  }
  // For "prog\0-v\0x\0" the first NUL is at 4, the next ones give "-v" and then "x", and the loop
  // stops at the last NUL.
  std::size_t start = all.find('\0');  // skip the program name
  while (start != std::string::npos && start + 1 <= all.size()) {
    std::size_t end = all.find('\0', start + 1);
    if (end == std::string::npos) break;
    args.push_back(all.substr(start + 1, end - start - 1));
    start = end;
  }
  return args;
}

}  // namespace morvane::platform
