/*
 * Works on path texts lexically, without touching the disk; only programFolder asks the system for
 * anything. clean does the main work: it keeps the volume name, turns separators native and
 * resolves "." and "..". join and folderOf build on clean, while lastElement and extension scan
 * back from the end of the text.
 */
#include "core/paths.h"

#include <vector>

#include "core/platform/fs.h"

namespace morvane::paths {
namespace {

bool isSep(char c, Separators seps) {
  return seps == Separators::Both ? (c == '/' || c == '\\') : platform::isPathSeparator(c);
}

}  // namespace

std::string clean(std::string_view path, Separators seps) {
  const std::size_t vol = platform::volumeNameLength(path);
  std::string out(path.substr(0, vol));
  std::string_view rest = path.substr(vol);
  // A separator right after the volume name makes the path rooted; that separator becomes part of
  // base and so is never popped.
  const bool rooted = !rest.empty() && isSep(rest.front(), seps);
  for (char& c : out)
    if (isSep(c, seps)) c = platform::pathSeparator;
  if (rooted) out += platform::pathSeparator;
  const std::size_t base = out.size();

  // Elements kept so far, as offsets into out, for ".." to pop.
  std::vector<std::size_t> starts;
  std::size_t dotdots = 0;  // leading ".." of a relative path, never popped
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSep(rest[i], seps)) ++i;
    std::size_t j = i;
    while (j < rest.size() && !isSep(rest[j], seps)) ++j;
    std::string_view elem = rest.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (starts.size() > dotdots) {
        // Popping cuts back to the separator before the element, or to base for the first one: for
        // "a/b/..", starts is {0, 2}, so out shrinks from "a/b" to "a".
        out.resize(starts.back() > base ? starts.back() - 1 : base);
        starts.pop_back();
        continue;
      }
      // Above the root, ".." has nowhere to go and is dropped; in a relative path it is kept and
      // counted, so a later ".." never pops it.
      if (rooted) continue;
      ++dotdots;
    }
    if (out.size() > base) out += platform::pathSeparator;
    starts.push_back(out.size());
    out += elem;
  }
  if (out.empty()) return ".";
  // "C:" alone is drive C's current folder, "C:."; a share "\\host\share"
  // stays as it is.
  if (out.size() == vol && !rooted && vol == 2) out += '.';
  return out;
}

std::string join(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (auto e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += platform::pathSeparator;
    joined += e;
  }
  // Without this, clean would turn an all-empty join into ".".
  if (joined.empty()) return {};
  return clean(joined);
}

std::string lastElement(std::string_view path) {
  if (path.empty()) return ".";
  path.remove_prefix(platform::volumeNameLength(path));
  while (!path.empty() && platform::isPathSeparator(path.back())) path.remove_suffix(1);
  if (path.empty()) return std::string(1, platform::pathSeparator);
  std::size_t i = path.size();
  while (i > 0 && !platform::isPathSeparator(path[i - 1])) --i;
  return std::string(path.substr(i));
}

std::string folderOf(std::string_view path) {
  const std::size_t vol = platform::volumeNameLength(path);
  std::size_t i = path.size();
  while (i > vol && !platform::isPathSeparator(path[i - 1])) --i;
  // The folder part runs up to and including the last separator: "a/b" gives "a/", which cleans to
  // "a"; "b" gives "", which cleans to ".".
  std::string dir = clean(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) dir.clear();  // "\\host\share" stays a share
  return std::string(path.substr(0, vol)) + dir;
}

std::string extension(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // Both separators stop the scan on every platform, so a dot in a folder name is never taken as
    // the extension.
    if (c == '/' || c == '\\') break;
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return {};
}

bool isAbsolute(std::string_view path) { return platform::isAbsolutePath(path); }

Result<std::string> programFolder() {
  auto exe = platform::executablePath();
  if (!exe) return std::unexpected(exe.error());
  return folderOf(*exe);
}

}  // namespace morvane::paths
