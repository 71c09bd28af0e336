// The server's machinery, on Boost.Beast. Each connection has a thread and an
// io_context of its own, and runs its requests as a plain loop: every read
// and write is started asynchronously only so that the stream's deadline can
// cut it off, then run to completion on the connection's thread. Handlers run
// on that thread between the reads and writes.
#include "core/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <charconv>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "core/http_content.h"
#include "core/platform/net.h"
#include "core/text.h"
#include "core/timefmt.h"

namespace morvane::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

struct Connection {
  asio::io_context ioc{1};
  beast::tcp_stream stream{ioc};
  bool idle = true;  // waiting for a request; guarded by State::mu
};

// Closes the connection's socket; run on the connection's own thread by
// posting it to its io_context. The posted work holds no owning reference:
// it runs only inside that io_context, which the connection owns, and a
// shared_ptr there would keep a finished connection alive for ever.
void closeOn(const std::shared_ptr<Connection>& c) {
  asio::post(c->ioc, [raw = c.get()] {
    beast::error_code ignored;
    raw->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    raw->stream.close();
  });
}

}  // namespace

struct Server::State {
  Handler handler;
  ServerLimits limits;
  asio::io_context acceptIoc{1};
  tcp::acceptor acceptor{acceptIoc};

  mutable std::mutex mu;
  std::condition_variable drained;
  bool shuttingDown = false;
  std::uint64_t nextId = 0;
  std::map<std::uint64_t, std::shared_ptr<Connection>> conns;
};

namespace {

using State = Server::State;

// Runs one asynchronous operation on the connection's thread to its end (or
// its deadline) and returns its result.
template <class Start>
beast::error_code runOp(Connection& c, Start start, std::size_t* transferred = nullptr) {
  beast::error_code result;
  start([&result, transferred](beast::error_code ec, std::size_t n = 0) {
    result = ec;
    if (transferred) *transferred = n;
  });
  c.ioc.restart();
  c.ioc.run();
  return result;
}

void expireAt(beast::tcp_stream& s, std::optional<Clock::time_point> t) {
  if (t)
    s.expires_at(*t);
  else
    s.expires_never();
}

std::optional<Clock::time_point> after(Clock::time_point from, const std::optional<ServerLimits::ms>& d) {
  if (!d) return std::nullopt;
  return from + *d;
}

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a, std::optional<Clock::time_point> b) {
  if (!a) return b;
  if (!b) return a;
  return std::min(*a, *b);
}

std::string remoteAddress(const tcp::socket& s) {
  beast::error_code ec;
  auto ep = s.remote_endpoint(ec);
  if (ec) return {};
  auto addr = ep.address();
  std::string host = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
  return host + ":" + std::to_string(ep.port());
}

// Splits the request target into its decoded path and raw query. Accepts the
// origin form ("/a?b"), the absolute form ("http://host/a?b") and "*".
bool splitTarget(std::string_view target, Request& req) {
  if (target == "*") {
    req.path = "*";
    return true;
  }
  if (auto scheme = target.find("://"); !target.starts_with("/") && scheme != std::string_view::npos) {
    auto slash = target.find('/', scheme + 3);
    auto query = target.find('?', scheme + 3);
    if (slash == std::string_view::npos || (query != std::string_view::npos && query < slash))
      target = query == std::string_view::npos ? std::string_view("/") : target.substr(query);
    else
      target = target.substr(slash);
    if (target.starts_with("?")) {
      req.rawQuery = std::string(target.substr(1));
      req.path = "/";
      return true;
    }
  }
  if (!target.starts_with("/")) return false;
  auto q = target.find('?');
  auto path = percentDecode(target.substr(0, q), false);
  if (!path) return false;
  req.path = std::move(*path);
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  return true;
}

constexpr std::string_view continueLine = "HTTP/1.1 100 Continue\r\n\r\n";

