// The service starter with fake programs in its folder.
#include <gtest/gtest.h>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "tests/support/support.h"

namespace morvane::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh folder holding a copy of the starter, with fake programs installed beside
// it. elsewhere is used as the working directory, so the tests can tell the starter's own folder
// apart from its caller's.
class ServiceStarter : public ::testing::Test {
 protected:
  // The staged starter is copied from the version folder with execute permission, so it runs from
  // folder rather than from the install.
  void SetUp() override { copyFile(paths::join(versionDir(), exeName("Morvane_LegacyLauncher")), starter(), 0755); }
  std::string starter() const { return folder / exeName("Morvane_LegacyLauncher"); }

  // Each fake program logs into the folder's one log.
  void install(std::string_view name, std::string_view answer = "{}") {
    // The answer is wrapped under "default", so {"exit": 5} becomes {"default": {"exit": 5}}.
    installFakeTool(folder.path(), name, R"({"default": )" + std::string(answer) + "}");
  }

  Result<platform::RunResult> runStarter(std::vector<std::string> args) {
    // Started from elsewhere, not folder, and given 20 s to finish.
    return platform::run(
        platform::ProcessSpec{.program = starter(), .args = std::move(args), .workDir = elsewhere.path()}, 20s);
  }

  // The first logged record for tool; an empty Doc when it never ran, which the is_object checks
  // catch.
  json::Doc record(std::string_view tool) {
    for (auto& r : toolLog(folder.path()))
      if (r["tool"] == tool) return r;
    return {};
  }

  TempDir folder, elsewhere;
};

TEST_F(ServiceStarter, StartsTheHubThenRunsTheServiceWithItsArguments) {
  install("Lumaro", R"({"delayMs": 3000})");
  install("Morvane_Background_Core", R"({"exit": 5})");
  // A space, an empty string, a quote and a trailing backslash: arguments that must reach the
  // service unchanged through command-line quoting.
  const std::vector<std::string> args = {"two words", "", R"(q"uote)", R"(back\slash\)"};
  auto started = std::chrono::steady_clock::now();
  auto r = runStarter(args);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->status.success()) << "the service's status is not passed on";
  // At least 250 ms passing shows the starter waits after starting the hub before it runs the
  // service.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms) << "the hub gets its head start";

  auto hub = record("Lumaro");
  ASSERT_TRUE(hub.is_object());
  EXPECT_TRUE(hub["args"].empty());
  // Both sides go through paths::clean, so only the folder itself is compared, not how its path is
  // spelled.
  EXPECT_EQ(paths::clean(hub["cwd"].get<std::string>()), paths::clean(folder.path()));
  auto service = record("Morvane_Background_Core");
  ASSERT_TRUE(service.is_object());
  EXPECT_EQ(service["args"].get<std::vector<std::string>>(), args);
  EXPECT_EQ(paths::clean(service["cwd"].get<std::string>()), paths::clean(folder.path()));
}

TEST_F(ServiceStarter, PassesOverMissingPrograms) {
  // No hub in this folder: only the service is installed.
  install("Morvane_Background_Core");
  auto r = runStarter({"x"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->status.success());
  EXPECT_TRUE(record("Morvane_Background_Core").is_object()) << "the service runs without the hub";

  TempDir other;
  // A second folder with the starter and only the hub, run with no working directory of its own.
  copyFile(starter(), other / exeName("Morvane_LegacyLauncher"), 0755);
  // The hub leaves a mark 1.5 s after its start, well after the starter ended.
  const std::string mark = other / "hub-still-ran";
  installFakeTool(other.path(), "Lumaro",
                  json::write(json::Map{{"default", json::Map{{"delayMs", 1500}, {"files", json::Map{{mark, "x"}}}}}}));
  auto alone = platform::run(platform::ProcessSpec{.program = other / exeName("Morvane_LegacyLauncher")}, 20s);
  ASSERT_TRUE(alone);
  EXPECT_TRUE(alone->status.success());
  // The starter has already returned before the hub's delay is over, so it does not wait for the
  // hub.
  EXPECT_FALSE(files::exists(mark));
  // The mark appears later, so ending the starter did not end the hub.
  EXPECT_TRUE(waitFor([&] { return files::exists(mark); }, 10s)) << "the hub goes on without the starter";
}

}  // namespace
}  // namespace morvane::test
