#include "support/http_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <optional>

namespace testsupport {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

struct ParsedURL {
  bool tls = false;
  std::string host;
  std::string port;
  std::string target;
};

std::optional<ParsedURL> parseURL(std::string_view url) {
  ParsedURL parsed;
  if (url.starts_with("http://")) {
    url.remove_prefix(7);
  } else if (url.starts_with("https://")) {
    url.remove_prefix(8);
    parsed.tls = true;
  } else {
    return std::nullopt;
  }
  size_t slash = url.find_first_of("/?");
  std::string_view authority = url.substr(0, slash);
  parsed.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (parsed.target.front() == '?') parsed.target.insert(0, "/");
  size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    parsed.host = authority.substr(0, colon);
    parsed.port = authority.substr(colon + 1);
  } else {
    parsed.host = authority;
    parsed.port = parsed.tls ? "443" : "80";
  }
  if (parsed.host.size() > 2 && parsed.host.front() == '[') {
    parsed.host = parsed.host.substr(1, parsed.host.size() - 2);
  }
  if (parsed.host.empty()) return std::nullopt;
  return parsed;
}

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

constexpr auto kTuple = net::as_tuple(net::use_awaitable);

template <class Stream>
net::awaitable<HttpResult> exchange(Stream& stream, http::request<http::string_body>& request,
                                    std::chrono::milliseconds timeout) {
  HttpResult result;
  beast::get_lowest_layer(stream).expires_after(timeout);
  auto [writeError, written] = co_await http::async_write(stream, request, kTuple);
  if (writeError) {
    result.error = "write: " + writeError.message();
    co_return result;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(256 * 1024 * 1024);
  if (request.method() == http::verb::head) parser.skip(true);
  auto [readError, read] = co_await http::async_read(stream, buffer, parser, kTuple);
  if (readError) {
    result.error = "read: " + readError.message();
    co_return result;
  }
  const auto& response = parser.get();
  result.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    result.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  result.body = response.body();
  co_return result;
}

net::awaitable<HttpResult> fetch(ParsedURL url, http::request<http::string_body> request,
                                 std::chrono::milliseconds timeout) {
  HttpResult result;
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolveError, endpoints] = co_await resolver.async_resolve(url.host, url.port, kTuple);
  if (resolveError) {
    result.error = "resolve: " + resolveError.message();
    co_return result;
  }
  beast::tcp_stream tcpStream(executor);
  tcpStream.expires_after(timeout);
  auto [connectError, endpoint] = co_await tcpStream.async_connect(endpoints, kTuple);
  if (connectError) {
    result.error = "connect: " + connectError.message();
    co_return result;
  }
  if (!url.tls) {
    result = co_await exchange(tcpStream, request, timeout);
    beast::error_code ignored;
    tcpStream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return result;
  }
  ssl::context tls(ssl::context::tls_client);
  tls.set_verify_mode(ssl::verify_none);
  beast::ssl_stream<beast::tcp_stream> tlsStream(std::move(tcpStream), tls);
  SSL_set_tlsext_host_name(tlsStream.native_handle(), url.host.c_str());
  auto [handshakeError] = co_await tlsStream.async_handshake(ssl::stream_base::client, kTuple);
  if (handshakeError) {
    result.error = "TLS handshake: " + handshakeError.message();
    co_return result;
  }
  result = co_await exchange(tlsStream, request, timeout);
  beast::get_lowest_layer(tlsStream).expires_after(std::chrono::seconds(1));
  co_await tlsStream.async_shutdown(kTuple);
  co_return result;
}

net::awaitable<std::string> sendRaw(std::string host, unsigned short port, std::string bytes,
                                    std::chrono::milliseconds timeout) {
  std::string received;
  auto executor = co_await net::this_coro::executor;
  tcp::resolver resolver(executor);
  auto [resolveError, endpoints] =
      co_await resolver.async_resolve(host, std::to_string(port), kTuple);
  if (resolveError) co_return received;
  beast::tcp_stream stream(executor);
  stream.expires_after(timeout);
  auto [connectError, endpoint] = co_await stream.async_connect(endpoints, kTuple);
  if (connectError) co_return received;
  stream.expires_after(timeout);
  auto [writeError, written] = co_await net::async_write(stream, net::buffer(bytes), kTuple);
  if (writeError) co_return received;
  char buffer[8192];
  for (;;) {
    stream.expires_after(timeout);
    auto [readError, n] = co_await stream.async_read_some(net::buffer(buffer), kTuple);
    received.append(buffer, n);
    if (readError) break;  // closed, reset, or no byte within the time-out
  }
  co_return received;
}

// Runs `task` to its end on a context of its own.
template <class T>
T run(net::awaitable<T> task) {
  net::io_context context;
  std::optional<T> result;
  std::exception_ptr failure;
  net::co_spawn(context, std::move(task), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result = std::move(value);
  });
  context.run();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace

std::string HttpResult::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (sameName(n, name)) return v;
  }
  return {};
}

bool HttpResult::Has(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& header) { return sameName(header.first, name); });
}

HttpResult Fetch(std::string_view method, std::string_view url, const Headers& headers,
                 std::string_view body, std::chrono::milliseconds timeout) {
  std::optional<ParsedURL> parsed = parseURL(url);
  if (!parsed) {
    HttpResult failed;
    failed.error = "bad URL " + std::string(url);
    return failed;
  }
  http::request<http::string_body> request;
  request.method_string(method);
  request.target(parsed->target);
  request.version(11);
  // An IPv6 address stands between brackets in Host, as in the URL.
  const bool ipv6 = parsed->host.find(':') != std::string::npos;
  request.set(http::field::host,
              (ipv6 ? "[" + parsed->host + "]" : parsed->host) + ":" + parsed->port);
  for (const auto& [name, value] : headers) {
    if (sameName(name, "Host")) {
      request.set(http::field::host, value);
    } else {
      request.insert(name, value);
    }
  }
  if (!body.empty() || method == "POST" || method == "PUT" || method == "PATCH") {
    request.body() = std::string(body);
    request.prepare_payload();
  }
  return run(fetch(std::move(*parsed), std::move(request), timeout));
}

std::string SendRaw(std::string_view host, unsigned short port, std::string_view bytes,
                    std::chrono::milliseconds timeout) {
  return run(sendRaw(std::string(host), port, std::string(bytes), timeout));
}

}  // namespace testsupport
