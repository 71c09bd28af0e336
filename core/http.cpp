/*
 * Implements the header list, the request and reply helpers, and the text codecs: percent
 * decoding, query escaping and parsing, HTML escaping and status phrases. Headers keep fields in a
 * vector and search it linearly, so duplicates and order survive. Request::query reparses rawQuery
 * through parseQuery on every call. Response keeps its body as a list of parts that write and
 * writeFile append to.
 */
#include "core/http.h"

#include <algorithm>

#include "core/text.h"

namespace morvane::http {

std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& f : fields_)
    if (text::equalFold(f.name, name)) return std::string_view(f.value);
  return std::nullopt;
}

void Headers::set(std::string_view name, std::string_view value) {
  // Every field of that name is removed before one is added at the end, so a replaced field moves
  // to the end of the order.
  remove(name);
  add(name, value);
}

void Headers::add(std::string_view name, std::string_view value) {
  fields_.push_back({std::string(name), std::string(value)});
}

void Headers::remove(std::string_view name) {
  std::erase_if(fields_, [&](const Field& f) { return text::equalFold(f.name, name); });
}

std::optional<std::string> Request::query(std::string_view name) const {
  // Keys compare exactly, unlike header names; for "a=1&a=2", query("a") gives "1".
  for (auto& [k, v] : parseQuery(rawQuery))
    if (k == name) return v;
  return std::nullopt;
}

void Response::write(std::string_view text) {
  // Consecutive texts merge into one part; a text after a file slice starts a new part, so the
  // body keeps its order.
  if (!body.empty() && !body.back().slice.file) {
    body.back().text += text;
    return;
  }
  body.push_back(BodyPart{std::string(text), {}});
}

void Response::writeFile(FileSlice slice) { body.push_back(BodyPart{{}, std::move(slice)}); }

std::uint64_t Response::bodySize() const {
  std::uint64_t n = 0;
  // A file part counts its slice length, not its text.
  for (const auto& p : body) n += p.slice.file ? p.slice.length : p.text.size();
  return n;
}

void plainError(Response& res, int status, std::string_view message) {
  res.status = status;
  res.headers.set("Content-Type", "text/plain; charset=utf-8");
  res.headers.set("X-Content-Type-Options", "nosniff");
  // Earlier body parts are dropped; other headers already set stay.
  res.body.clear();
  res.write(message);
  res.write("\n");
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view s, bool query) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // An escape needs two more characters: for "%4" (size 2) at i = 0, 2 >= 2 rejects it; for
      // "%41", 2 < 3 goes on.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // The decoded byte can be anything, including '/' or a zero byte.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && query) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string queryEscape(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Only unreserved characters stay; "a b&c" becomes "a+b%26c", and each byte of a multi-byte
    // UTF-8 character is escaped separately.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw.empty()) {
    auto amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // A pair with a ';' or a bad escape is skipped, the rest still count.
    if (part.empty() || part.find(';') != std::string_view::npos) continue;
    auto eq = part.find('=');
    auto key = percentDecode(part.substr(0, eq), true);
    // A part without '=' yields an empty value: "a&b=1" gives ("a", "") and ("b", "1"). Duplicate
    // keys are all kept.
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1), true);
    if (key && value) out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string_view statusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // Unknown codes give the empty text.
      return "";
  }
}

}  // namespace morvane::http
