/*
 * Implements the file API on POSIX. Free functions wrap stat, rename, unlink, rmdir, mkdir and
 * readdir, and turn a failing call into a systemError with errno and the path. File owns one
 * descriptor kept in handle_, where -1 means closed. Every open variant passes its flags to one
 * private open that adds O_CLOEXEC. A move hands the descriptor over and sets the source to -1, so
 * only one File closes it.
 */
#include "core/platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace morvane::platform {
namespace {

FileStatus fromStat(const struct stat& st) {
  using namespace std::chrono;
  FileStatus s;
  s.isDir = S_ISDIR(st.st_mode);
  s.isLink = S_ISLNK(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  // modTime is built from the seconds and nanoseconds of st_mtim; duration_cast truncates whatever
  // the clock's duration can't hold.
  s.modTime = system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
  return s;
}

int fdOf(std::intptr_t h) { return static_cast<int>(h); }

}  // namespace

Result<FileStatus> fileStatus(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(systemError("stat " + path, errno));
  return fromStat(st);
}

Result<FileStatus> linkStatus(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(systemError("lstat " + path, errno));
  return fromStat(st);
}

File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    // Leaving -1 in other stops its destructor from closing the descriptor that now belongs here.
    other.handle_ = -1;
  }
  return *this;
}

File::~File() { (void)close(); }

Result<File> File::open(const std::string& path, int how, unsigned perm) {
  // O_CLOEXEC keeps the descriptor out of programs started through exec; perm counts only when
  // O_CREAT creates the file.
  int fd = ::open(path.c_str(), how | O_CLOEXEC, perm);
  if (fd < 0) return std::unexpected(systemError("open " + path, errno));
  return File(path, fd);
}

Result<File> File::openRead(const std::string& path) { return open(path, O_RDONLY, 0); }

Result<File> File::create(const std::string& path, unsigned perm) {
  return open(path, O_WRONLY | O_CREAT | O_TRUNC, perm);
}

Result<File> File::openAppend(const std::string& path, unsigned perm) {
  return open(path, O_WRONLY | O_CREAT | O_APPEND, perm);
}

Result<File> File::createNew(const std::string& path, unsigned perm) {
  return open(path, O_WRONLY | O_CREAT | O_EXCL, perm);
}

bool File::isOpen() const { return handle_ >= 0; }

Result<std::size_t> File::read(std::span<char> buf) {
  for (;;) {
    ssize_t n = ::read(fdOf(handle_), buf.data(), buf.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    // A read cut short by a signal (EINTR) is retried; any other failure becomes an error. A
    // result of 0 means the end of the file.
    if (errno != EINTR) return std::unexpected(systemError("read " + path_, errno));
  }
}

Result<std::size_t> File::readAt(std::span<char> buf, std::uint64_t offset) const {
  for (;;) {
    ssize_t n = ::pread(fdOf(handle_), buf.data(), buf.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(systemError("read " + path_, errno));
  }
}

Status File::writeAll(std::string_view data) {
  while (!data.empty()) {
    // write may take fewer bytes than offered, so the loop moves past the n bytes written and
    // writes the rest.
    ssize_t n = ::write(fdOf(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(systemError("write " + path_, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status File::sync() {
  if (::fsync(fdOf(handle_)) != 0) return std::unexpected(systemError("sync " + path_, errno));
  return {};
}

Result<FileStatus> File::status() const {
  struct stat st;
  if (::fstat(fdOf(handle_), &st) != 0) return std::unexpected(systemError("stat " + path_, errno));
  return fromStat(st);
}

Status File::close() {
  // handle_ is set to -1 before ::close, so a second close, or the destructor after an explicit
  // close, does nothing.
  if (handle_ < 0) return {};
  int fd = fdOf(handle_);
  handle_ = -1;
  // close() must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(systemError("close " + path_, errno));
  return {};
}

Status renameReplace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(systemError("rename " + from + " " + to, errno));
  return {};
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return std::unexpected(systemError("remove " + path, errno));
  return {};
}

Status removeDir(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return std::unexpected(systemError("remove " + path, errno));
  return {};
}

Status makeDir(const std::string& path, unsigned perm) {
  if (::mkdir(path.c_str(), perm) != 0) return std::unexpected(systemError("mkdir " + path, errno));
  return {};
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(systemError("open " + path, errno));
  std::vector<DirEntry> entries;
  // readdir returns null both at the end and on failure, so errno is cleared first; only a
  // non-zero errno after the loop is reported as a failure.
  errno = 0;
  while (dirent* d = ::readdir(dir)) {
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e{std::string(name), false, false};
    unsigned char type = d->d_type;
    // When d_type is not filled in, lstat on the entry decides without following links; if lstat
    // fails as well, the entry counts as neither a folder nor a link.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat((path + "/" + e.name).c_str(), &st) == 0)
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    e.isDir = type == DT_DIR;
    e.isLink = type == DT_LNK;
    entries.push_back(std::move(e));
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return std::unexpected(systemError("readdir " + path, err));
  return entries;
}

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from n; a result that fills the
  // whole buffer may have been cut off, so it is treated as an error.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(systemError("readlink /proc/self/exe", errno));
  if (static_cast<std::size_t>(n) == sizeof buf) return fail("executable path too long");
  return std::string(buf, static_cast<std::size_t>(n));
}

Result<std::string> currentDirectory() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return std::unexpected(systemError("getwd", errno));
  return std::string(buf);
}

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  // An unset or empty TMPDIR falls back to /tmp.
  return dir && *dir ? dir : "/tmp";
}

bool isAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

}  // namespace morvane::platform

namespace morvane::platform {

// POSIX paths have no volume name, so clean and folderOf keep nothing in front of the root.
std::size_t volumeNameLength(std::string_view) { return 0; }
bool isPathSeparator(char c) { return c == '/'; }

}  // namespace morvane::platform
