// Files and folders, by UTF-8 path. The posix backend passes paths through;
// the win32 backend converts them to UTF-16 and calls the W functions, so
// Danish folder names work everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace morvane::platform {

struct FileStatus {
  bool isDir = false;
  bool isLink = false;  // only from linkStatus
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modTime;
};

// Status of the file or folder at path, following links.
Result<FileStatus> fileStatus(const std::string& path);
// Status of the path itself: a link is reported as a link, not followed.
Result<FileStatus> linkStatus(const std::string& path);

// An open file. Owns its descriptor/handle and closes it when destroyed.
class File {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  static Result<File> openRead(const std::string& path);
  // Creates the file, or empties it when it exists; new files get `perm`
  // (POSIX permission bits; on Windows only the read-only bit means anything).
  static Result<File> create(const std::string& path, unsigned perm = 0644);
  // Creates a new file and fails when the name is taken.
  static Result<File> createNew(const std::string& path, unsigned perm = 0644);
  // Opens the file for writing at its end, creating it when missing; every
  // write goes to the end, also when others append too.
  static Result<File> openAppend(const std::string& path, unsigned perm = 0644);

  bool isOpen() const;
  // Reads up to buf.size() bytes at the current position; 0 at the end.
  Result<std::size_t> read(std::span<char> buf);
  // Reads up to buf.size() bytes at offset without moving the position.
  Result<std::size_t> readAt(std::span<char> buf, std::uint64_t offset) const;
  Status writeAll(std::string_view data);
  // Flushes the file's content to the disk.
  Status sync();
  Result<FileStatus> status() const;
  Status close();

  const std::string& path() const { return path_; }

 private:
  File(std::string path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  static Result<File> open(const std::string& path, int how, unsigned perm);

  std::string path_;
  // A file descriptor or a HANDLE; -1 (INVALID_HANDLE_VALUE) when closed.
  std::intptr_t handle_ = -1;
};

// Renames from over to, replacing to when it exists (atomic on POSIX; on
// Windows MoveFileExW with MOVEFILE_REPLACE_EXISTING).
Status renameReplace(const std::string& from, const std::string& to);
Status removeFile(const std::string& path);
// Removes an empty folder.
Status removeDir(const std::string& path);
// Creates one folder; fails when it exists.
Status makeDir(const std::string& path, unsigned perm = 0755);

struct DirEntry {
  std::string name;
  bool isDir = false;  // a folder itself, not a link to one
  bool isLink = false;
};
// The folder's entries without "." and "..", in the order the system gives.
Result<std::vector<DirEntry>> listDir(const std::string& path);

// Full path of the running executable.
Result<std::string> executablePath();
Result<std::string> currentDirectory();
// The user's temporary folder (TMPDIR or /tmp; GetTempPathW).
std::string tempDirectory();

// True when the path is absolute on this platform (POSIX: leading slash;
// Windows: drive and separator, or a UNC path).
bool isAbsolutePath(std::string_view path);

// Length of the volume name that leads the path ("C:", "\\host\share"); 0 on
// POSIX.
std::size_t volumeNameLength(std::string_view path);

// True when c separates path elements ('/' on POSIX; '/' or '\' on Windows).
bool isPathSeparator(char c);

// The platform's preferred separator.
#ifdef _WIN32
inline constexpr char pathSeparator = '\\';
#else
inline constexpr char pathSeparator = '/';
#endif

}  // namespace morvane::platform
