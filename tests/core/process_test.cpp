// The process runner, with the fake tool as the child.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/process.h"
#include "tests/support/support.h"

namespace morvane::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Gives each test a fresh temporary folder. install writes the fake tool and its JSON config
// there, and tool returns the executable's path using the platform's executable name.
class ProcessTest : public ::testing::Test {
 protected:
  void install(std::string_view config) { test::installFakeTool(dir.path(), "tool", config); }
  std::string tool() const { return dir / test::exeName("tool"); }

  // Owns the folder; after each run, the tool's log is read back from it.
  TempDir dir;
};

// The tool logs each call, and the single log entry must list exactly the arguments passed. That
// shows run quotes each one so the child splits them back into the same list.
TEST_F(ProcessTest, ArgumentsArriveAsTheSameSeparateArguments) {
  install("{}");
  // Quotes, backslashes before quotes and at the end, blanks and empty
  // texts are where the Windows command-line rules bite.
  const std::vector<std::string> args = {"plain",      "two words",
                                         "",           R"(a"b)",
                                         R"(c:\dir\)", R"(c:\dir with space\)",
                                         R"(\\"x\\")", "tab\there",
                                         "æøå ÆØÅ",    "--app=http://127.0.0.1:1/index.html"};
  auto r = run(ProcessSpec{.program = tool(), .args = args});
  ASSERT_TRUE(r) << r.error().message;
  auto log = test::toolLog(dir.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["args"].get<std::vector<std::string>>(), args);
}

// mergeEnvironment lets later assignments win, so the duplicate MORVANE_PROBE ends as second. The
// tool's config names that variable so its log records it. Both paths are cleaned because the
// child may report its folder in another separator form.
TEST_F(ProcessTest, WorkingFolderAndEnvironment) {
  install(R"({"env": ["MORVANE_PROBE"]})");
  TempDir work;
  auto r = run(ProcessSpec{.program = tool(),
                           .workDir = work.path(),
                           .env = mergeEnvironment(environment(), {"MORVANE_PROBE=first", "MORVANE_PROBE=second"})});
  ASSERT_TRUE(r) << r.error().message;
  auto log = test::toolLog(dir.path());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(paths::clean(log[0]["cwd"].get<std::string>()), paths::clean(work.path()));
  EXPECT_EQ(log[0]["env"]["MORVANE_PROBE"], "second");
}

// With separate capture each stream keeps its own text. With combineOutput both go into out and
// err stays empty. A nonzero exit is not a run error: run succeeds and the status carries the
// code.
TEST_F(ProcessTest, CapturesOutputSeparatelyOrCombinedWithTheExitStatus) {
  install(R"({"default": {"stdout": "to out\n", "stderr": "to err\n", "exit": 3}})");
  auto apart = run(ProcessSpec{.program = tool(), .out = Stream::Capture, .err = Stream::Capture});
  ASSERT_TRUE(apart) << apart.error().message;
  EXPECT_EQ(apart->out, "to out\n");
  EXPECT_EQ(apart->err, "to err\n");
  EXPECT_FALSE(apart->status.success());
  EXPECT_EQ(apart->status.describe(), "exit status 3");
  EXPECT_FALSE(apart->timedOut);

  auto together =
      run(ProcessSpec{.program = tool(), .out = Stream::Capture, .err = Stream::Capture, .combineOutput = true});
  ASSERT_TRUE(together);
  EXPECT_EQ(together->out, "to out\nto err\n");
  EXPECT_EQ(together->err, "");
}

// The child would wait 20 seconds, so the 300 ms limit must kill it and set timedOut. No output is
// captured, and the 10 second bound shows the kill came well before the child's delay ended.
TEST_F(ProcessTest, KillsAtTheTimeLimit) {
  install(R"({"default": {"delayMs": 20000, "stdout": "late"}})");
  auto started = std::chrono::steady_clock::now();
  auto r = run(ProcessSpec{.program = tool(), .out = Stream::Capture}, 300ms);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timedOut);
  EXPECT_FALSE(r->status.success());
  EXPECT_EQ(r->out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

// While the child runs, waitFor succeeds but holds an empty optional. After kill, wait reports a
// status that is not success.
TEST_F(ProcessTest, StartWaitAndKill) {
  install(R"({"default": {"delayMs": 20000}})");
  auto child = start(ProcessSpec{.program = tool()});
  ASSERT_TRUE(child) << child.error().message;
  auto still = child->waitFor(100ms);
  ASSERT_TRUE(still);
  EXPECT_FALSE(still->has_value());
  ASSERT_TRUE(child->kill());
  auto ended = child->wait();
  ASSERT_TRUE(ended);
  EXPECT_FALSE(ended->success());
}

TEST_F(ProcessTest, FindsProgramsOnThePathAndNamesTheMissingOnes) {
  install("{}");
  // PATH is restored right after the two lookups, before any assertion can stop the test early, so
  // a failure cannot leave it changed for later tests.
  const std::string saved = getEnv("PATH").value_or("");
  setEnv("PATH", test::pathWith(dir.path()).substr(5));
  auto found = lookPath("tool");
  auto missing = lookPath("no-such-tool-here");
  setEnv("PATH", saved);
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(paths::clean(*found), paths::clean(tool()));
  ASSERT_FALSE(missing);
  const std::string var = test::onWindows() ? "%PATH%" : "$PATH";
  // The message for a missing program names it and names the PATH variable in the platform's own
  // notation.
  EXPECT_EQ(missing.error().message, "exec: \"no-such-tool-here\": executable file not found in " + var);

  // Starting a program by a path that does not exist fails, and the error message includes that
  // path.
  auto r = run(ProcessSpec{.program = dir / "absent"});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("absent"), std::string::npos);
}

// When names repeat, only the last entry survives, in its place among the additions, so A ends as
// A=5 after B, the =C: entry and D. An entry whose name starts with = is kept as it is.
TEST(Environment, LaterEntriesReplaceEarlierOnes) {
  auto env = mergeEnvironment({"A=1", "B=2", "=C:=C:\\x"}, {"A=3", "D=4", "A=5"});
  EXPECT_EQ(env, (std::vector<std::string>{"B=2", "=C:=C:\\x", "D=4", "A=5"}));
  // Windows compares names without case.
  auto mixed = mergeEnvironment({"Path=x"}, {"PATH=y"});
  EXPECT_EQ(mixed.size(), test::onWindows() ? 1u : 2u);
}

}  // namespace
}  // namespace morvane::platform
