/*
 * Tests the content-type helpers. typeByExtension maps a dotted extension in any case to a type,
 * or to an empty string when it doesn't know it. sniffContentType decides from the first 512
 * bytes: markup after optional blanks, magic numbers, byte order marks, and a check for binary
 * control bytes. Otherwise it falls back to UTF-8 text.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/http_content.h"

namespace morvane::http {
namespace {

using namespace std::string_view_literals;

// Expected results for text and HTML, shared by both tables.
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

// The dot is required, the match is case-insensitive and exact, so ".htmlx" and "html" are
// unknown.
TEST(HttpContent, TypeByExtension) {
  struct Case {
    std::string_view ext, type;
  };
  const Case cases[] = {
      {".html", kHtml},
      {".HTML", kHtml},
      {".Js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".PNG", "image/png"},
      {".svg", "image/svg+xml"},
      {".woff2", "font/woff2"},
      {".xyz", ""},
      {"", ""},
      {"html", ""},
      {".htmlx", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ext));
    EXPECT_EQ(typeByExtension(c.ext), c.type);
  }
}

// Leading blanks are skipped only before markup. NUL and control bytes such as 0x01 make data
// binary, but ESC doesn't, and empty input is text.
TEST(HttpContent, Sniff) {
  struct Case {
    std::string_view head, type;
  };
  // 520 'a's put the control byte 0x01 at offset 520, past the 512 bytes examined, so the result
  // stays text.
  const std::string late = std::string(520, 'a') + '\x01';
  const Case cases[] = {
      {"<!DOCTYPE html><html></html>", kHtml},
      {"  <html>", kHtml},
      {"\r\n\t<p>x", kHtml},
      {"<!-- note -->", kHtml},
      {"<B>bold", kHtml},
      // A tag counts only when it ends there.
      {"<BLOCKQUOTE>", kText},
      {"<B", kText},
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.4", "application/pdf"},
      // Only markup may follow white space.
      {"  %PDF-1.4", kText},
      {"\x89PNG\r\n\x1a\n\0\0"sv, "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a...", "image/gif"},
      {"GIF87a...", "image/gif"},
      {"\0\0\1\0"sv, "image/x-icon"},
      {"PK\3\4", "application/zip"},
      // A UTF-8 byte order mark decides, whatever follows it.
      {"\xef\xbb\xbfhi", kText},
      {"\xef\xbb\xbf\x01", kText},
      {"\xfe\xff\0h"sv, "text/plain; charset=utf-16be"},
      {"ab\0cd"sv, "application/octet-stream"},
      {"\x01\x02\x03", "application/octet-stream"},
      {"plain text\n\tand more", kText},
      {"\x1b[31mred\x1b[0m", kText},
      {"\xc3\xa6\xc3\xb8\xc3\xa5", kText},
      {"", kText},
      // Only the first 512 bytes are looked at.
      {late, kText},
  };
  for (const auto& c : cases) {
    // Only the first 40 bytes are shown, printed with escapes so control bytes stay readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.head.substr(0, 40))));
    EXPECT_EQ(sniffContentType(c.head), c.type);
  }
}

}  // namespace
}  // namespace morvane::http