bool noBodyStatus(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string headerBlock(const Request& req, Response& res, bool keepAlive) {
  std::string h = req.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  h += std::to_string(res.status);
  h += ' ';
  h += statusText(res.status);
  h += "\r\n";
  const std::uint64_t size = res.bodySize();
  if (!noBodyStatus(res.status)) {
    if (!res.headers.has("Content-Type") && size > 0) {
      // Sniff from the first bytes the handler wrote, as browsers would.
      std::string head;
      for (const auto& p : res.body) {
        if (p.slice.file) break;
        head += p.text;
        if (head.size() >= 512) break;
      }
      res.headers.set("Content-Type", sniffContentType(head));
    }
    if (size > 0 || !res.headers.has("Content-Length")) res.headers.set("Content-Length", std::to_string(size));
  } else {
    res.headers.remove("Content-Length");
  }
  if (!res.headers.has("Date")) res.headers.set("Date", timefmt::httpDate(std::chrono::system_clock::now()));
  if (!keepAlive && req.version == 11)
    res.headers.set("Connection", "close");
  else if (keepAlive && req.version == 10)
    res.headers.set("Connection", "keep-alive");
  for (const auto& f : res.headers.fields()) {
    h += f.name;
    h += ": ";
    h += f.value;
    h += "\r\n";
  }
  h += "\r\n";
  return h;
}

// Writes a whole reply: headers and in-memory text in one write, file slices
// in chunks.
beast::error_code writeResponse(Connection& c, const Request& req, Response& res, bool keepAlive) {
  std::string out = headerBlock(req, res, keepAlive);
  const bool withBody = req.method != "HEAD" && !noBodyStatus(res.status);
  std::vector<char> chunk;
  auto flush = [&]() -> beast::error_code {
    if (out.empty()) return {};
    auto ec = runOp(c, [&](auto h) { asio::async_write(c.stream, asio::buffer(out), h); });
    out.clear();
    return ec;
  };
  if (withBody) {
    for (const auto& part : res.body) {
      if (!part.slice.file) {
        out += part.text;
        continue;
      }
      if (auto ec = flush()) return ec;
      chunk.resize(256 * 1024);
      std::uint64_t off = part.slice.offset, left = part.slice.length;
      while (left > 0) {
        auto n = part.slice.file->readAt(std::span(chunk.data(), std::min<std::uint64_t>(left, chunk.size())), off);
        // The file shrank or failed under us: the promised length can't be
        // kept, so the connection must end.
        if (!n || *n == 0) return asio::error::broken_pipe;
        auto ec = runOp(c, [&](auto h) { asio::async_write(c.stream, asio::buffer(chunk.data(), *n), h); });
        if (ec) return ec;
        off += *n;
        left -= *n;
      }
    }
  }
  return flush();
}

void simpleReply(Connection& c, int status, std::string_view text, int version = 11) {
  Request req;
  req.version = version;
  Response res;
  plainError(res, status, text);
  (void)writeResponse(c, req, res, false);
}

bool checkLocal(const Request& req, Response& res) {
  auto host = req.headers.get("Host");
  auto origin = req.headers.get("Origin");
  if ((host && !isLoopbackHost(*host)) || (origin && !isLoopbackOrigin(*origin))) {
    plainError(res, 403, "local access only");
    return false;
  }
  return true;
}

void setIdle(State& st, Connection& c, bool idle) {
  std::lock_guard lock(st.mu);
  c.idle = idle;
}

bool shuttingDown(State& st) {
  std::lock_guard lock(st.mu);
  return st.shuttingDown;
}

void serveConnection(State& st, Connection& c) {
  const auto& lim = st.limits;
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    {
      std::lock_guard lock(st.mu);
      if (st.shuttingDown) return;
      c.idle = true;
    }
    if (!first && buffer.size() == 0) {
      // Between requests: wait for the next one's first bytes under the idle
      // limit; the request's own limits start when they arrive.
      expireAt(c.stream, after(Clock::now(), lim.idle ? lim.idle : lim.readRequest));
      std::size_t n = 0;
      if (runOp(
              c, [&](auto h) { c.stream.async_read_some(buffer.prepare(4096), h); }, &n))
        return;
      buffer.commit(n);
    }
    first = false;

    const auto start = Clock::now();
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(lim.maxHeaderBytes, UINT32_MAX)));
    // Beast 1.74 compares Content-Length against an empty optional limit as
    // if the limit were below every length: "no limit" must be a number.
    parser.body_limit(lim.maxBodyBytes.value_or(std::numeric_limits<std::uint64_t>::max()));
    expireAt(c.stream, earliest(after(start, lim.readHeader), after(start, lim.readRequest)));
    auto ec = runOp(c, [&](auto h) { bhttp::async_read_header(c.stream, buffer, parser, h); });
    if (ec) {
      if (ec == bhttp::error::header_limit)
        simpleReply(c, 431, "431 Request Header Fields Too Large");
      else if (ec != bhttp::error::end_of_stream && ec != beast::error::timeout && ec != asio::error::eof &&
               ec != asio::error::operation_aborted && ec != asio::error::connection_reset)
        simpleReply(c, 400, "400 Bad Request");
      return;
    }
    setIdle(st, c, false);
    const auto headerEnd = Clock::now();

    auto& msg = parser.get();
    Request req;
    req.version = msg.version() == 10 ? 10 : 11;
    if (req.version == 11 &&
        text::equalFold(std::string_view(msg[bhttp::field::expect].data(), msg[bhttp::field::expect].size()),
                        "100-continue") &&
        !parser.is_done()) {
      expireAt(c.stream, after(headerEnd, lim.write));
      if (runOp(c, [&](auto h) { asio::async_write(c.stream, asio::buffer(continueLine), h); })) return;
    }
    if (!parser.is_done()) {
      expireAt(c.stream, after(start, lim.readRequest));
      ec = runOp(c, [&](auto h) { bhttp::async_read(c.stream, buffer, parser, h); });
      if (ec) {
        if (ec == bhttp::error::body_limit) simpleReply(c, 413, "413 Request Entity Too Large", req.version);
        return;
      }
    }

    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    for (const auto& f : msg)
      req.headers.add(std::string_view(f.name_string().data(), f.name_string().size()),
                      std::string_view(f.value().data(), f.value().size()));
    req.body = std::move(msg.body());
    req.remoteAddr = remoteAddress(c.stream.socket());

    Response res;
    bool keepAlive = parser.keep_alive();
    if (!splitTarget(req.target, req)) {
      plainError(res, 400, "400 Bad Request: invalid URI");
      keepAlive = false;
    } else if (req.version == 11 && !req.headers.has("Host")) {
      plainError(res, 400, "400 Bad Request: missing required Host header");
      keepAlive = false;
    } else if (checkLocal(req, res)) {
      if (req.method == "OPTIONS" && req.path == "*") {
        res.headers.set("Content-Length", "0");
      } else {
        try {
          st.handler(req, res);
        } catch (...) {
          // A fault in one request ends its connection without a reply; the
          // server goes on with the others.
          return;
        }
      }
    }
    if (res.close || shuttingDown(st)) keepAlive = false;
    expireAt(c.stream, after(headerEnd, lim.write));
    if (writeResponse(c, req, res, keepAlive) || !keepAlive) return;
  }
}

