/*
 * Picks the content type of served data. typeByExtension looks a lowercased extension up in a
 * fixed table, and sniffContentType guesses from the first 512 bytes. Sniffing tries HTML tags and
 * an XML declaration on the text after leading whitespace. It then tries masked byte signatures
 * and an MP4 check on the untrimmed bytes, and finally scans for control bytes to tell binary from
 * plain text; the first test that matches decides.
 */
#include "core/http_content.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace morvane::http {

std::string_view typeByExtension(std::string_view ext) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 30> table{{
      {".avif", "image/avif"},
      {".bmp", "image/bmp"},
      {".css", "text/css; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".otf", "font/otf"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  }};
  // Lowercased so ".PNG" finds ".png"; the table is searched linearly, and an unknown extension or
  // one without its dot gives the empty text.
  std::string lower = text::toLowerAscii(ext);
  for (const auto& [e, type] : table)
    if (e == lower) return type;
  return {};
}

namespace {

// These are the bytes skipped before the HTML and XML checks; vertical tab is not among them.
bool isWs(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// A signature with a mask: byte i of the data, masked, must equal pat[i].
struct Masked {
  std::string_view mask, pat, type;
};

bool matchMasked(std::string_view data, const Masked& m) {
  // Data shorter than the pattern never matches; the mask is indexed by the pattern's length, so
  // it must be at least as long, and a zero mask byte accepts any data byte there.
  if (data.size() < m.pat.size()) return false;
  for (std::size_t i = 0; i < m.pat.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pat[i]))
      return false;
  return true;
}

// An MP4 begins with a box of type "ftyp" whose brands include "mp4".
bool isMp4(std::string_view d) {
  if (d.size() < 12) return false;
  // The first box's size is the big-endian 32-bit value of bytes 0 to 3; bytes 00 00 00 18 give
  // 24.
  std::size_t boxSize = (static_cast<unsigned char>(d[0]) << 24) | (static_cast<unsigned char>(d[1]) << 16) |
                        (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  if (d.size() < boxSize || boxSize % 4 != 0 || d.substr(4, 4) != "ftyp") return false;
  // Brands are four-byte fields from offset 8; for a 24-byte box, i takes 8, 16 and 20, skipping
  // 12. Only three bytes of each are compared, so any brand starting with "mp4" counts.
  for (std::size_t i = 8; i + 3 <= boxSize; i += 4) {
    if (i == 12) continue;  // the minor version, not a brand
    if (d.substr(i, 3) == "mp4") return true;
  }
  return false;
}

using namespace std::string_view_literals;

}  // namespace

std::string sniffContentType(std::string_view data) {
  // Only the first 512 bytes count, whatever the caller passes.
  data = data.substr(0, 512);
  std::size_t first = 0;
  while (first < data.size() && isWs(static_cast<unsigned char>(data[first]))) ++first;
  std::string_view trimmed = data.substr(first);

  static constexpr std::array<std::string_view, 17> htmlTags{
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  for (auto tag : htmlTags) {
    // At least one byte must follow the tag, so "<html" alone at the end of the data is not HTML;
    // the match ignores case.
    if (trimmed.size() <= tag.size() || !text::equalFold(trimmed.substr(0, tag.size()), tag)) continue;
    // The tag must end there: "<B" does not match "<BLOCKQUOTE".
    char next = trimmed[tag.size()];
    if (next == ' ' || next == '>') return "text/html; charset=utf-8";
  }
  // The XML check is case-sensitive, unlike the tags.
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";

  static const std::array<Masked, 30> sigs{{
      {"\xFF\xFF\xFF\xFF\xFF", "%PDF-", "application/pdf"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "%!PS-Adobe-", "application/postscript"},
      {"\xFF\xFF", "\xFE\xFF", "text/plain; charset=utf-16be"},
      {"\xFF\xFF", "\xFF\xFE", "text/plain; charset=utf-16le"},
      {"\xFF\xFF\xFF", "\xEF\xBB\xBF", "text/plain; charset=utf-8"},
      {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"},
      {"\xFF\xFF", "BM", "image/bmp"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF", "GIF87a", "image/gif"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF", "GIF89a", "image/gif"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", "\x89PNG\x0D\x0A\x1A\x0A", "image/png"},
      {"\xFF\xFF\xFF", "\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv, "audio/aiff"},
      {"\xFF\xFF\xFF", "ID3", "audio/mpeg"},
      {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv, "video/avi"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"},
      {"\xFF\xFF\xFF\xFF", "\x1A\x45\xDF\xA3", "video/webm"},
      {"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, "font/ttf"},
      {"\xFF\xFF\xFF\xFF", "OTTO", "font/otf"},
      {"\xFF\xFF\xFF\xFF", "ttcf", "font/collection"},
      {"\xFF\xFF\xFF\xFF", "wOFF", "font/woff"},
      {"\xFF\xFF\xFF\xFF", "wOF2", "font/woff2"},
      {"\xFF\xFF\xFF", "\x1F\x8B\x08", "application/x-gzip"},
      {"\xFF\xFF\xFF\xFF", "PK\x03\x04", "application/zip"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\xFF\xFF\xFF\xFF"sv, "\x00\x61\x73\x6D"sv, "application/wasm"},
  }};
  // Signatures are tried in table order against the untrimmed data, so leading whitespace defeats
  // them; the first match wins.
  for (const auto& s : sigs)
    if (matchMasked(data, s)) return std::string(s.type);
  if (isMp4(data)) return "video/mp4";

  // Any byte in these control ranges marks the data as binary; tab, line feed, form feed, carriage
  // return, escape and every byte from 0x20 up, non-ASCII included, count as text. Empty data ends
  // up text/plain.
  for (unsigned char c : data)
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace morvane::http
