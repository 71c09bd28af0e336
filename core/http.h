// HTTP requests and replies as the handlers of every program see them,
// independent of the server's machinery.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/fs.h"

namespace morvane::http {

// Header fields in the order they were added. Names compare without regard
// to ASCII case.
class Headers {
 public:
  struct Field {
    std::string name, value;
  };

  // The first value of the field; nullopt when there is none.
  std::optional<std::string_view> get(std::string_view name) const;
  // The first value, or the empty text.
  std::string_view value(std::string_view name) const { return get(name).value_or(""); }
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);

  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

struct Request {
  std::string method;    // the method token exactly as sent
  std::string target;    // the request target as sent
  std::string path;      // the target's path, percent-decoded
  std::string rawQuery;  // the target's query, as sent, without '?'
  int version = 11;      // 10 or 11
  Headers headers;
  std::string body;
  std::string remoteAddr;  // "127.0.0.1:54321"

  // The first value of a query parameter, decoded; nullopt when absent.
  std::optional<std::string> query(std::string_view name) const;
};

// A slice of an open file, written to the connection without reading it all
// into memory.
struct FileSlice {
  std::shared_ptr<const platform::File> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The body of a reply: texts and file slices, written in order.
struct BodyPart {
  std::string text;
  FileSlice slice;  // used when slice.file is set
};

struct Response {
  int status = 200;
  Headers headers;
  std::vector<BodyPart> body;
  // Set when the connection must close after this reply.
  bool close = false;

  void write(std::string_view text);
  void writeFile(FileSlice slice);
  std::uint64_t bodySize() const;
};

using Handler = std::function<void(const Request&, Response&)>;

// A reply of plain text followed by a line feed, with "Content-Type"
// "text/plain; charset=utf-8" and "X-Content-Type-Options" "nosniff":
// 404 "404 page not found", 405 "method not allowed", 403 "local access only".
void plainError(Response& res, int status, std::string_view message);

// Percent-decoding: "%41" -> "A"; in a query, '+' is a space too. nullopt
// for a malformed escape.
std::optional<std::string> percentDecode(std::string_view s, bool query);

// A text made safe as a query value: letters, digits and "-_.~" stay, a
// space becomes '+', everything else %XX.
std::string queryEscape(std::string_view s);

// Every value of a query text, decoded, in order.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view rawQuery);

// Text made safe inside HTML: < > & " ' as character references.
std::string htmlEscape(std::string_view s);

// The reason phrase of a status code ("Not Found").
std::string_view statusText(int status);

}  // namespace morvane::http
