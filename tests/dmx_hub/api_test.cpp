// The hub's HTTP interface, called directly, with in-memory ports.
#include <gtest/gtest.h>

#include "dmx_hub/api.h"
#include "tests/dmx_hub/fake_device.h"

namespace morvane::dmx_hub {
namespace {

using morvane::test::TempDir;

// Each test gets its own hub, built over a fake bench with one widget on COM1 and a config path in
// a fresh temp dir. The handler is built from that hub, and tests drive it through call() rather
// than a socket.
class Api : public ::testing::Test {
 protected:
  // The opener reads the bench's sets at each attempt, so a test can still change them after
  // SetUp, as the 503 test does by clearing widgets.
  void SetUp() override {
    bench.widgets = {"COM1"};
    h = newHub(dir / "config.json", bench.opener());
    mux = buildMux(*h);
  }
  // Members are destroyed in reverse order, so h goes before bench, which the fake devices hold by
  // reference.
  void TearDown() override { close(*h); }

  // One handler reply, with the body parts joined into one string.
  struct Reply {
    int status;
    http::Headers headers;
    std::string body;
    // If the body does not parse, a default Doc is returned instead, so json() itself never fails
    // on a plain-text reply.
    json::Doc json() const { return json::parse(body).value_or(json::Doc()); }
  };

  // Builds the request the way a server would. The target is split at the first '?', so
  // "/status?source=FromQuery" gives path "/status" and rawQuery "source=FromQuery". Without a
  // '?', substr(0, npos) keeps the whole target and rawQuery stays empty. The remote address
  // defaults to loopback so the local-only check lets the call through.
  Reply call(std::string method, std::string target, std::string body = {},
             std::initializer_list<std::pair<const char*, const char*>> headers = {},
             std::string remote = "127.0.0.1:50000") {
    http::Request req;
    req.method = std::move(method);
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = target.substr(q + 1);
    req.body = std::move(body);
    req.remoteAddr = std::move(remote);
    // Headers are added in the order given, each pair copied into the request.
    for (auto [k, v] : headers) req.headers.add(k, v);
    http::Response res;
    mux(req, res);
    std::string all;
    // The response body is a sequence of parts, so they are concatenated before comparing.
    for (const auto& p : res.body) all += p.text;
    return {res.status, res.headers, all};
  }

