// The PowerShell runner and runCmd, with the fake tool as the program.
#include <gtest/gtest.h>

#include "app_host/script_host.h"
#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "tests/support/support.h"

namespace morvane::app_host {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Each test installs fake tools into tools, and the tool log records every call's arguments.
class ScriptHost : public ::testing::Test {
 protected:
  void install(std::string_view name, const json::Map& answer) {
    // The answer is stored under "default", and its stdout, stderr, exit, delayMs and files fields
    // drive what the fake tool does.
    test::installFakeTool(tools.path(), name, json::write(json::Map{{"default", answer}}));
  }

  TempDir tools;
  // PATH is overridden for the fixture's lifetime with a value built around tools, so the fake
  // tools are found by name.
  test::ScopedEnv path{"PATH", test::pathWith(tools.path()).substr(5)};
};

// Leading and trailing CR, LF and blanks are trimmed, stderr is ignored on success, and a 0ms
// limit doesn't time out here. The script keeps its quotes and backslashes and arrives as the last
// of six arguments.
TEST_F(ScriptHost, PowershellGetsTheScriptAsOneArgumentAndGivesTrimmedOutput) {
  install(test::powershellTool(), {{"stdout", "\r\n  C:\\Noder\\Sang.jpg\r\n\n"}, {"stderr", "noise"}});
  const std::string script = "Write-Output 'it''s'; \"two words\" \\ end";
  auto out = powershell(script, 0ms);
  ASSERT_TRUE(out) << out.error().message;
  EXPECT_EQ(*out, "C:\\Noder\\Sang.jpg");
  auto log = test::toolLog(tools.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command", script}));
}

// On failure the message is "exit status N", one space, then stderr unchanged. stdout is dropped,
// so "partial" doesn't appear, and an empty stderr still leaves the trailing space.
TEST_F(ScriptHost, FailuresReadAsExitDescriptionSpaceAndRawStandardError) {
  struct Case {
    json::Map answer;
    std::chrono::milliseconds limit;
    std::string error;
  } cases[] = {
      {{{"stdout", "partial"}, {"stderr", "  Kunne ikke\r\n"}, {"exit", 1}}, 0ms, "exit status 1   Kunne ikke\r\n"},
      {{{"exit", 2}}, 0ms, "exit status 2 "},
      // Killed at the limit: the files it would write after the wait never come.
      {{{"delayMs", 60000}, {"files", json::Map{{tools / "late.txt", "x"}}}}, 300ms, "timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    install(test::powershellTool(), c.answer);
    auto out = powershell("x", c.limit);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message, c.error);
  }
  // Checked once after all cases: the timed-out tool never wrote late.txt.
  EXPECT_FALSE(files::exists(tools / "late.txt"));
}

TEST_F(ScriptHost, PowershellThatIsNotThereFailsWithTheSearchText) {
  // PATH now holds only tools, and this test installs no fake powershell there.
  test::ScopedEnv empty("PATH", tools.path());
  auto out = powershell("x", 0ms);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().message.find("powershell.exe"), std::string::npos) << out.error().message;
}

// Unlike powershell, runCmd puts stdout and stderr together in the failure text: "exit status 3 "
// + "out " + "err".
TEST_F(ScriptHost, RunCmdCollectsBothStreamsIntoTheFailureText) {
  install("conv", {{"stdout", "out "}, {"stderr", "err"}, {"exit", 3}});
  const std::string program = tools / test::exeName("conv");
  auto failed = runCmd(program, {"-r", "200", "a b.pdf"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 3 out err");
  // "a b.pdf" arrives as one argument despite its space.
  EXPECT_EQ(test::toolLog(tools.path()).back()["args"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"-r", "200", "a b.pdf"}));

  install("conv", {{"stdout", "fine"}});
  EXPECT_TRUE(runCmd(program, {}));
  install("conv", {{"delayMs", 60000}});
  // The third argument is the time limit. Without it the call above waited for the tool to finish.
  auto slow = runCmd(program, {}, 300ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "timeout");
}

// psQuote wraps in single quotes and doubles ASCII ' and the curly single quotes U+2018, U+2019
// and U+201B. "$(...)" and both straight and curly double quotes pass through unchanged.
TEST(PsQuote, DoublesEverySingleQuotePowerShellKnows) {
  EXPECT_EQ(psQuote(""), "''");
  EXPECT_EQ(psQuote("C:\\Mads' noder"), "'C:\\Mads'' noder'");
  EXPECT_EQ(psQuote("''"), "''''''");
  EXPECT_EQ(psQuote("$(rm x) \"q\""), "'$(rm x) \"q\"'");
  EXPECT_EQ(psQuote("Mads\u2019 \u2018x\u201b"), "'Mads\u2019\u2019 \u2018\u2018x\u201b\u201b'");
  EXPECT_EQ(psQuote("\u201c\u201d"), "'\u201c\u201d'") << "double quotes are not special here";
}

// A leading UTF-8 BOM is dropped, lines split at \r\n, \n or a lone \r, blanks and tabs are
// trimmed, and empty lines are removed. So "d\r\r\n" yields just "d".
TEST(OutputLines, SplitsTrimsAndDropsEmptyLines) {
  EXPECT_EQ(outputLines("\xEF\xBB\xBF"
                        "a\r\n\r\n  b c \n\t\nd\r\r\n"),
            (std::vector<std::string>{"a", "b c", "d"}));
  EXPECT_TRUE(outputLines("").empty());
}

}  // namespace
}  // namespace morvane::app_host
