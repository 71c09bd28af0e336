/*
 * Maps a file extension, dot included, to a media type. The table comes from the shared-mime-info
 * globs2 files, or from /etc/mime.types only when those give no entries at all. It is built once,
 * on the first lookup, and kept for the life of the process; an unknown extension yields an empty
 * string.
 */
#include "core/platform/mime.h"

#include <map>

#include "core/files.h"

namespace morvane::platform {
namespace {

using Table = std::map<std::string, std::string, std::less<>>;

// Calls each with every line that is neither empty nor a comment.
template <class Each>
void forEachLine(const std::string& text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    // A final line without a newline runs to the end of the text.
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    // Moving past the newline means a trailing newline simply ends the loop without producing an
    // empty call.
    start = end + 1;
    if (!line.empty() && line.front() != '#') each(line);
  }
}

// globs2: "weight:type:glob[:flags]" lines, highest weight first; only
// plain "*.ext" globs name an extension.
void readGlobs(const std::string& text, Table& table) {
  forEachLine(text, [&](std::string_view line) {
    auto c1 = line.find(':');
    auto c2 = line.find(':', c1 + 1);
    // A line with fewer than two colons is skipped.
    if (c1 == std::string_view::npos || c2 == std::string_view::npos) return;
    std::string_view type = line.substr(c1 + 1, c2 - c1 - 1);
    // From "50:text/plain:*.txt", type is "text/plain" and glob is "*.txt"; anything after a third
    // colon (the flags) is cut off next.
    std::string_view glob = line.substr(c2 + 1);
    glob = glob.substr(0, glob.find(':'));
    // Globs with more pattern characters after the star, such as "*.[ch]" or "*.tar.*", name no
    // single extension.
    if (!glob.starts_with("*.") || glob.find_first_of("*?[", 1) != std::string_view::npos) return;
    // Because /usr/local is read before /usr/share, an entry in the first file also beats the same
    // extension in the second.
    table.emplace(std::string(glob.substr(1)), std::string(type));  // first (heaviest) wins
  });
}

// mime.types: "type ext ext ..." lines.
void readMimeTypes(const std::string& text, Table& table) {
  forEachLine(text, [&](std::string_view line) {
    auto words = [&](auto each) {
      std::size_t i = 0;
      while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t j = i;
        while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
        if (j > i) each(line.substr(i, j - i));
        i = j;
      }
    };
    std::string type;
    words([&](std::string_view w) {
      // The first word is the type and every later word an extension, so "image/png png" maps
      // ".png" to "image/png".
      if (type.empty())
        type = std::string(w);
      else
        table.emplace("." + std::string(w), type);
    });
  });
}

const Table& table() {
  // Static initialisation makes the loading run once, even when several threads look up at the
  // same time.
  static const Table loaded = [] {
    Table t;
    for (const char* f : {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"})
      if (auto text = files::read(f)) readGlobs(*text, t);
    if (t.empty())
      if (auto text = files::read("/etc/mime.types")) readMimeTypes(*text, t);
    return t;
  }();
  return loaded;
}

}  // namespace

std::string systemMediaType(std::string_view ext) {
  const auto& t = table();
  // std::less<> lets the view be looked up without building a string; the match is exact and
  // case-sensitive.
  auto it = t.find(ext);
  return it == t.end() ? std::string() : it->second;
}

}  // namespace morvane::platform
