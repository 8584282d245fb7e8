#include "server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <chrono>
#include <cstdio>
#include <exception>

#include "message.hpp"
#include "routes.hpp"

namespace sandbox {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace ssl = boost::asio::ssl;
using tcp = net::ip::tcp;

constexpr auto kIdle = std::chrono::seconds(120);     // waiting for a request
constexpr auto kTransfer = std::chrono::seconds(30);  // a handshake, a write
constexpr std::size_t kHeadLimit = 64 * 1024;
constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

bool peerLeft(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof || ec == beast::error::timeout ||
         ec == net::error::connection_reset || ec == net::error::operation_aborted ||
         ec == ssl::error::stream_truncated;
}

// The answer to a request the parser refused, or nothing when the peer simply went away.
std::optional<http::status> refusalFor(const beast::error_code& ec) {
  if (peerLeft(ec)) return std::nullopt;
  if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
  if (ec == http::error::body_limit) return http::status::payload_too_large;
  if (ec.category() == beast::error_code(http::error::end_of_stream).category()) {
    return http::status::bad_request;
  }
  return std::nullopt;
}

template <class Stream>
net::awaitable<void> serveRequests(Org& org, Stream& stream) {
  beast::flat_buffer buffer;
  ConnectionState connection;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(kHeadLimit);
    parser.body_limit(kBodyLimit);
    beast::get_lowest_layer(stream).expires_after(kIdle);
    auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
    if (readError) {
      if (std::optional<http::status> status = refusalFor(readError)) {
        Response refusal(*status, 11);
        refusal.set(http::field::connection, "close");
        refusal.prepare_payload();
        beast::get_lowest_layer(stream).expires_after(kTransfer);
        co_await http::async_write(stream, refusal, kTuple);
      }
      co_return;
    }
    Request request = parser.release();
    // The answer may wait for the latency or the webhook's delay: no deadline meanwhile.
    beast::get_lowest_layer(stream).expires_never();
    Response response = co_await Dispatch(org, request, connection);
    if (connection.drop) co_return;
    beast::get_lowest_layer(stream).expires_after(kTransfer);
    auto [writeError, written] = co_await http::async_write(stream, response, kTuple);
    if (writeError || !response.keep_alive()) co_return;
  }
}

net::awaitable<void> servePlain(Org& org, tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  co_await serveRequests(org, stream);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

net::awaitable<void> serveTLS(Org& org, tcp::socket socket, ssl::context& tls) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), tls);
  beast::get_lowest_layer(stream).expires_after(kTransfer);
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
  if (handshakeError) co_return;
  co_await serveRequests(org, stream);
  beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(2));
  co_await stream.async_shutdown(kTuple);
}

void reportFailure(std::exception_ptr failure) {
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "survey-sandbox: connection failed: %s\n", e.what());
  }
}

net::awaitable<void> acceptConnections(Org& org, tcp::acceptor& acceptor, ssl::context* tls) {
  for (;;) {
    auto [ec, socket] =
        co_await acceptor.async_accept(net::make_strand(acceptor.get_executor()), kTuple);
    if (ec == net::error::operation_aborted) co_return;
    if (ec) {  // out of descriptors, for instance: try again shortly
      net::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    auto executor = socket.get_executor();
    if (tls != nullptr) {
      net::co_spawn(executor, serveTLS(org, std::move(socket), *tls), reportFailure);
    } else {
      net::co_spawn(executor, servePlain(org, std::move(socket)), reportFailure);
    }
  }
}

}  // namespace

Server::Server(Org& org, net::io_context& context)
    : org_(org), context_(context), acceptor_(context) {}

std::optional<unsigned short> Server::Listen(std::string& error) {
  const Config& config = org_.Settings();
  beast::error_code ec;
  if (config.Tls()) {
    tls_ = std::make_unique<ssl::context>(ssl::context::tls_server);
    tls_->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    tls_->use_certificate_chain_file(config.tlsCert, ec);
    if (!ec) tls_->use_private_key_file(config.tlsKey, ssl::context::pem, ec);
    if (ec) {
      error = "cannot load the TLS certificate or key: " + ec.message();
      return std::nullopt;
    }
  }
  net::ip::address address = net::ip::make_address(config.address, ec);
  if (ec) {
    error = "bad address " + config.address;
    return std::nullopt;
  }
  tcp::endpoint endpoint(address, config.port);
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    error = "cannot listen on " + config.address + ":" + std::to_string(config.port) + ": " +
            ec.message();
    return std::nullopt;
  }
  return acceptor_.local_endpoint().port();
}

void Server::Start() {
  net::co_spawn(context_, acceptConnections(org_, acceptor_, tls_.get()), reportFailure);
}

}  // namespace sandbox
