// Path texts: lexical cleaning, joining, splitting, extensions, and the
// program folder. Paths are UTF-8 strings in the platform's own form.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"

namespace morvane::paths {

enum class Separators {
  Native,  // '/' on POSIX; '/' and '\\' on Windows
  Both,    // '/' and '\\' on every platform
};

// Lexical cleaning: repeated separators collapse, "." elements go, ".."
// removes the element before it (and is dropped right after the root),
// trailing separators go; the result uses the native separator, keeps a
// leading volume name on Windows, and is "." when nothing is left.
std::string clean(std::string_view path, Separators seps = Separators::Native);

// The elements joined with the native separator and cleaned; empty
// elements are skipped and an all-empty join is empty.
std::string join(std::initializer_list<std::string_view> elements);
inline std::string join(std::string_view a, std::string_view b) { return join({a, b}); }

// The last element, trailing separators ignored: "." for an empty path and
// a single separator for a path of only separators.
std::string lastElement(std::string_view path);

// Everything but the last element, cleaned: "." when there is no folder.
std::string folderOf(std::string_view path);

// The extension of the last element: from its last dot to the end, dot
// included; empty when the last element has no dot. Both '/' and '\\'
// end a folder name here on every platform, so a dot in a folder name never
// counts.
std::string extension(std::string_view path);

bool isAbsolute(std::string_view path);

// The folder of the running executable.
Result<std::string> programFolder();

}  // namespace morvane::paths
