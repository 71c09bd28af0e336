// The HTTP/1.1 server of every program: keep-alive, any method token, one
// thread per connection (a slow handler never holds up another request),
// optional time limits, graceful shutdown with a deadline.
//
// Before any handler runs, the server answers 403 "local access only" to a
// request whose Host names something other than the loopback host
// (127.0.0.1, localhost, [::1], any port), or whose Origin names a
// non-loopback origin: web pages on other sites must not drive the suite
// through the user's browser, DNS rebinding included.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/http.h"

namespace morvane::http {

struct ServerLimits {
  using ms = std::chrono::milliseconds;
  std::optional<ms> readHeader;   // from the first byte of a request to its end of headers
  std::optional<ms> readRequest;  // from the first byte of a request to the end of its body
  std::optional<ms> write;        // from the end of the headers to the end of the reply
  std::optional<ms> idle;         // between requests on one connection (else readRequest)
  std::size_t maxHeaderBytes = 1 << 20;
  std::optional<std::uint64_t> maxBodyBytes;  // none by default
};

class Server {
 public:
  // Opens the listener on "host:port" (port 0: the system picks one).
  static Result<std::unique_ptr<Server>> listen(std::string_view address, Handler handler, ServerLimits limits = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The listener's address, "127.0.0.1:54321".
  std::string address() const;
  std::uint16_t port() const;

  // Accepts and serves until shutdown; returns an error when accepting fails
  // for good. Call once, on a thread of its own if the caller goes on.
  Status serve();

  // Stops accepting, closes idle connections and waits for running requests
  // to finish and their replies to be written. When they are not done by the
  // deadline, their connections are closed and the error says so.
  Status shutdown(std::chrono::milliseconds limit);

  // The number of connections open now (for tests and benchmarks).
  std::size_t openConnections() const;

  struct State;  // the server's machinery, shared with its connection threads

 private:
  explicit Server(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// True when the Host header value names the loopback host, any port.
bool isLoopbackHost(std::string_view host);
// True when the Origin header value is an http(s) origin on the loopback host.
bool isLoopbackOrigin(std::string_view origin);

}  // namespace morvane::http
