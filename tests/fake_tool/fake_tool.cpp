// The fake tool: one program that tests copy into a folder under any name
// (msedge.exe, chromium, rundll32, xdg-open, powershell.exe, pdftoppm, ...)
// to stand in for a program the suite starts.
//
// It reads fake_tool.json next to itself:
//   {"log": "<file>",                 (default: fake_tool.log next to itself)
//    "env": ["NAME", ...],            (variables to record)
//    "default": <answer>, "tools": {"<name without .exe>": <answer>, ...}}
// where an answer is {"stdout": "...", "stderr": "...", "exit": 0,
//    "delayMs": 0, "files": {"<path>": "<content>", ...}}
// and appends one JSON line per run to the log:
//   {"tool": "<name>", "exe": "<own path>", "args": [...], "cwd": "...",
//    "env": {...}}
// then plays the answer: waits, creates the files, writes the streams and
// exits with the status.
#include <chrono>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/platform/env.h"
#include "core/platform/fs.h"
#include "core/platform/process.h"

namespace {

using namespace morvane;

std::string toolName(const std::string& exe) {
  std::string name = paths::lastElement(exe);
  if (name.size() > 4 && name.ends_with(".exe")) name.resize(name.size() - 4);
  return name;
}

int play(const json::Doc& answer) {
  std::int64_t delay = 0;
  json::read(answer, "delayMs", delay);
  if (delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  if (const auto* files = json::member(answer, "files"); files && files->is_object())
    for (auto it = files->begin(); it != files->end(); ++it)
      if (auto f = platform::File::create(it.key()); f && it.value().is_string())
        (void)f->writeAll(it.value().get<std::string>());
  std::string out, err;
  json::read(answer, "stdout", out);
  json::read(answer, "stderr", err);
  // Standard output first, flushed, so that combined output keeps the order.
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  std::fwrite(err.data(), 1, err.size(), stderr);
  std::fflush(stderr);
  int status = 0;
  json::read(answer, "exit", status);
  return status;
}

}  // namespace

int main() {
#ifdef _WIN32
  // The answer's bytes go out as they are, without line-feed translation.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  auto exe = platform::executablePath();
  if (!exe) return 97;
  const std::string dir = paths::folderOf(*exe);
  const std::string name = toolName(*exe);

  json::Doc config = json::Doc::object();
  if (auto text = files::read(paths::join(dir, "fake_tool.json")))
    if (auto doc = json::parse(*text)) config = *doc;

  json::Array args;
  for (auto& a : platform::ownArguments()) args.emplace_back(std::move(a));
  json::Map env;
  std::vector<std::string> wanted;
  json::read(config, "env", wanted);
  for (const auto& v : wanted)
    if (auto value = platform::getEnv(v)) env.emplace(v, *value);
  json::Record record{{"tool", name},
                      {"exe", *exe},
                      {"args", std::move(args)},
                      {"cwd", platform::currentDirectory().value_or("")},
                      {"env", std::move(env)}};
  std::string log = paths::join(dir, "fake_tool.log");
  json::read(config, "log", log);
  if (std::FILE* f = std::fopen(log.c_str(), "ab")) {
    std::string line = json::write(record) + "\n";
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }

  const json::Doc* answer = nullptr;
  if (const auto* tools = json::member(config, "tools")) answer = json::member(*tools, name);
  if (!answer) answer = json::member(config, "default");
  return answer ? play(*answer) : 0;
}
