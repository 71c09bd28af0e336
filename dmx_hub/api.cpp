/*
 * Serves the hub's HTTP routes. Each handler first records the caller with touchClient, using the
 * source from the request and the client ID from a header. It then checks the body, makes sure an
 * interface is open through connect, changes the hub, and marks the client active. Failures come
 * back as JSON objects carrying "error" and "ok": false, with status 400 for bad input, 409 when
 * the hub refuses the source, and 503 when no interface can be opened. buildMux binds the Api
 * methods to their paths. It wraps them in a check that only admits loopback callers and adds CORS
 * headers.
 */
#include "dmx_hub/api.h"

#include <charconv>
#include <memory>

#include "core/base64.h"
#include "core/http_router.h"
#include "core/json_read.h"
#include "core/text.h"

namespace morvane::dmx_hub {
namespace {

using http::Request;
using http::Response;

// One byte more than a frame, so an oversized body is cut to 514 bytes and still fails the
// 513-byte check in frame. For example, a 600-byte body is reported as "modtog 514".
constexpr std::size_t frameReadLimit = 514;
constexpr std::size_t channelsReadLimit = 65536;
constexpr std::size_t modeReadLimit = 4096;

// The body is cleared first, so the JSON replaces anything already written to the response.
void writeJSON(Response& res, int status, const json::Value& value) {
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  res.status = status;
  res.body.clear();
  res.write(json::write(value) + "\n");
}

void errorJSON(Response& res, int status, std::string_view error) {
  writeJSON(res, status, json::Map{{"error", error}, {"ok", false}});
}

// Longer bodies are cut silently, so a too-long JSON body fails to parse rather than being read in
// full.
std::string_view bodyUpTo(const Request& req, std::size_t limit) { return std::string_view(req.body).substr(0, limit); }

// A decoded request body: the object (or null), or the reader's message.
Result<json::Doc> decodeBody(std::string_view body) {
  // A null body is accepted like an object. Any other non-object, such as an array, is refused
  // with a message naming its type.
  auto doc = json::decodeFirst(body);
  if (!doc) return doc;
  if (!doc->is_object() && !doc->is_null())
    return fail("cannot unmarshal " + std::string(doc->type_name()) + " into an object");
  return doc;
}

// An absent field gives an empty string. Only a present value of another type, such as a number,
// is an error.
Result<std::string> textField(const json::Doc& body, std::string_view name) {
  std::string value;
  if (json::read(body, name, value) == json::Fit::WrongType)
    return fail("cannot unmarshal " + std::string(json::member(body, name)->type_name()) + " into field " +
                std::string(name) + " of type string");
  return value;
}

// from_chars refuses a leading '+', so one is stripped first: "+7" gives 7, while "++7", "+", "7a"
// and "" are refused.
bool channelNumber(std::string_view key, int& channel) {
  if (key.starts_with("+")) key.remove_prefix(1);
  auto r = std::from_chars(key.data(), key.data() + key.size(), channel);
  return !key.empty() && r.ec == std::errc{} && r.ptr == key.data() + key.size();
}

// Handlers over one hub. buildMux holds a single instance in a shared_ptr that every route lambda
// captures.
struct Api {
  // Referenced, not owned: the hub must outlive the handler returned by buildMux.
  hub& h;

  void status(const Request& req, Response& res) {
    touchClient(h, sourceFromRequest(req), clientIDFromRequest(req));
    writeJSON(res, 200, snapshot(h));
  }

  void connectRoute(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req), client = clientIDFromRequest(req);
    touchClient(h, source, client);
    Status allowed;
    {
      std::unique_lock lock(h.mu);
      // allowSourceLocked requires mu held exclusively, hence the unique_lock here rather than a
      // shared one.
      allowed = allowSourceLocked(h, source);
    }
    if (!allowed) return errorJSON(res, 409, allowed.error().message);
    if (auto c = connect(h, req.query("port").value_or("")); !c) return errorJSON(res, 503, c.error().message);
    setClientActive(h, source, client, true);
    writeJSON(res, 200, snapshot(h));
  }

