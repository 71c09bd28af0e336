/*
 * Tests the file helpers against real temporary folders. The cases cover whole-file reads,
 * replacing a file through a temporary file, unique temporary files and folders, recursive folder
 * creation and recursive removal. Failure cases check that a failed replace leaves the old target
 * and no temporary file, and that a file in the way stops makeDirs.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/files.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "tests/support/support.h"

namespace morvane::files {
namespace {

// False also when the status can't be read, such as for a missing path.
bool isDir(const std::string& path) {
  auto st = platform::fileStatus(path);
  return st && st->isDir;
}

// An empty string is not all digits, so a name with no random part fails the check.
bool allDigits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

TEST(Files, ReadWholeFile) {
  test::TempDir dir;
  // Longer than one read buffer, with NUL bytes.
  std::string data;
  // 200000 bytes covering the values 0 through 250, NUL included.
  for (int i = 0; i < 200000; ++i) data += static_cast<char>(i % 251);
  test::writeFile(dir / "big", data);
  auto got = read(dir / "big");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, data);

  test::writeFile(dir / "empty", "");
  // value_or("x") makes a failed read show up as "x" instead of passing as the expected empty
  // string.
  EXPECT_EQ(read(dir / "empty").value_or("x"), "");
}

TEST(Files, ReadMissingNamesThePath) {
  test::TempDir dir;
  const std::string path = dir / "nope.txt";
  auto got = read(path);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message.find(path), std::string::npos) << got.error().message;
}

TEST(Files, ReplaceWritesWholeContent) {
  test::TempDir dir;
  const std::string path = dir / "a.txt";
  // Writing a long content and then a shorter one shows the old tail doesn't survive.
  ASSERT_TRUE(replace(path, "a long first content"));
  EXPECT_EQ(test::readFile(path), "a long first content");
  ASSERT_TRUE(replace(path, "new"));
  EXPECT_EQ(test::readFile(path), "new");
  // After a replace with no temporary path given, nothing named path + ".tmp" is left.
  EXPECT_FALSE(exists(path + ".tmp"));

  const std::string temp = dir / "other.tmp";
  // The fourth argument names the temporary file, and it's gone once the rename is done.
  ASSERT_TRUE(replace(path, "third", 0644, temp));
  EXPECT_EQ(test::readFile(path), "third");
  EXPECT_FALSE(exists(temp));
}

// Three failures in turn: the temporary file can't be created, the target's folder is missing, and
// the rename meets a non-empty folder. In each one the old target and the folder's contents stay
// as they were.
TEST(Files, ReplaceFailureLeavesTargetAndNoTemp) {
  test::TempDir dir;
  const std::string path = dir / "a.txt";
  test::writeFile(path, "old");

  // The temporary file can't be made.
  const std::string badTemp = paths::join({dir.path(), "missing", "a.tmp"});
  EXPECT_FALSE(replace(path, "new", 0644, badTemp));
  EXPECT_EQ(test::readFile(path), "old");
  EXPECT_FALSE(exists(badTemp));

  // The target's folder is missing.
  const std::string lost = paths::join({dir.path(), "missing", "b.txt"});
  EXPECT_FALSE(replace(lost, "new", 0644, dir / "b.tmp"));
  EXPECT_FALSE(exists(lost));
  EXPECT_FALSE(exists(dir / "b.tmp"));

  // The temporary file is written but can't be renamed over a folder.
  const std::string folder = dir / "folder";
  ASSERT_TRUE(makeDirs(folder));
  test::writeFile(paths::join(folder, "inside"), "x");
  EXPECT_FALSE(replace(folder, "new"));
  EXPECT_TRUE(isDir(folder));
  EXPECT_EQ(test::readFile(paths::join(folder, "inside")), "x");
  EXPECT_FALSE(exists(folder + ".tmp"));
}

TEST(Files, CreateTemp) {
  test::TempDir dir;
  auto a = createTemp(dir.path(), "x_*.ps1");
  ASSERT_TRUE(a) << a.error().message;
  auto b = createTemp(dir.path(), "x_*.ps1");
  ASSERT_TRUE(b) << b.error().message;
  // Two calls with the same pattern give different paths.
  EXPECT_NE(a->path, b->path);
  for (const auto* t : {&*a, &*b}) {
    SCOPED_TRACE(t->path);
    EXPECT_EQ(paths::folderOf(t->path), paths::clean(dir.path()));
    std::string name = paths::lastElement(t->path);
    ASSERT_TRUE(name.starts_with("x_") && name.ends_with(".ps1")) << name;
    // The characters between "x_" (2) and ".ps1" (4), so size − 6 of them, must be digits.
    EXPECT_TRUE(allDigits(std::string_view(name).substr(2, name.size() - 6))) << name;
    EXPECT_TRUE(exists(t->path));
  }
  // The returned file is open for writing.
  ASSERT_TRUE(a->file.writeAll("script"));
  ASSERT_TRUE(a->file.close());
  EXPECT_EQ(test::readFile(a->path), "script");

  // Without '*' the random part goes at the end.
  auto c = createTemp(dir.path(), "plain");
  ASSERT_TRUE(c) << c.error().message;
  std::string name = paths::lastElement(c->path);
  // Digits start right after the five letters of "plain".
  EXPECT_TRUE(name.starts_with("plain") && allDigits(std::string_view(name).substr(5))) << name;

  // In a missing folder it fails (rather than retrying for long).
  EXPECT_FALSE(createTemp(dir / "missing", "x_*"));
}

TEST(Files, CreateTempInTheTemporaryFolder) {
  // An empty folder means the platform's temporary directory, compared after cleaning both paths.
  auto t = createTemp({}, "morvane-files-test-*");
  ASSERT_TRUE(t) << t.error().message;
  EXPECT_EQ(paths::folderOf(t->path), paths::clean(platform::tempDirectory()));
  (void)t->file.close();
  EXPECT_TRUE(removeAll(t->path));
}

TEST(Files, MakeTempDir) {
  test::TempDir dir;
  auto a = makeTempDir(dir.path(), "d_*");
  auto b = makeTempDir(dir.path(), "d_*");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(isDir(*a));
  EXPECT_TRUE(isDir(*b));
  EXPECT_TRUE(paths::lastElement(*a).starts_with("d_"));
}

TEST(Files, MakeDirs) {
  test::TempDir dir;
  const std::string deep = paths::join({dir.path(), "a", "b", "c"});
  ASSERT_TRUE(makeDirs(deep));
  EXPECT_TRUE(isDir(deep));
  // Calling it on a folder that already exists, even the test root, succeeds.
  EXPECT_TRUE(makeDirs(deep));
  EXPECT_TRUE(makeDirs(dir.path()));

  // A file in the way.
  test::writeFile(dir / "file", "x");
  EXPECT_FALSE(makeDirs(dir / "file"));
  // A file fails both as the target and as a parent of the target.
  EXPECT_FALSE(makeDirs(paths::join({dir.path(), "file", "sub"})));
}

TEST(Files, RemoveAll) {
  test::TempDir dir;
  const std::string root = dir / "tree";
  ASSERT_TRUE(makeDirs(paths::join({root, "a", "b"})));
  ASSERT_TRUE(makeDirs(paths::join({root, "empty"})));
  test::writeFile(paths::join({root, "top.txt"}), "1");
  test::writeFile(paths::join({root, "a", "mid.txt"}), "2");
  test::writeFile(paths::join({root, "a", "b", "low.txt"}), "3");
  // Removes nested files and folders, including an empty one, but keeps the parent folder.
  ASSERT_TRUE(removeAll(root));
  EXPECT_FALSE(exists(root));
  EXPECT_TRUE(isDir(dir.path()));

  test::writeFile(dir / "single", "x");
  EXPECT_TRUE(removeAll(dir / "single"));
  EXPECT_FALSE(exists(dir / "single"));

  // A path that never existed counts as removed.
  EXPECT_TRUE(removeAll(dir / "never-there"));
}

}  // namespace
}  // namespace morvane::files
