/*
 * Implements the file layer on Win32. UTF-8 paths are widened for each wide call, and failures
 * become errors that name the operation, the path and GetLastError's code. File owns one HANDLE
 * stored as an integer, -1 when closed; moves hand it over and leave -1 behind. Every open form
 * goes through File::open, whose creation disposition decides the access and whether the
 * permission bits matter. The path helpers recognise drive letters and \\host\share prefixes so
 * that paths can be judged absolute or relative.
 */
#include "core/platform/fs.h"

#include <windows.h>

#include "core/platform/win32/wide.h"

namespace morvane::platform {

using win32::narrow;
using win32::widen;

namespace {

// Example: a FILETIME of exactly this value is 1970-01-01 UTC, the system_clock epoch.
constexpr long long fileTimeEpochDiff = 116444736000000000LL;  // 1601 -> 1970, in 100 ns

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  long long ticks = (static_cast<long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // A zero FILETIME means no time was recorded; it maps to the default time_point rather than to a
  // date in 1601.
  if (ticks == 0) return {};
  // Ticks are 100 ns each, so subtracting the offset and multiplying by 100 gives nanoseconds
  // since 1970, which are then cast to the clock's own duration.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::nanoseconds((ticks - fileTimeEpochDiff) * 100)));
}

// Builds a FileStatus from handle information. isLink is not set here, because a handle opened
// through a link describes its target.
FileStatus fromInfo(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus s;
  s.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.modTime = fromFileTime(info.ftLastWriteTime);
  return s;
}

// The class keeps handles as std::intptr_t; this turns one back into a HANDLE.
HANDLE h(std::intptr_t v) { return reinterpret_cast<HANDLE>(v); }

// Must be called right after the failing call, before anything else can overwrite the thread's
// last-error code.
Error lastError(std::string_view op, const std::string& path) {
  return systemError(std::string(op) + " " + path, static_cast<long>(::GetLastError()));
}

}  // namespace

Result<FileStatus> fileStatus(const std::string& path) {
  // Opening the path follows links to their target, as a status query should.
  win32::Handle f(::CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  // A missing path fails here, so a successful result always means the path resolved.
  if (!f.valid()) return std::unexpected(lastError("CreateFile", path));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(f.get(), &info))
    return std::unexpected(lastError("GetFileInformationByHandle", path));
  return fromInfo(info);
}

// Reads attributes by name without opening the path. isLink comes from the reparse-point
// attribute, and size and time are those the system reports for the name itself.
Result<FileStatus> linkStatus(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data))
    return std::unexpected(lastError("GetFileAttributesEx", path));
  FileStatus s;
  s.isLink = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  s.isDir = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  s.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  s.modTime = fromFileTime(data.ftLastWriteTime);
  return s;
}

// The move leaves the source at -1 so that its destructor closes nothing.
File::File(File&& other) noexcept : path_(std::move(other.path_)), handle_(other.handle_) { other.handle_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

// Close errors are discarded here; call close directly to see them.
File::~File() { (void)close(); }

// OPEN_ALWAYS stands for opening to append: the only way this file uses it.
Result<File> File::open(const std::string& path, int how, unsigned perm) {
  // OPEN_EXISTING gets read access, OPEN_ALWAYS gets FILE_APPEND_DATA so that every write lands at
  // the end, and CREATE_ALWAYS and CREATE_NEW get plain write access. Example: perm 0644 has the
  // owner-write bit 0200 and gives a normal file; 0444 lacks it and gives a read-only one. The
  // attributes only take effect when the file is created.
  DWORD access = how == OPEN_EXISTING ? GENERIC_READ : how == OPEN_ALWAYS ? FILE_APPEND_DATA : GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Without write permission bits the file is created read-only, as POSIX
  // would.
  DWORD attrs = (perm & 0200) || how == OPEN_EXISTING ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  // BACKUP_SEMANTICS lets a folder be opened too, so that callers can ask
  // its status and find it is one.
  HANDLE f = ::CreateFileW(widen(path).c_str(), access, share, nullptr, static_cast<DWORD>(how),
                           attrs | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (f == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", path));
  return File(path, reinterpret_cast<std::intptr_t>(f));
}

// The four open forms differ only in disposition. openRead needs the file to exist, and create
// truncates it or makes it. createNew fails when the file exists, and openAppend opens it or makes
// it.
Result<File> File::openRead(const std::string& path) { return open(path, OPEN_EXISTING, 0); }
Result<File> File::create(const std::string& path, unsigned perm) { return open(path, CREATE_ALWAYS, perm); }
Result<File> File::createNew(const std::string& path, unsigned perm) { return open(path, CREATE_NEW, perm); }
Result<File> File::openAppend(const std::string& path, unsigned perm) { return open(path, OPEN_ALWAYS, perm); }

bool File::isOpen() const { return handle_ != -1; }

Result<std::size_t> File::read(std::span<char> buf) {
  DWORD n = 0;
  // ReadFile takes a DWORD count, so one call asks for at most 1 GiB; a larger buffer gets a short
  // read.
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(h(handle_), buf.data(), want, &n, nullptr)) {
    // A broken pipe means the writer closed its end, so it is reported as 0 bytes, the end of
    // input.
    if (::GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return std::unexpected(lastError("read", path_));
  }
  return n;
}

// Reads at an absolute offset carried in the OVERLAPPED fields rather than at a position kept
// between calls.
Result<std::size_t> File::readAt(std::span<char> buf, std::uint64_t offset) const {
  OVERLAPPED ov{};
  // Example: offset 0x100000010 gives Offset 0x10 and OffsetHigh 1.
  ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buf.size(), 1u << 30));
  if (!::ReadFile(h(handle_), buf.data(), want, &n, &ov)) {
    // Reading at or past the end fails with ERROR_HANDLE_EOF, which is reported as 0 bytes.
    if (::GetLastError() == ERROR_HANDLE_EOF) return 0;
    return std::unexpected(lastError("read", path_));
  }
  return n;
}

Status File::writeAll(std::string_view data) {
  // Each call may write less than asked, and the remainder goes out on the next round until data
  // is empty.
  while (!data.empty()) {
    DWORD n = 0;
    DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(h(handle_), data.data(), want, &n, nullptr)) return std::unexpected(lastError("write", path_));
    data.remove_prefix(n);
  }
  return {};
}