  void frame(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req), client = clientIDFromRequest(req);
    touchClient(h, source, client);
    std::string_view body = bodyUpTo(req, frameReadLimit);
    if (body.size() != 513)
      return errorJSON(res, 400, "ugyldig DMX-frame: forventede 513 bytes, modtog " + std::to_string(body.size()));
    // The frame is only stored once an interface is open or found by a scan; without one the
    // request fails with 503 and the hub's frame is untouched.
    if (auto c = connect(h, ""); !c) return errorJSON(res, 503, c.error().message);
    // WriteDMX and setFrame take bytes, so the body's chars are viewed as uint8_t without copying.
    auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    if (auto s = setFrame(h, source, bytes); !s) return errorJSON(res, 409, s.error().message);
    setClientActive(h, source, client, true);
    res.status = 204;
  }

  void channels(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req), client = clientIDFromRequest(req);
    touchClient(h, source, client);
    auto body = decodeBody(bodyUpTo(req, channelsReadLimit));
    if (!body) return errorJSON(res, 400, "ugyldig JSON: " + body.error().message);
    auto bodySource = textField(*body, "source");
    if (!bodySource) return errorJSON(res, 400, "ugyldig JSON: " + bodySource.error().message);
    // A missing or null "changes" leaves levels empty, and the request still connects and reports
    // "changed": 0.
    const json::Doc* changes = json::member(*body, "changes");
    if (changes && !changes->is_null() && !changes->is_object())
      return errorJSON(
          res, 400,
          "ugyldig JSON: cannot unmarshal " + std::string(changes->type_name()) + " into field changes of type map");
    // Levels must be whole numbers before they are judged.
    if (changes && changes->is_object())
      for (auto it = changes->begin(); it != changes->end(); ++it)
        if (!it.value().is_number_integer() && !it.value().is_number_unsigned())
          return errorJSON(res, 400,
                           "ugyldig JSON: cannot unmarshal " + std::string(it.value().type_name()) + " " +
                               it.value().dump() + " into field changes of type int");
    // Keyed by channel, so "7" and "+7" in one body fill one entry and count once in "changed".
    std::map<int, std::uint8_t> levels;
    if (changes && changes->is_object())
      for (auto it = changes->begin(); it != changes->end(); ++it) {
        // Unsigned values are clamped to LLONG_MAX so a huge number fails the 0..255 range check
        // instead of wrapping to a negative or small level.
        const auto level =
            it.value().is_number_unsigned()
                ? static_cast<long long>(std::min<std::uint64_t>(it.value().get<std::uint64_t>(), LLONG_MAX))
                : it.value().get<long long>();
        int channel = 0;
        // Any bad entry rejects the whole request before anything is applied. For example, {"7":
        // 300} and {"513": 1} both give 400.
        if (!channelNumber(it.key(), channel) || channel < 1 || channel > 512 || level < 0 || level > 255)
          return errorJSON(res, 400, "ugyldig kanalværdi " + text::quote(it.key()) + "=" + std::to_string(level));
        levels[channel] = static_cast<std::uint8_t>(level);
      }
    // A non-blank "source" in the body overrides the caller's source for the change and for the
    // client marked active. A blank one falls back to the request's source.
    const std::string changeSource = text::trimSpace(*bodySource).empty() ? source : normalizeSource(*bodySource);
    if (auto c = connect(h, ""); !c) return errorJSON(res, 503, c.error().message);
    if (auto s = setChannels(h, changeSource, levels); !s) return errorJSON(res, 409, s.error().message);
    setClientActive(h, changeSource, client, true);
    writeJSON(res, 200, json::Map{{"changed", levels.size()}, {"ok", true}, {"source", changeSource}});
  }

  void blackout(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req), client = clientIDFromRequest(req);
    touchClient(h, source, client);
    if (auto c = connect(h, ""); !c) return errorJSON(res, 503, c.error().message);
    // Value-initialised, so the start code and all 512 channels are 0.
    Frame dark{};
    if (auto s = setFrame(h, source, dark); !s) return errorJSON(res, 409, s.error().message);
    setClientActive(h, source, client, true);
    writeJSON(res, 200, json::Map{{"blackout", true}, {"ok", true}, {"source", source}});
  }

  void modeRoute(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req);
    touchClient(h, source, clientIDFromRequest(req));
    auto body = decodeBody(bodyUpTo(req, modeReadLimit));
    if (!body) return errorJSON(res, 400, "ugyldig JSON: " + body.error().message);
    auto mode = textField(*body, "mode");
    if (!mode) return errorJSON(res, 400, "ugyldig JSON: " + mode.error().message);
    if (auto s = setMode(h, *mode, source); !s) return errorJSON(res, 400, s.error().message);
    writeJSON(res, 200, snapshot(h));
  }

  void disconnectRoute(const Request& req, Response& res) {
    const std::string source = sourceFromRequest(req), client = clientIDFromRequest(req);
    touchClient(h, source, client);
    setClientActive(h, source, client, false);
    // direct is read under a shared lock and the lock is released before hasOtherActiveClient and
    // disconnect run.
    bool direct;
    {
      std::shared_lock lock(h.mu);
      direct = h.mode == "direct";
    }
    // In direct mode the interface goes whoever asks; in central mode it
    // stays while another source still uses it.
    const bool kept = !direct && hasOtherActiveClient(h, source, client);
    // true asks disconnect to send a dark frame before the port is closed.
    if (!kept) disconnect(h, true);
    writeJSON(res, 200, json::Map{{"keptForOtherClients", kept}, {"ok", true}, {"status", snapshot(h)}});
  }

  void state(const Request& req, Response& res) {
    touchClient(h, sourceFromRequest(req), clientIDFromRequest(req));
    // Frame, sequence and last source are copied together under one shared lock so they match each
    // other. Encoding and writing then happen with mu released.
    Frame copy;
    std::uint64_t sequence;
    std::string lastSource;
    {
      std::shared_lock lock(h.mu);
      copy = h.frame;
      sequence = h.sequence;
      lastSource = h.lastSource;
    }
    writeJSON(res, 200,
              json::Map{{"frameBase64",
                         base64::encode(std::string_view(reinterpret_cast<const char*>(copy.data()), copy.size()))},
                        {"lastSource", lastSource},
                        {"ok", true},
                        {"sequence", sequence}});
  }
};

