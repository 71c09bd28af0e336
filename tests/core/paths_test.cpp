/*
 * Checks the path helpers against tables written with forward slashes. native turns the
 * expectations into backslashes on Windows, so one table serves both platforms. clean merges
 * repeated separators, drops . elements, resolves .. against the name before it and does not climb
 * above a root. The .. cases show that join and folderOf return cleaned paths. Drive letters and
 * UNC shares are tested only on Windows and skipped elsewhere.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/paths.h"
#include "tests/support/support.h"

namespace morvane::paths {
namespace {

// The expected path with the platform's own separator.
std::string native(std::string_view p) {
  std::string s(p);
  // Only forward slashes are swapped, because the expectations passed in never hold backslashes.
  if (test::onWindows())
    for (char& c : s)
      if (c == '/') c = '\\';
  return s;
}

struct Case {
  std::string_view in, out;
};

// An empty path, or one that cleans to nothing, becomes ".". A leading .. in a relative path is
// kept because there is no name to cancel it. A .. right after the root is dropped, so /.. gives
// /. A trailing separator is removed except from the root itself.
TEST(Paths, Clean) {
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/b/../c", "a/c"},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/..", "/"},
      {"a//b/./c/", "a/b/c"},
      {"/a/..", "/"},
      {"a/..", "."},
      {"/", "/"},
      {"//a//", "/a"},
      {"abc/./../def", "def"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(clean(c.in), native(c.out));
  }
}

// The volume prefix, C: or \\host\share, is kept and never climbed past. A bare C: becomes C:. so
// that a drive-relative path keeps an element. Both slash kinds count as separators, and the
// result uses backslashes.
TEST(Paths, CleanWindowsVolumes) {
  if (!test::onWindows()) GTEST_SKIP() << "volume names exist only on Windows";
  const Case cases[] = {
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"C:/a//b/", "C:\\a\\b"},
      {"C:\\a\\..\\b", "C:\\b"},
      {"C:\\..", "C:\\"},
      {"C:a\\..\\..", "C:.."},
      {"a\\b/../c", "a\\c"},
      {"\\\\host\\share\\a\\..\\b", "\\\\host\\share\\b"},
      {"//host/share/x", "\\\\host\\share\\x"},
      {"\\\\host\\share", "\\\\host\\share"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(clean(c.in), c.out);
  }
}

TEST(Paths, CleanSeparators) {
  // Separators::Both makes backslashes separators on every platform, so the result matches the
  // forward-slash form.
  EXPECT_EQ(clean("a\\b/../c", Separators::Both), native("a/c"));
  EXPECT_EQ(clean("\\a\\\\b\\", Separators::Both), native("/a/b"));
  // Natively a backslash is part of a name on POSIX.
  EXPECT_EQ(clean("a\\b/../c"), test::onWindows() ? "a\\c" : "c");
}

// Empty parts are skipped and the joined result is cleaned, so extra separators and .. disappear.
// With no non-empty part the result is the empty string, not ".".
TEST(Paths, Join) {
  EXPECT_EQ(join({"a", "", "b"}), native("a/b"));
  EXPECT_EQ(join({"", "a"}), "a");
  EXPECT_EQ(join({"a/", "/b/"}), native("a/b"));
  EXPECT_EQ(join({"a", "..", "b"}), "b");
  EXPECT_EQ(join({"/", "a"}), native("/a"));
  EXPECT_EQ(join("a", "b"), native("a/b"));
  EXPECT_EQ(join({"", ""}), "");
  EXPECT_EQ(join({}), "");
}

// Trailing separators are ignored. A path made only of separators gives the root, and an empty
// path gives ".". On Windows, a volume root's last element is the separator itself.
TEST(Paths, LastElement) {
  const Case cases[] = {
      {"", "."}, {"/", "/"}, {"///", "/"}, {"a/b/", "b"}, {"a/b.txt", "b.txt"}, {"a", "a"}, {"/a", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(lastElement(c.in), native(c.out));
  }
  if (test::onWindows()) {
    EXPECT_EQ(lastElement("C:\\"), "\\");
    EXPECT_EQ(lastElement("C:\\a\\b"), "b");
    EXPECT_EQ(lastElement("C:a"), "a");
  }
}

// A path ending in a separator names a folder and comes back as that folder, so /a/b/ gives /a/b.
// Otherwise the last element is removed and the rest is cleaned, so a/../b/c gives b. A bare name
// gives ".", and a name directly under the root gives the root.
TEST(Paths, FolderOf) {
  const Case cases[] = {
      {"", "."}, {"file", "."}, {"a/b.txt", "a"}, {"/a", "/"}, {"/a/b/", "/a/b"}, {"a/../b/c", "b"}, {"a//b", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(folderOf(c.in), native(c.out));
  }
  if (test::onWindows()) {
    EXPECT_EQ(folderOf("C:\\a"), "C:\\");
    EXPECT_EQ(folderOf("C:\\a\\b"), "C:\\a");
  }
}

// The extension starts at the last dot of the last element and keeps that dot and its case. A
// leading dot counts, so .bashrc is all extension. Both slash kinds end an element on every
// platform here, and a trailing slash leaves no name, giving empty.
TEST(Paths, Extension) {
  const Case cases[] = {
      {"a/b.txt", ".txt"},
      {"archive.tar.gz", ".gz"},
      {"photo.JPEG", ".JPEG"},
      {".bashrc", ".bashrc"},
      {"noext", ""},
      {"", ""},
      {"name.", "."},
      // A dot in a folder name never counts, whichever separator ends it.
      {"dir.v1/file", ""},
      {"dir.v1\\file", ""},
      {"dir.v1\\file.md", ".md"},
      {"a.b/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(extension(c.in), c.out);
  }
}

// POSIX needs a leading slash. Windows needs a volume followed by a separator, or a UNC prefix, so
// C:a is relative to the drive's current folder and /a alone is not absolute.
TEST(Paths, IsAbsolute) {
  struct AbsCase {
    std::string_view path;
    bool posix, windows;
  };
  const AbsCase cases[] = {
      {"/a", true, false},
      {"a/b", false, false},
      {"", false, false},
      {"C:\\a", false, true},
      {"C:/a", false, true},
      {"C:a", false, false},
      {"\\\\host\\share\\x", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(isAbsolute(c.path), test::onWindows() ? c.windows : c.posix);
  }
}

}  // namespace
}  // namespace morvane::paths
