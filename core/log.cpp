/*
 * Writes time-stamped log lines through one process-wide sink. toFile opens its file for appending
 * before taking the sink's mutex, then swaps it in under that mutex. line builds the whole line
 * first and writes it under the same mutex, so lines from different threads never interleave.
 */
#include "core/log.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/platform/fs.h"
#include "core/timefmt.h"

namespace morvane::logging {
namespace {

struct Sink {
  std::mutex mu;
  std::optional<platform::File> file;  // guarded by mu
};

// Never destroyed: threads may still log while the process ends.
Sink& sink() {
  static Sink* s = new Sink;
  return *s;
}

}  // namespace

Status toFile(const std::string& path) {
  auto f = platform::File::openAppend(path, 0644);
  if (!f) return std::unexpected(f.error());
  std::lock_guard lock(sink().mu);
  sink().file = std::move(*f);
  return {};
}

void line(std::string_view message) {
  std::string text = timefmt::logPrefix(std::chrono::system_clock::now());
  text += ' ';
  text += message;
  if (text.back() != '\n') text += '\n';
  Sink& s = sink();
  std::lock_guard lock(s.mu);
  // A failed file write falls through to standard error, so the line is still written somewhere.
  if (s.file && s.file->writeAll(text)) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace morvane::logging