// Any origin may call, and the two X-DMX headers are listed so that browser preflights for them
// are allowed.
void setCORS(Response& res) {
  res.headers.set("Access-Control-Allow-Origin", "*");
  res.headers.set("Access-Control-Allow-Headers", "Content-Type, X-DMX-Source, X-DMX-Client-ID");
  res.headers.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
  res.headers.set("Cache-Control", "no-store");
}

}  // namespace

std::string sourceFromRequest(const http::Request& req) {
  std::string source(req.headers.value("X-DMX-Source"));
  if (source.empty()) source = req.query("source").value_or("");
  return normalizeSource(source);
}

std::string clientIDFromRequest(const http::Request& req) {
  // Trimmed only; may be empty when the header is absent.
  return std::string(text::trimSpace(req.headers.value("X-DMX-Client-ID")));
}

http::Handler buildMux(hub& h) {
  // The router and Api live in shared_ptrs captured by the lambdas, so they outlive this function.
  auto api = std::make_shared<Api>(Api{h});
  auto router = std::make_shared<http::Router>();
  // Captured by reference only for the registration calls below; each handler lambda itself copies
  // api and the member pointer.
  auto route = [&](std::initializer_list<const char*> paths, std::string_view method,
                   void (Api::*handler)(const Request&, Response&)) {
    for (const char* p : paths)
      router->handle(p, {method}, [api, handler](const Request& req, Response& res) { ((*api).*handler)(req, res); });
  };
  route({"/status", "/health", "/api/v1/status"}, "GET", &Api::status);
  route({"/connect", "/api/v1/connect"}, "POST", &Api::connectRoute);
  route({"/send", "/api/v1/frame"}, "POST", &Api::frame);
  route({"/api/v1/channels"}, "POST", &Api::channels);
  route({"/api/v1/blackout"}, "POST", &Api::blackout);
  route({"/mode", "/api/v1/mode"}, "POST", &Api::modeRoute);
  route({"/disconnect"}, "POST", &Api::disconnectRoute);
  route({"/api/v1/state"}, "GET", &Api::state);

  // withLocalCORS inside localOnly.
  return [router](const Request& req, Response& res) {
    // Checked before CORS headers are set, so refused callers get a plain 403 without them.
    if (!req.remoteAddr.starts_with("127.0.0.1:") && !req.remoteAddr.starts_with("[::1]:"))
      return http::plainError(res, 403, "local access only");
    setCORS(res);
    // Preflight requests are answered for any path without reaching the router.
    if (req.method == "OPTIONS") {
      res.status = 204;
      return;
    }
    router->serve(req, res);
  };
}

}  // namespace morvane::dmx_hub
