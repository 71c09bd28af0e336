// The media types the system registers for file extensions.
#pragma once

#include <string>
#include <string_view>

namespace morvane::platform {

// The type registered for an extension such as ".mid" (lower case, dot
// included), or the empty text. Windows: the registry's "Content Type" of
// the extension's class. Linux: the shared MIME database's globs2 files,
// else /etc/mime.types.
std::string systemMediaType(std::string_view ext);

}  // namespace morvane::platform
