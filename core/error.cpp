/*
 * Builds Error values: wrap prefixes a cause's text with "outer: " and keeps its system code,
 * systemError appends the system's text for a code, and hasCode compares that code.
 */
#include "error.h"

namespace morvane {

Error wrap(std::string_view outer, const Error& cause) {
  std::string text(outer);
  text += ": ";
  text += cause.message;
  return Error{std::move(text), cause.code};
}

Error systemError(std::string_view what, long code) {
  std::string text(what);
  text += ": ";
  text += systemErrorText(code);
  return Error{std::move(text), code};
}

bool hasCode(const Error& e, long code) { return e.code && *e.code == code; }

}  // namespace morvane