void connectionThread(std::shared_ptr<State> st, std::shared_ptr<Connection> c, std::uint64_t id) {
  serveConnection(*st, *c);
  beast::error_code ignored;
  c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c->stream.close();
  std::lock_guard lock(st->mu);
  st->conns.erase(id);
  st->drained.notify_all();
}

void acceptNext(const std::shared_ptr<State>& st, Status* result) {
  auto c = std::make_shared<Connection>();
  st->acceptor.async_accept(c->stream.socket(), [st, c, result](beast::error_code ec) {
    if (ec == asio::error::operation_aborted || !st->acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors and the like: wait a little and go on, as a
      // server must not die of a passing shortage.
      if (ec != asio::error::no_descriptors && ec != asio::error::no_buffer_space &&
          ec != asio::error::connection_aborted) {
        *result = std::unexpected(Error{"accept: " + ec.message(), ec.value()});
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      acceptNext(st, result);
      return;
    }
    std::uint64_t id = 0;
    {
      std::lock_guard lock(st->mu);
      if (st->shuttingDown) return;
      id = st->nextId++;
      st->conns.emplace(id, c);
    }
    try {
      std::thread(connectionThread, st, c, id).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(st->mu);
      st->conns.erase(id);
    }
    acceptNext(st, result);
  });
}

// Closes the acceptor on the serving thread. Like closeOn, the posted work
// holds no owning reference to the state whose io_context holds it.
void stopAccepting(State& st) {
  asio::post(st.acceptIoc, [raw = &st] {
    beast::error_code ignored;
    raw->acceptor.close(ignored);
  });
}

}  // namespace