Status File::sync() {
  if (!::FlushFileBuffers(h(handle_))) return std::unexpected(lastError("sync", path_));
  return {};
}

Result<FileStatus> File::status() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h(handle_), &info)) return std::unexpected(lastError("stat", path_));
  return fromInfo(info);
}

// Clearing handle_ before CloseHandle means a failed close is not retried and a second call
// returns success at once.
Status File::close() {
  if (handle_ == -1) return {};
  HANDLE f = h(handle_);
  handle_ = -1;
  if (!::CloseHandle(f)) return std::unexpected(lastError("close", path_));
  return {};
}

// Replaces an existing target. WRITE_THROUGH makes the call return only after the move has been
// flushed to disk.
Status renameReplace(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return std::unexpected(systemError("rename " + from + " " + to, static_cast<long>(::GetLastError())));
  return {};
}

Status removeFile(const std::string& path) {
  if (!::DeleteFileW(widen(path).c_str())) return std::unexpected(lastError("remove", path));
  return {};
}

Status removeDir(const std::string& path) {
  if (!::RemoveDirectoryW(widen(path).c_str())) return std::unexpected(lastError("remove", path));
  return {};
}

// The permission argument has no effect; the folder gets default security.
Status makeDir(const std::string& path, unsigned) {
  if (!::CreateDirectoryW(widen(path).c_str(), nullptr)) return std::unexpected(lastError("mkdir", path));
  return {};
}

Result<std::vector<DirEntry>> listDir(const std::string& path) {
  std::wstring pattern = widen(path);
  // Example: "C:\data" becomes the pattern "C:\data\*", while "C:\data\" only gains "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW fd{};
  HANDLE find = ::FindFirstFileW(pattern.c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return std::unexpected(lastError("open", path));
  std::vector<DirEntry> entries;
  do {
    std::wstring_view name = fd.cFileName;
    // Each folder lists itself and its parent, and both are left out.
    if (name == L"." || name == L"..") continue;
    bool link = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    // A reparse point, such as a linked folder, is marked as a link and never as a folder, even
    // when its directory attribute is set.
    entries.push_back({narrow(name), (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link, link});
  } while (::FindNextFileW(find, &fd));
  // The error code is read before FindClose can change it. ERROR_NO_MORE_FILES is the normal end
  // of the listing.
  DWORD err = ::GetLastError();
  ::FindClose(find);
  if (err != ERROR_NO_MORE_FILES) return std::unexpected(systemError("readdir " + path, static_cast<long>(err)));
  return entries;
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    // When the path doesn't fit, the call fills the buffer and returns its full size, so n < size
    // proves the whole path was copied.
    DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(systemError("GetModuleFileName", static_cast<long>(::GetLastError())));
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    // Example: 260 characters too few gives 520, then 1040, until the path fits.
    buf.resize(buf.size() * 2);
  }
}

Result<std::string> currentDirectory() {
  // The first call returns the size needed including the terminator. The second returns the length
  // without it, which is what is kept.
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  std::wstring buf(n, L'\0');
  n = ::GetCurrentDirectoryW(n, buf.data());
  if (n == 0) return std::unexpected(systemError("getwd", static_cast<long>(::GetLastError())));
  buf.resize(n);
  return narrow(buf);
}

std::string tempDirectory() {
  wchar_t buf[MAX_PATH + 2];
  // The path the system returns ends with a separator.
  DWORD n = ::GetTempPathW(MAX_PATH + 1, buf);
  std::wstring dir(buf, n);
  // Keep "C:\" whole; drop the trailing separator of every longer path.
  if (dir.size() > 3 && (dir.back() == L'\\' || dir.back() == L'/')) dir.pop_back();
  return narrow(dir);
}

bool isPathSeparator(char c) { return c == '/' || c == '\\'; }

// Returns how many leading characters form the volume: 2 for a drive letter, the length of
// \\host\share for the UNC forms, 0 otherwise. Example: "\\host\share\x" gives 12, the end of
// "share".
std::size_t volumeNameLength(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'))) return 2;
  // \\host\share, \\.\device and \\?\ forms: two leading separators, then
  // two elements.
  if (p.size() >= 5 && isPathSeparator(p[0]) && isPathSeparator(p[1]) && !isPathSeparator(p[2])) {
    std::size_t i = 3;
    while (i < p.size() && !isPathSeparator(p[i])) ++i;
    // A second element is required. When the string ends here or a second separator follows, there
    // is no share name and so no volume.
    if (i + 1 >= p.size() || isPathSeparator(p[i + 1])) return 0;
    ++i;
    while (i < p.size() && !isPathSeparator(p[i])) ++i;
    return i;
  }
  return 0;
}

bool isAbsolutePath(std::string_view path) {
  std::size_t vol = volumeNameLength(path);
  if (vol == 0) return false;
  // With a drive letter the next character must be a separator: "C:\x" is absolute, while "C:x" is
  // relative to that drive's current folder.
  if (vol > 2) return true;  // UNC
  return path.size() > 2 && isPathSeparator(path[2]);
}

}  // namespace morvane::platform
