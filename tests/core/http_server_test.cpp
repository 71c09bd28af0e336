// The HTTP server over loopback: keep-alive, methods, concurrency, the
// loopback rule, limits and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/http_server.h"
#include "tests/support/support.h"

namespace morvane::http {
namespace {

using namespace std::chrono_literals;

// A server on a free port, serving on a thread of its own until the end of
// the test.
class Served {
 public:
  // Binding port 0 lets the system pick a free port; a failed listen throws before any thread
  // starts. serve runs on its own thread because it blocks while serving.
  explicit Served(Handler h, ServerLimits limits = {}) {
    auto s = Server::listen("127.0.0.1:0", std::move(h), limits);
    if (!s) throw std::runtime_error(s.error().message);
    server = std::move(*s);
    thread = std::thread([this] { (void)server->serve(); });
  }
  // Shutting down first lets serve return so the join can finish; the two-second bound caps the
  // wait for running requests.
  ~Served() {
    (void)server->shutdown(2s);
    thread.join();
  }
  std::uint16_t port() const { return server->port(); }

  // The serving thread captures this; the declared destructor suppresses implicit moves and
  // unique_ptr blocks copies, so the object cannot be relocated while the thread uses it.
  std::unique_ptr<Server> server;
  std::thread thread;
};

// Writes back method, path, raw query, peer address and body, so a test sees what the server
// parsed from the wire.
void echo(const Request& req, Response& res) {
  res.headers.set("Content-Type", "text/plain");
  res.write(req.method + " " + req.path + " ?" + req.rawQuery + " from " + req.remoteAddr + " body=" + req.body);
}

TEST(HttpServer, KeepAliveAnyMethodDecodedPathAndRemoteAddress) {
  Served s(echo);
  EXPECT_TRUE(s.server->address().starts_with("127.0.0.1:"));
  test::HttpClient client(s.port());
  // A custom method passes through; the path arrives percent-decoded while the raw query keeps %41
  // as sent.
  auto a = client.request("BREW", "/pot%20one?x=%41", {}, "tea");
  EXPECT_EQ(a.status, 200);
  EXPECT_TRUE(a.body.starts_with("BREW /pot one ?x=%41 from 127.0.0.1:")) << a.body;
  EXPECT_TRUE(a.body.ends_with(" body=tea"));
  // The same connection serves the next request.
  auto b = client.get("/second");
  EXPECT_EQ(b.status, 200);
  EXPECT_TRUE(b.body.starts_with("GET /second ?"));
  // One open connection after two requests shows the client's connection was reused for the
  // second.
  EXPECT_EQ(s.server->openConnections(), 1u);
}

TEST(HttpServer, HeadGetsTheHeadersWithoutTheBody) {
  Served s([](const Request&, Response& res) { res.write("hello"); });
  auto raw = test::rawExchange(s.port(), "HEAD / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  // The Content-Length a GET would get is sent, yet the reply ends right after the blank line with
  // no body bytes.
  EXPECT_NE(raw.find("Content-Length: 5\r\n"), std::string::npos) << raw;
  EXPECT_TRUE(raw.ends_with("\r\n\r\n")) << raw;
}

// The slow handler blocks until release is set, so the fast request can only complete if requests
// on separate connections are served concurrently. The shared_future is copied into the handler so
// each call can wait on it.
TEST(HttpServer, ASlowRequestDoesNotHoldUpAnother) {
  std::promise<void> release;
  auto released = release.get_future().share();
  Served s([released](const Request& req, Response& res) {
    if (req.path == "/slow") released.wait();
    res.write("done");
  });
  auto slow = std::async(std::launch::async, [&] { return test::httpRequest(s.port(), "GET", "/slow"); });
  EXPECT_EQ(test::httpRequest(s.port(), "GET", "/fast").body, "done");
  release.set_value();
  EXPECT_EQ(slow.get().body, "done");
}

// Host must be a loopback address or localhost, in any case, with an optional numeric port. A
// loopback name used as a prefix of another host, a non-numeric port, a foreign Origin and the
// "null" origin all get 403 with a fixed plain-text body.
TEST(HttpServer, AnswersOnlyLoopbackHostsAndOrigins) {
  Served s(echo);
  struct Case {
    const char* header;
    const char* value;
    int status;
  } cases[] = {
      {"Host", "127.0.0.1:1234", 200},
      {"Host", "localhost", 200},
      {"Host", "LOCALHOST:80", 200},
      {"Host", "[::1]:8080", 200},
      {"Host", "evil.example", 403},
      {"Host", "127.0.0.1.evil.example", 403},
      {"Host", "localhost:80x", 403},
      {"Origin", "http://127.0.0.1:5173", 200},
      {"Origin", "https://localhost", 200},
      {"Origin", "http://evil.example", 403},
      {"Origin", "http://localhost.evil.example", 403},
      {"Origin", "null", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + ": " + c.value);
    Headers h;
    h.set(c.header, c.value);
    auto r = test::httpRequest(s.port(), "GET", "/", h);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r.body, "local access only\n");
      EXPECT_EQ(r.headers.value("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(HttpServer, MalformedAndOversizedRequests) {
  ServerLimits limits;
  // Lowered to 1024 so the 2000-byte header below exceeds it and gets 431.
  limits.maxHeaderBytes = 1024;
  Served s(echo, limits);
  // A missing Host, an undecodable path and a request line that is not HTTP each get 400.
  EXPECT_TRUE(test::rawExchange(s.port(), "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 400 ")) << "no Host";
  EXPECT_TRUE(test::rawExchange(s.port(), "GET /%zz HTTP/1.1\r\nHost: localhost\r\n\r\n").starts_with("HTTP/1.1 400"));
  EXPECT_TRUE(test::rawExchange(s.port(), "NOT HTTP\r\n\r\n").starts_with("HTTP/1.1 400"));
  std::string big = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Big: " + std::string(2000, 'x') + "\r\n\r\n";
  EXPECT_TRUE(test::rawExchange(s.port(), big).starts_with("HTTP/1.1 431")) << "header limit";
}

TEST(HttpServer, ExpectContinueIsAnswered) {
  Served s(echo);
  auto raw = test::rawExchange(s.port(),
                               "POST /p HTTP/1.1\r\nHost: localhost\r\nExpect: 100-continue\r\nContent-Length: 2\r\n"
                               "Connection: close\r\n\r\nhi");
  // The interim 100 Continue is written before the final response on the same stream, and the
  // two-byte body still reaches the handler.
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << raw;
  EXPECT_TRUE(raw.ends_with("body=hi")) << raw;
}

TEST(HttpServer, TimeLimitsCloseSlowAndIdleConnections) {
  ServerLimits limits;
  // With both limits at 300ms, headers without the closing blank line end in an empty read well
  // under the 5s client timeout, and a kept-alive connection is closed after its answer rather
  // than waiting for the client.
  limits.readHeader = 300ms;
  limits.idle = 300ms;
  Served s(echo, limits);
  // Headers that never end: the connection closes without a reply.
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(test::rawExchange(s.port(), "GET / HTTP/1.1\r\nHost: localhost\r\n", 5s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  // A kept-alive connection that stays idle is closed after the idle limit.
  auto raw = test::rawExchange(s.port(), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", 5s);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK")) << raw;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpServer, AFaultInAHandlerEndsOnlyItsConnection) {
  Served s([](const Request& req, Response& res) {
    if (req.path == "/throw") throw std::runtime_error("boom");
    res.write("fine");
  });
  // A handler's exception closes that connection with no reply at all, while the server keeps
  // accepting new connections.
  EXPECT_EQ(test::rawExchange(s.port(), "GET /throw HTTP/1.1\r\nHost: localhost\r\n\r\n"), "");
  EXPECT_EQ(test::httpRequest(s.port(), "GET", "/ok").body, "fine");
}

TEST(HttpServer, ShutdownLetsRunningRequestsFinish) {
  std::atomic<bool> entered = false;
  // The server is driven directly rather than through Served, so the test controls when shutdown
  // happens and can check serve's result.
  auto s = Server::listen("127.0.0.1:0", [&](const Request&, Response& res) {
    entered = true;
    std::this_thread::sleep_for(300ms);
    res.write("finished");
  });
  ASSERT_TRUE(s);
  auto& server = **s;
  std::thread serving([&] { EXPECT_TRUE(server.serve()); });
  auto reply = std::async(std::launch::async, [&] { return test::httpRequest(server.port(), "GET", "/"); });
  // Waits until the handler is running, so shutdown is issued while a request is in flight.
  ASSERT_TRUE(test::waitFor([&] { return entered.load(); }, 5s));
  // The 300ms handler finishes inside the 2s bound, so shutdown succeeds and the client still gets
  // its body.
  EXPECT_TRUE(server.shutdown(2s));
  EXPECT_EQ(reply.get().body, "finished");
  serving.join();
  // Nothing listens any more.
  EXPECT_THROW(test::httpRequest(server.port(), "GET", "/"), std::exception);
}

TEST(HttpServer, ShutdownGivesUpAtItsDeadline) {
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> entered = false;
  auto s = Server::listen("127.0.0.1:0", [&, released](const Request&, Response&) {
    entered = true;
    released.wait();
  });
  ASSERT_TRUE(s);
  std::thread serving([&] { (void)(*s)->serve(); });
  auto reply = std::async(std::launch::async,
                          [&] { return test::rawExchange((*s)->port(), "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n"); });
  ASSERT_TRUE(test::waitFor([&] { return entered.load(); }, 5s));
  // The handler blocks until released, so shutdown cannot finish within 200ms and returns an error
  // instead.
  auto st = (*s)->shutdown(200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "context deadline exceeded");
  // Releasing only after shutdown has given up lets the handler return, serve end and the exchange
  // complete, so both threads can be joined.
  release.set_value();
  serving.join();
  reply.get();
}

TEST(HttpServer, ListenFailsOnAPortInUse) {
  Served s(echo);
  // A second listen on an address already bound fails, with a message naming that address.
  auto second = Server::listen(s.server->address(), echo);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().message.starts_with("listen tcp " + s.server->address() + ": ")) << second.error().message;
}

}  // namespace
}  // namespace morvane::http
