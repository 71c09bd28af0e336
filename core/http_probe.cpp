/*
 * Performs one GET on a single-threaded io_context as nested completion handlers: connect, write
 * the request, read until the first CRLF, and parse the status code from that line. A timer closes
 * the socket if the limit passes first. The handlers share failure, done and status by reference,
 * and ioc.run() returns once no handler is pending.
 */
#include "core/http_probe.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <charconv>

namespace morvane::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Result<int> probeStatus(const std::string& host, std::uint16_t port, const std::string& path,
                        std::chrono::milliseconds limit) {
  asio::io_context ioc(1);
  tcp::socket socket(ioc);
  asio::steady_timer timer(ioc, limit);
  boost::system::error_code failure;
  bool done = false;
  // Closing the socket makes the pending operation complete with an error; since failure already
  // holds timed_out, that later error is not kept.
  timer.async_wait([&](boost::system::error_code ec) {
    if (ec || done) return;
    failure = asio::error::timed_out;
    socket.close();
  });

  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  // Only a numeric address is accepted; no name lookup is done.
  if (ec) return fail("probe: invalid address " + host);
  const std::string request =
      "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  asio::streambuf reply;
  int status = 0;

  socket.async_connect(tcp::endpoint(address, port), [&](boost::system::error_code e) {
    if (e) return void(failure = failure ? failure : e);
    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code w, std::size_t) {
      if (w) return void(failure = failure ? failure : w);
      asio::async_read_until(socket, reply, "\r\n", [&](boost::system::error_code r, std::size_t) {
        done = true;
        timer.cancel();
        if (r) return void(failure = failure ? failure : r);
        // reply may hold bytes beyond the status line; from_chars stops at the first non-digit, so
        // "HTTP/1.1 200 OK" yields 200.
        std::string line(asio::buffers_begin(reply.data()), asio::buffers_end(reply.data()));
        // "HTTP/1.1 200 OK"
        auto space = line.find(' ');
        if (!line.starts_with("HTTP/") || space == std::string::npos ||
            std::from_chars(line.data() + space + 1, line.data() + line.size(), status).ec != std::errc{})
          failure = asio::error::invalid_argument;
      });
    });
  });
  ioc.run();
  if (failure)
    return std::unexpected(
        Error{"probe http://" + host + ":" + std::to_string(port) + path + ": " + failure.message(), failure.value()});
  return status;
}

}  // namespace morvane::http
