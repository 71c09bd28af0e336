/*
 * Implements the shared test helpers. TempDir, ScopedEnv and Running undo their work in their
 * destructors. The file helpers throw runtime_error on any failure, so a test stops at the first
 * broken step. The locations of the staged programs come from MORVANE_TEST_ macros fixed at build
 * time. The rest installs the fake tool and reads its log, polls conditions, builds environments
 * and PATH entries, and pulls the port out of an address.
 */
#include "tests/support/support.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/files.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"

namespace morvane::test {

TempDir::TempDir() {
  // Empty first argument: the platform's default temporary folder, with a name made from the
  // pattern.
  auto dir = files::makeTempDir({}, "morvane-test-*");
  if (!dir) throw std::runtime_error("temporary folder: " + dir.error().message);
  path_ = *dir;
}

// Errors are ignored here, since a destructor must not throw.
TempDir::~TempDir() { (void)files::removeAll(path_); }

std::string TempDir::operator/(std::string_view name) const { return paths::join(path_, name); }

void writeFile(const std::string& path, std::string_view content, unsigned perm) {
  auto f = platform::File::create(path, perm);
  if (!f) throw std::runtime_error(f.error().message);
  if (auto s = f->writeAll(content); !s) throw std::runtime_error(s.error().message);
}

std::string readFile(const std::string& path) {
  auto data = files::read(path);
  if (!data) throw std::runtime_error(data.error().message);
  return *data;
}

// Reads the whole source, then creates the target with perm; the source's own permissions are not
// carried over.
void copyFile(const std::string& from, const std::string& to, unsigned perm) { writeFile(to, readFile(from), perm); }

// Creates to first, then recurses into folders; every file is written with 0755, whatever its
// source mode.
void copyTree(const std::string& from, const std::string& to) {
  if (auto s = files::makeDirs(to); !s) throw std::runtime_error(s.error().message);
  auto entries = platform::listDir(from);
  if (!entries) throw std::runtime_error(entries.error().message);
  for (const auto& e : *entries) {
    if (e.isDir)
      copyTree(paths::join(from, e.name), paths::join(to, e.name));
    else
      copyFile(paths::join(from, e.name), paths::join(to, e.name), 0755);
  }
}

std::string installRoot() { return MORVANE_TEST_INSTALL_ROOT; }
// installRoot/Versioner/<the build's version folder>.
std::string versionDir() { return paths::join({installRoot(), "Versioner", MORVANE_TEST_VERSION_FOLDER}); }
std::string exeName(std::string_view name) { return std::string(name) + MORVANE_TEST_EXE_SUFFIX; }
// Decided by the build's executable suffix: ".exe" means Windows.
bool onWindows() { return std::string_view(MORVANE_TEST_EXE_SUFFIX) == ".exe"; }
// With no executable path, folderOf gets "".
std::string testBinDir() { return paths::folderOf(platform::executablePath().value_or("")); }

void installFakeTool(const std::string& dir, std::string_view name, std::string_view configJson) {
  std::string target = paths::join(dir, exeName(name));
  // The fake tool binary, built beside the tests, is copied under the new name; every fake tool in
  // dir shares the one fake_tool.json written next.
  copyFile(paths::join(testBinDir(), exeName("fake_tool")), target, 0755);
  writeFile(paths::join(dir, "fake_tool.json"), configJson);
}

// exeName adds ".exe" only on Windows, so "powershell" there and "powershell.exe" elsewhere both
// yield a file ending in ".exe".
std::string powershellTool() { return onWindows() ? "powershell" : "powershell.exe"; }

std::vector<json::Doc> toolLog(const std::string& dir) {
  std::vector<json::Doc> records;
  auto text = files::read(paths::join(dir, "fake_tool.log"));
  // No log yet: no records.
  if (!text) return records;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\n', start);
    // A last line without a newline is still read.
    if (end == std::string::npos) end = text->size();
    // Lines that do not parse, such as a line still being written, are skipped.
    if (auto doc = json::parse(std::string_view(*text).substr(start, end - start))) records.push_back(*doc);
    start = end + 1;
  }
  return records;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // cond is checked before the deadline, so a condition that already holds returns true even with
  // a zero limit.
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
  return platform::mergeEnvironment(platform::environment(), entries);
}

std::string pathWith(const std::string& dir) {
  const char sep = onWindows() ? ';' : ':';
  // The search path with dir in front: dir "/tmp/x" and PATH "/usr/bin" give
  // "PATH=/tmp/x:/usr/bin".
  return "PATH=" + dir + sep + platform::getEnv("PATH").value_or("");
}

ScopedEnv::ScopedEnv(std::string name, const std::string& value)
    : name_(std::move(name)), old_(platform::getEnv(name_).value_or("")) {
  platform::setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { platform::setEnv(name_, old_); }

Running::Running(platform::ProcessSpec spec) {
  auto c = platform::start(spec);
  // The message names the program, so a missing build output is obvious.
  if (!c) throw std::runtime_error("start " + spec.program + ": " + c.error().message);
  child_ = std::move(*c);
}

Running::~Running() {
  // Killed, then waited for, so the process is gone before the scope ends.
  if (child_ && child_->pid() != 0) {
    (void)child_->kill();
    (void)child_->wait();
  }
}

std::optional<platform::ExitStatus> Running::waitFor(std::chrono::milliseconds limit) {
  if (!child_ || child_->pid() == 0) return std::nullopt;
  auto st = child_->waitFor(limit);
  // A failed wait and a child still running both give nullopt.
  if (!st || !*st) return std::nullopt;
  return **st;
}

std::uint16_t portOf(std::string_view address) {
  auto host = address.find("127.0.0.1:");
  if (host == std::string_view::npos) return 0;
  return static_cast<std::uint16_t>(std::stoi(std::string(address.substr(host + 10))));
}

}  // namespace morvane::test