  TempDir dir;
  fakes::Bench bench;
  std::unique_ptr<hub> h;
  http::Handler mux;
};

// A caller from a LAN address is refused with 403 and a plain-text body, even on OPTIONS, and gets
// no CORS header. The IPv6 loopback "[::1]:4000" counts as local.
TEST_F(Api, LocalCallersCorsOptionsAndPlainErrors) {
  auto far = call("OPTIONS", "/status", {}, {}, "192.168.1.5:4000");
  EXPECT_EQ(far.status, 403);
  EXPECT_EQ(far.body, "local access only\n");
  EXPECT_FALSE(far.headers.has("Access-Control-Allow-Origin"));
  EXPECT_EQ(call("GET", "/status", {}, {}, "[::1]:4000").status, 200);

  // A local OPTIONS request is answered as a preflight, with 204 and an empty body, even for a
  // path that has no route.
  auto options = call("OPTIONS", "/not/a/route");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.body, "");
  EXPECT_EQ(options.headers.value("Access-Control-Allow-Headers"), "Content-Type, X-DMX-Source, X-DMX-Client-ID");
  EXPECT_EQ(options.headers.value("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(options.headers.value("Cache-Control"), "no-store");

  // A wrong method on a known route gives 405, and the lower-case "post" is not taken as POST. An
  // unknown path gives 404. Every one of these errors still carries the CORS and nosniff headers.
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"GET", "/send", 405, "method not allowed\n"},     {"GET", "/api/v1/mode", 405, "method not allowed\n"},
      {"post", "/connect", 405, "method not allowed\n"}, {"GET", "/nothing", 404, "404 page not found\n"},
      {"POST", "/status", 405, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    auto r = call(c.method, c.path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.headers.value("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.headers.value("X-Content-Type-Options"), "nosniff");
  }
}

// The header source wins over the query after trimming, and so does the header client id. With no
// header, the query is used. A blank header falls back to the default "Morvane".
TEST_F(Api, SourcesFromTheHeaderThenTheQuery) {
  call("GET", "/status?source=FromQuery", {}, {{"X-DMX-Source", " FromHeader "}, {"X-DMX-Client-ID", " c1 "}});
  call("GET", "/health?source=FromQuery");
  call("GET", "/api/v1/status", {}, {{"X-DMX-Source", ""}});
  // The last GET, sent with no source, is also recorded as Morvane, and the set merges it with the
  // third call.
  auto clients = call("GET", "/status").json()["clients"];
  std::set<std::string> keys;
  // value("clientId", "") yields an empty id when the key is absent, giving keys such as
  // "FromQuery|".
  for (const auto& c : clients) keys.insert(c["source"].get<std::string>() + "|" + c.value("clientId", ""));
  EXPECT_EQ(keys, (std::set<std::string>{"FromHeader|c1", "FromQuery|", "Morvane|"}));
}

TEST_F(Api, FramesChannelsBlackoutAndState) {
  // A fresh frame of 513 zero bytes is 171 groups of three, which base64-encodes to 684 'A'
  // characters with no padding.
  auto state = call("GET", "/api/v1/state").json();
  EXPECT_EQ(state["frameBase64"], std::string(684, 'A'));
  EXPECT_EQ(state["sequence"], 0);

  EXPECT_EQ(call("POST", "/send", std::string(600, '\x01')).json()["error"],
            "ugyldig DMX-frame: forventede 513 bytes, modtog 514");
  // Index 0 is the start code, so frame[1] sets channel 1 to 127. A whole 513-byte body is
  // accepted with 204 and no body.
  std::string frame(513, '\0');
  frame[1] = '\x7F';
  EXPECT_EQ(call("POST", "/api/v1/frame", frame).status, 204);

  // The reply names the header's "Lys" rather than the blank body field. Text after the closing
  // brace does not make the request fail.
  auto channels =
      call("POST", "/api/v1/channels", R"({"source": "  ", "changes": {"2": 255, "02": 254, "+3": 0}} tail)",
           {{"X-DMX-Source", "Lys"}});
  EXPECT_EQ(channels.status, 200);
  EXPECT_EQ(channels.body, "{\"changed\":2,\"ok\":true,\"source\":\"Lys\"}\n");
  // Field names match without regard to case. With no header, the body's "Pult" becomes the
  // source.
  EXPECT_EQ(call("POST", "/api/v1/channels", R"({"Changes": {}, "SOURCE": "Pult"})").json()["source"], "Pult");

  // Channel keys 0 and 513, non-numeric keys, and values outside 0-255 are reported with the key
  // and value. A fraction, a string, an array, a truncated body or an empty body is reported as
  // bad JSON. Only the message prefix is compared.
  struct Bad {
    const char* body;
    const char* error;  // prefix
  } bad[] = {
      {R"({"changes": {"1": 256}})", "ugyldig kanalværdi \"1\"=256"},
      {R"({"changes": {"1": -1}})", "ugyldig kanalværdi \"1\"=-1"},
      {R"({"changes": {"abc": 1}})", "ugyldig kanalværdi \"abc\"=1"},
      {R"({"changes": {"0": 1}})", "ugyldig kanalværdi \"0\"=1"},
      {R"({"changes": {"513": 1}})", "ugyldig kanalværdi \"513\"=1"},
      {R"({"changes": {"1": 1.5}})", "ugyldig JSON: "},
      {R"({"changes": {"1": "7"}})", "ugyldig JSON: "},
      {R"({"changes": [1]})", "ugyldig JSON: "},
      {R"({"changes": )", "ugyldig JSON: unexpected end of JSON input"},
      {"", "ugyldig JSON: EOF"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.body);
    auto r = call("POST", "/api/v1/channels", b.body);
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(r.json()["error"].get<std::string>().starts_with(b.error)) << r.body;
  }

  state = call("GET", "/api/v1/state").json();
  // Only the three accepted writes count: the frame and the two channel posts. The 600-byte /send
  // and every refused change leave the sequence alone.
  EXPECT_EQ(state["sequence"], 3);
  EXPECT_EQ(state["lastSource"], "Pult");
  // ch1 127; ch2 one of 255 and 254 ("2" and "02" are one channel); ch3 0.
  const std::string start = state["frameBase64"].get<std::string>().substr(0, 8);
  // Bytes 00 7F FF 00 00 00 encode as "AH//AAAA". With 0xFE in channel 2 they encode as
  // "AH/+AAAA".
  EXPECT_TRUE(start == "AH//AAAA" || start == "AH/+AAAA") << start;

  // Blackout zeroes every channel, so the state goes back to 684 'A' characters.
  auto dark = call("POST", "/api/v1/blackout", {}, {{"X-DMX-Source", "Lys"}});
  EXPECT_EQ(dark.body, "{\"blackout\":true,\"ok\":true,\"source\":\"Lys\"}\n");
  EXPECT_EQ(call("GET", "/api/v1/state").json()["frameBase64"], std::string(684, 'A'));
}

// Clearing the widgets makes the scan fail, so /send answers 503 with the scan's message. The
// frame is not stored and the sequence stays 0.
TEST_F(Api, NoInterfaceMeans503AndTheFrameStays) {
  bench.widgets.clear();
  auto r = call("POST", "/send", std::string(513, '\x05'));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.json()["error"], "ENTTEC DMX USB Pro blev ikke fundet på COM1-COM64");
  auto state = call("GET", "/api/v1/state").json();
  EXPECT_EQ(state["sequence"], 0);
  EXPECT_EQ(state["frameBase64"], std::string(684, 'A'));
}

TEST_F(Api, ModesOwnersAndDisconnect) {
  // "auto" is accepted and reported as central.
  EXPECT_EQ(call("POST", "/api/v1/mode", R"({"mode": "auto"})").json()["mode"], "central");
  // The "Mode" key matches regardless of case, but an unknown value is refused with 400. A number
  // in place of a string is refused too.
  auto unknown = call("POST", "/mode", R"({"Mode": "turbo"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.json()["error"], "ukendt forbindelsesmåde: turbo");
  EXPECT_EQ(call("POST", "/mode", R"({"mode": 3})").status, 400);

  // Central: another active source keeps the interface open.
  EXPECT_EQ(call("POST", "/connect", {}, {{"X-DMX-Source", "Lys"}}).status, 200);
  // The COM9 query does not trigger a scan because the interface is already open from Lys's
  // connect.
  EXPECT_EQ(call("POST", "/api/v1/connect?port=COM9", {}, {{"X-DMX-Source", "Morvane"}}).status, 200);
  // The call carries no header, so it counts as Morvane. Lys is still active, so the interface
  // stays open.
  auto kept = call("POST", "/disconnect").json();
  EXPECT_EQ(kept["keptForOtherClients"], true);
  EXPECT_EQ(kept["status"]["connected"], true);
  auto closed = call("POST", "/disconnect", {}, {{"X-DMX-Source", "Lys"}}).json();
  EXPECT_EQ(closed["keptForOtherClients"], false);
  EXPECT_EQ(closed["status"]["connected"], false);
  // Frame{} is all zeros: closing the interface writes a dark frame last.
  EXPECT_EQ(bench.frames().back().frame, Frame{});

  // Direct: the owner is the one who asked; others get 409; any disconnect
  // closes.
  EXPECT_EQ(call("POST", "/mode", R"({"mode": "direct"})", {{"X-DMX-Source", "Lys"}}).json()["directOwner"], "Lys");
  // In direct mode a source other than the owner is refused with 409, and the message names the
  // owner.
  auto refused = call("POST", "/api/v1/blackout", {}, {{"X-DMX-Source", "Other"}});
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.json()["error"], "Direkte ENTTEC er allerede reserveret af Lys");
  EXPECT_EQ(call("POST", "/connect", {}, {{"X-DMX-Source", "Other"}}).status, 409);
  EXPECT_EQ(call("POST", "/connect", {}, {{"X-DMX-Source", "Lys"}}).status, 200);
  call("POST", "/connect", {}, {{"X-DMX-Source", "Third"}});
  // In direct mode even a non-owner's disconnect closes the interface and clears the owner, while
  // the mode stays direct.
  auto direct = call("POST", "/disconnect", {}, {{"X-DMX-Source", "Other"}}).json();
  EXPECT_EQ(direct["keptForOtherClients"], false);
  EXPECT_EQ(direct["status"]["directOwner"], "");
  EXPECT_EQ(direct["status"]["mode"], "direct");
}

}  // namespace
}  // namespace morvane::dmx_hub
