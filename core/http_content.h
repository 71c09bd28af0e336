// Content types of served files: by extension from a built-in table, else by
// sniffing the first bytes the way browsers do.
#pragma once

#include <string>
#include <string_view>

namespace morvane::http {

// The type for an extension such as ".html" (any letter case), or the empty
// text when the table has none.
std::string_view typeByExtension(std::string_view ext);

// The type of content from up to its first 512 bytes: HTML, XML, PDF,
// PostScript, images, audio, video, fonts, archives; "text/plain;
// charset=utf-8" for text without binary bytes; else
// "application/octet-stream".
std::string sniffContentType(std::string_view head);

}  // namespace morvane::http
