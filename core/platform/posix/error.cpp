#include <cctype>
#include <cstring>

#include "core/error.h"

namespace morvane {

std::string systemErrorText(long code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  std::string text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  // Lower-case like the texts of other tools ("no such file or directory").
  if (!text.empty() && text.size() > 1 && std::islower(static_cast<unsigned char>(text[1])))
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace morvane
