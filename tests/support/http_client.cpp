// The tests' HTTP client, on Beast: the only test file that pays for its
// headers.
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <limits>
#include <stdexcept>
#include <thread>

#include "tests/support/support.h"

namespace morvane::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Holds the Beast and Asio state out of the header. ioc is declared before socket, which is built
// from it, and buffer lives as long as the connection because a read can pull in bytes past one
// response.
struct HttpClient::Impl {
  asio::io_context ioc;
  tcp::socket socket{ioc};
  beast::flat_buffer buffer;
  std::uint16_t port = 0;
};

HttpClient::HttpClient(std::uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  // Connects at construction; Asio's throwing overload fails the test at once if nothing listens.
  impl_->socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
}

HttpClient::~HttpClient() = default;

Reply HttpClient::request(std::string_view method, std::string_view target, const http::Headers& headers,
                          std::string_view body) {
  bhttp::request<bhttp::string_body> req;
  // method_string accepts any verb text, including ones Beast has no enum for.
  req.method_string(beast::string_view(method.data(), method.size()));
  req.target(beast::string_view(target.data(), target.size()));
  // HTTP/1.1, where the connection stays open by default for the next request.
  req.version(11);
  if (!headers.has("Host")) req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(impl_->port));
  for (const auto& f : headers.fields())
    req.insert(beast::string_view(f.name.data(), f.name.size()), beast::string_view(f.value.data(), f.value.size()));
  req.body() = std::string(body);
  // Sets Content-Length; POST and PUT get one even with an empty body (Content-Length: 0), while a
  // bodiless GET gets none.
  if (!body.empty() || method == "POST" || method == "PUT") req.prepare_payload();
  bhttp::write(impl_->socket, req);

  bhttp::response_parser<bhttp::string_body> parser;
  // Lifts Beast's default limit on response bodies, so large downloads can be read whole.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  // A reply to HEAD has headers only, whatever its Content-Length says.
  parser.skip(method == "HEAD");
  // Reads exactly one response; any later bytes stay in impl_->buffer for the next request.
  bhttp::read(impl_->socket, impl_->buffer, parser);
  auto& res = parser.get();
  Reply reply;
  reply.status = static_cast<int>(res.result_int());
  // Every field is copied with add, so repeated headers all reach the reply.
  for (const auto& f : res)
    reply.headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                      std::string_view(f.value().data(), f.value().size()));
  reply.body = std::move(res.body());
  return reply;
}

Reply httpRequest(std::uint16_t port, std::string_view method, std::string_view target, const http::Headers& headers,
                  std::string_view body) {
  // The connection closes when client goes out of scope at the return.
  HttpClient client(port);
  return client.request(method, target, headers, body);
}

std::string rawExchange(std::uint16_t port, std::string_view bytes, std::chrono::milliseconds limit) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(socket, asio::buffer(bytes.data(), bytes.size()));
  std::string received;
  char buf[4096];
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Non-blocking, so read_some answers would_block instead of waiting past the deadline.
  socket.non_blocking(true);
  while (std::chrono::steady_clock::now() < deadline) {
    beast::error_code ec;
    std::size_t n = socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    // Any other error, end of stream when the server closes included, ends the collection with
    // what was received.
    if (ec) break;
    received.append(buf, n);
  }
  return received;
}

}  // namespace morvane::test
