/*
 * Reads whole files, and writes them through a temporary file that is synced and then renamed over
 * the target, so the target holds either the old or the new content. replace does this in one
 * call; Replacement spreads it over begin, writes through file() and commit, and removes its
 * temporary file on destruction unless commit renamed it. createTemp and makeTempDir draw names
 * from tempName and retry while a name is taken.
 */
#include "core/files.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <utility>

#include "core/paths.h"
#include "core/platform/random.h"

namespace morvane::files {

Result<std::string> read(const std::string& path) {
  auto file = platform::File::openRead(path);
  if (!file) return std::unexpected(file.error());
  std::string data;
  // The size only sets the reserve; reading goes on until a zero-byte read, so a missing status or
  // a growing file still reads fully.
  if (auto st = file->status(); st && st->size > 0) data.reserve(st->size);
  std::array<char, 65536> buf;
  for (;;) {
    auto n = file->read(buf);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    data.append(buf.data(), *n);
  }
  return data;
}

Status replace(const std::string& path, std::string_view data, unsigned perm, std::string tempPath) {
  if (tempPath.empty()) tempPath = path + ".tmp";
  auto written = [&]() -> Status {
    auto file = platform::File::create(tempPath, perm);
    if (!file) return std::unexpected(file.error());
    if (auto s = file->writeAll(data); !s) return s;
    if (auto s = file->sync(); !s) return s;
    return file->close();
  }();
  // Only a fully written, synced file is renamed; a failed rename also reaches the removal below,
  // since written then holds that error.
  if (written) written = platform::renameReplace(tempPath, path);
  if (!written) (void)platform::removeFile(tempPath);
  return written;
}

// Emptying other's temporary path turns its discard into a no-op, so only the new owner removes
// the file.
Replacement::Replacement(Replacement&& other) noexcept
    : file_(std::move(other.file_)), tempPath_(std::exchange(other.tempPath_, {})), path_(std::move(other.path_)) {}

Replacement& Replacement::operator=(Replacement&& other) noexcept {
  if (this != &other) {
    discard();
    file_ = std::move(other.file_);
    tempPath_ = std::exchange(other.tempPath_, {});
    path_ = std::move(other.path_);
  }
  return *this;
}

Replacement::~Replacement() { discard(); }

void Replacement::discard() {
  if (tempPath_.empty()) return;
  (void)file_.close();
  (void)platform::removeFile(tempPath_);
  tempPath_.clear();
}

Result<Replacement> Replacement::begin(const std::string& path, unsigned perm) {
  // For path "a/notes.txt" the file is "notes.txt.<digits>.tmp" in "a", so the final rename stays
  // within one folder.
  auto temp = createTemp(paths::folderOf(path), paths::lastElement(path) + ".*.tmp", perm);
  if (!temp) return std::unexpected(temp.error());
  return Replacement(std::move(temp->file), std::move(temp->path), path);
}

Status Replacement::commit() {
  if (tempPath_.empty()) return fail("replace " + path_ + ": nothing to commit");
  Status done = file_.sync();
  if (done) done = file_.close();
  // Each step runs only if the previous one succeeded; success clears the path so the destructor
  // leaves the renamed file alone, while failure closes and deletes the temporary file.
  if (done) done = platform::renameReplace(tempPath_, path_);
  if (done)
    tempPath_.clear();
  else
    discard();
  return done;
}

std::string randomDigits() {
  std::uint32_t n = 0;
  if (!platform::randomBytes(std::as_writable_bytes(std::span(&n, 1)))) {
    // No system randomness: fall back on the address of a local and the
    // clock, which is still unique enough for a name that is retried.
    n = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&n)) ^
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return std::to_string(n);
}

namespace {

std::string tempName(const std::string& dir, std::string_view pattern) {
  std::string name(pattern);
  std::string part = randomDigits();
  // Pattern "x.*.tmp" with digits "42" gives "x.42.tmp", and pattern "x" gives "x42"; an empty dir
  // means the platform's temporary folder.
  if (auto star = name.rfind('*'); star != std::string::npos)
    name.replace(star, 1, part);
  else
    name += part;
  return paths::join(dir.empty() ? platform::tempDirectory() : dir, name);
}

constexpr int tempAttempts = 10000;

}  // namespace

Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, unsigned perm) {
  for (int i = 0;; ++i) {
    std::string path = tempName(dir, pattern);
    auto file = platform::File::createNew(path, perm);
    if (file) return TempFile{std::move(*file), std::move(path)};
    // Only a name found taken after a failure leads to another try, up to tempAttempts + 1 names;
    // any other failure returns at once.
    if (i >= tempAttempts || exists(path) == false) return std::unexpected(file.error());
  }
}

Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) {
  for (int i = 0;; ++i) {
    std::string path = tempName(dir, pattern);
    auto made = platform::makeDir(path, 0700);
    if (made) return path;
    if (i >= tempAttempts || exists(path) == false) return std::unexpected(made.error());
  }
}

Status makeDirs(const std::string& path, unsigned perm) {
  if (auto st = platform::fileStatus(path)) {
    if (st->isDir) return {};
    return fail("mkdir " + path + ": not a folder");
  }
  std::string parent = paths::folderOf(path);
  // Parents are made first; the recursion stops at a path that is its own parent, at "." or at an
  // empty parent.
  if (parent != path && parent != "." && !parent.empty())
    if (auto s = makeDirs(parent, perm); !s) return s;
  auto made = platform::makeDir(path, perm);
  if (!made && exists(path)) return {};  // made by someone else meanwhile
  return made;
}

Status removeAll(const std::string& path) {
  // A missing path counts as removed; a link to a folder is not entered but removed like a file.
  auto st = platform::linkStatus(path);
  if (!st) return {};
  if (st->isDir && !st->isLink) {
    auto entries = platform::listDir(path);
    if (!entries) return std::unexpected(entries.error());
    for (const auto& e : *entries) {
      std::string child = paths::join(path, e.name);
      if (e.isDir) {
        if (auto s = removeAll(child); !s) return s;
      } else if (auto s = platform::removeFile(child); !s) {
        return s;
      }
    }
    return platform::removeDir(path);
  }
  return platform::removeFile(path);
}

bool exists(const std::string& path) { return platform::fileStatus(path).has_value(); }

}  // namespace morvane::files
