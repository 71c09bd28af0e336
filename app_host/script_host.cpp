/*
 * Runs external programs for the host and shapes their output. powershell and runCmd both build a
 * ProcessSpec, run it under a time limit, and turn a start failure, a timeout or a non-zero exit
 * into an error; they differ in how standard error is kept. outputLines splits captured output
 * into trimmed lines. psQuote makes a value into a single-quoted PowerShell literal.
 */
#include "app_host/script_host.h"

#include "core/platform/process.h"
#include "core/text.h"

namespace morvane::app_host {

Result<std::string> powershell(std::string_view script, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec{
      .program = "powershell.exe",
      .args = {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-Command", std::string(script)},
      .out = platform::Stream::Capture,
      .err = platform::Stream::Capture,
  };
  auto r = platform::run(spec, limit);
  if (!r) return std::unexpected(r.error());
  if (r->timedOut) return fail("timeout");
  if (!r->status.success()) return fail(r->status.describe() + " " + r->err);
  return std::string(text::trimSpace(r->out));
}

Status runCmd(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds limit) {
  platform::ProcessSpec spec{
      .program = program,
      .args = args,
      .out = platform::Stream::Capture,
      .combineOutput = true,
  };
  auto r = platform::run(spec, limit);
  // A start failure keeps its message and gains a trailing space, but loses its system code, since
  // fail builds a new Error; powershell passes the error on whole.
  if (!r) return fail(r.error().message + " ");
  if (r->timedOut) return fail("timeout");
  if (!r->status.success()) return fail(r->status.describe() + " " + r->out);
  return {};
}

std::vector<std::string> outputLines(std::string_view output) {
  // A UTF-8 byte order mark is dropped so that it never sticks to the first line.
  if (output.starts_with("\xEF\xBB\xBF")) output.remove_prefix(3);
  std::vector<std::string> lines;
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    // With no further line feed, the rest is the last line and the loop ends after it.
    output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = text::trimSpace(line);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

std::string psQuote(std::string_view value) {
  std::string out = "'";
  for (std::size_t i = 0; i < value.size(); ++i) {
    // PowerShell also ends a single-quoted text at the typographic single
    // quotes U+2018..U+201B (E2 80 98..9B in UTF-8); each is doubled like
    // the plain one, as PowerShell's own escaping does.
    if (value[i] == '\'') {
      out += "''";
    } else if (value.substr(i, 2) == "\xE2\x80" && i + 2 < value.size() &&
               static_cast<unsigned char>(value[i + 2]) >= 0x98 && static_cast<unsigned char>(value[i + 2]) <= 0x9B) {
      out.append(value.substr(i, 3)).append(value.substr(i, 3));
      i += 2;
    } else {
      out += value[i];
    }
  }
  return out + "'";
}

}  // namespace morvane::app_host
