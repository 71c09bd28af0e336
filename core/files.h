// Whole-file reading and writing, replace-by-rename, and temporary files.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "core/platform/fs.h"

namespace morvane::files {

Result<std::string> read(const std::string& path);

// Writes data to tempPath (default: path + ".tmp"), flushes it to the disk and
// renames it over path, so that path holds either its old content or the new
// one, never a part. On failure the temporary file is removed and path is
// untouched. New files get perm (subject to the umask).
Status replace(const std::string& path, std::string_view data, unsigned perm = 0644, std::string tempPath = {});

// A new file that is to take the place of path: it lies next to path under a
// name of its own (name + "." + random digits + ".tmp"), so that two writers
// of the same path never share one. commit() flushes it to the disk and
// renames it over path; dropped without a commit (or after a failed one), it
// is removed, and path keeps what it held.
class Replacement {
 public:
  Replacement(Replacement&& other) noexcept;
  Replacement& operator=(Replacement&& other) noexcept;
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  ~Replacement();

  static Result<Replacement> begin(const std::string& path, unsigned perm = 0644);

  platform::File& file() { return file_; }
  const std::string& tempPath() const { return tempPath_; }
  Status commit();

 private:
  Replacement(platform::File file, std::string tempPath, std::string path)
      : file_(std::move(file)), tempPath_(std::move(tempPath)), path_(std::move(path)) {}
  void discard();

  platform::File file_;
  std::string tempPath_;  // empty once committed or moved from
  std::string path_;
};

// A random text of decimal digits, as temporary names use.
std::string randomDigits();

struct TempFile {
  platform::File file;
  std::string path;
};

// Creates a new file in dir (the temporary folder when empty) whose name is
// pattern with its last '*' replaced by a random part (appended when there is
// no '*'), as "partiva_scan_*.ps1" -> "partiva_scan_2918420031.ps1".
Result<TempFile> createTemp(const std::string& dir, std::string_view pattern, unsigned perm = 0600);

// A new folder made the same way.
Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern);

// Creates the folder and any missing parents; succeeds when it exists.
Status makeDirs(const std::string& path, unsigned perm = 0755);

// Removes a file or a folder with everything in it; succeeds when nothing
// is there.
Status removeAll(const std::string& path);

bool exists(const std::string& path);

}  // namespace morvane::files