Server::Server(std::shared_ptr<State> state) : state_(std::move(state)) {}

Server::~Server() {
  std::lock_guard lock(state_->mu);
  if (!state_->shuttingDown) {
    state_->shuttingDown = true;
    stopAccepting(*state_);
    for (auto& [id, c] : state_->conns)
      if (c->idle) closeOn(c);
  }
}

Result<std::unique_ptr<Server>> Server::listen(std::string_view address, Handler handler, ServerLimits limits) {
  auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("listen tcp " + std::string(address) + ": missing port in address");
  std::string host(address.substr(0, colon));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  auto portText = address.substr(colon + 1);
  if (std::from_chars(portText.data(), portText.data() + portText.size(), port).ec != std::errc{} || port > 65535)
    return fail("listen tcp " + std::string(address) + ": invalid port");
  beast::error_code ec;
  auto ip = asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  if (ec) return fail("listen tcp " + std::string(address) + ": invalid address");

  std::shared_ptr<State> st;
  try {
    // The io_context needs descriptors of its own (epoll, eventfd) and
    // throws when the process has none left.
    st = std::make_shared<State>();
  } catch (const std::exception& e) {
    return fail("listen tcp " + std::string(address) + ": " + e.what());
  }
  st->handler = std::move(handler);
  st->limits = limits;
  tcp::endpoint ep(ip, static_cast<std::uint16_t>(port));
  auto failed = [&](std::string_view op) {
    return std::unexpected(
        Error{"listen tcp " + std::string(address) + ": " + std::string(op) + ": " + ec.message(), ec.value()});
  };
  st->acceptor.open(ep.protocol(), ec);
  if (ec) return failed("socket");
  if (platform::listenerReusesAddress()) st->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  st->acceptor.bind(ep, ec);
  if (ec) return failed("bind");
  st->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return failed("listen");
  return std::unique_ptr<Server>(new Server(std::move(st)));
}

std::string Server::address() const {
  beast::error_code ec;
  auto ep = state_->acceptor.local_endpoint(ec);
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

std::uint16_t Server::port() const {
  beast::error_code ec;
  return state_->acceptor.local_endpoint(ec).port();
}

Status Server::serve() {
  Status result;
  acceptNext(state_, &result);
  state_->acceptIoc.run();
  return result;
}

Status Server::shutdown(std::chrono::milliseconds limit) {
  std::unique_lock lock(state_->mu);
  state_->shuttingDown = true;
  stopAccepting(*state_);
  for (auto& [id, c] : state_->conns)
    if (c->idle) closeOn(c);
  if (state_->drained.wait_for(lock, limit, [&] { return state_->conns.empty(); })) return {};
  for (auto& [id, c] : state_->conns) closeOn(c);
  return fail("context deadline exceeded");
}

std::size_t Server::openConnections() const {
  std::lock_guard lock(state_->mu);
  return state_->conns.size();
}

bool isLoopbackHost(std::string_view host) {
  std::string_view name = host;
  if (host.starts_with("[")) {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(0, close + 1);
    host.remove_prefix(close + 1);
  } else {
    auto colon = host.find(':');
    name = host.substr(0, colon);
    host = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
  }
  if (!host.empty()) {
    if (host.front() != ':') return false;
    for (char ch : host.substr(1))
      if (ch < '0' || ch > '9') return false;
  }
  return name == "127.0.0.1" || name == "[::1]" || text::equalFold(name, "localhost");
}

bool isLoopbackOrigin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"})
    if (origin.size() > scheme.size() && text::equalFold(origin.substr(0, scheme.size()), scheme))
      return isLoopbackHost(origin.substr(scheme.size()));
  return false;
}

}  // namespace morvane::http
