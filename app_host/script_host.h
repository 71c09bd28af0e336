// Running PowerShell scripts and the external PDF converters.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace morvane::app_host {

// Runs the script with powershell.exe found on PATH ("-NoProfile", "-STA",
// "-ExecutionPolicy", "Bypass", "-Command", script), without standard input,
// standard output and error captured apart. A positive limit kills the
// process when it passes ("timeout"); zero or less waits for the end. Gives
// the standard output trimmed; a non-zero exit fails with the exit
// description, a space and the raw standard error ("exit status 1 ...");
// a start failure fails with its own text.
Result<std::string> powershell(std::string_view script, std::chrono::milliseconds limit);

// Runs the program with standard output and error collected into one text.
// A failure (start, non-zero exit) reads: the exit description (or the start
// failure), a space and the collected output. A positive limit kills the
// program when it passes ("timeout").
Status runCmd(const std::string& program, const std::vector<std::string>& args,
              std::chrono::milliseconds limit = std::chrono::milliseconds(0));

// The lines of a program's output: split at line feeds, one trailing carriage
// return removed from each, white space trimmed, empty lines dropped (and a
// byte order mark before the first line).
std::vector<std::string> outputLines(std::string_view output);

// A value as a single-quoted PowerShell literal, each quote doubled:
// it's -> 'it''s' (the typographic single quotes, which PowerShell reads as
// quotes too, included).
std::string psQuote(std::string_view value);

}  // namespace morvane::app_host
