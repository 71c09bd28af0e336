// Replacing a file by a temporary file and a rename.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/files.h"
#include "core/paths.h"
#include "core/platform/fs.h"
#include "tests/support/support.h"

namespace morvane::files {
namespace {

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : platform::listDir(dir).value_or(std::vector<platform::DirEntry>{})) out.push_back(e.name);
  std::ranges::sort(out);
  return out;
}

TEST(Replacement, CommitPutsTheNewContentInPlaceByRename) {
  test::TempDir dir;
  const std::string page = dir / "page.jpg";
  test::writeFile(page, "old page");
  // A second name for the old file: a rename leaves it alone, while writing
  // into the file itself would change it too.
  std::error_code ec;
  std::filesystem::create_hard_link(page, dir / "keep.jpg", ec);
  auto r = Replacement::begin(page);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(paths::folderOf(r->tempPath()), paths::clean(dir.path()));
  ASSERT_TRUE(r->file().writeAll("new page"));
  EXPECT_EQ(test::readFile(page), "old page") << "untouched until the commit";
  ASSERT_TRUE(r->commit());
  EXPECT_EQ(test::readFile(page), "new page");
  if (!ec) EXPECT_EQ(test::readFile(dir / "keep.jpg"), "old page");
  EXPECT_FALSE(r->commit()) << "once only";
}

TEST(Replacement, DroppedOrFailedReplacementsLeaveNoTraceAndTheOldFile) {
  test::TempDir dir;
  test::writeFile(dir / "page.jpg", "old page");
  {
    auto dropped = Replacement::begin(dir / "page.jpg");
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->file().writeAll("half a pa"));
  }
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"page.jpg"});
  EXPECT_EQ(test::readFile(dir / "page.jpg"), "old page");

  // A folder in the target's place: the rename fails and the temporary file goes.
  ASSERT_TRUE(makeDirs(dir / "taken.jpg"));
  test::writeFile(paths::join(dir / "taken.jpg", "inside"), "x");
  auto blocked = Replacement::begin(dir / "taken.jpg");
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->commit());
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"page.jpg", "taken.jpg"}));

  // Two writers of the same target never share a temporary file.
  auto a = Replacement::begin(dir / "page.jpg");
  auto b = Replacement::begin(dir / "page.jpg");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->tempPath(), b->tempPath());
}

}  // namespace
}  // namespace morvane::files
