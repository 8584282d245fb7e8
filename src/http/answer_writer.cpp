#include "http/answer_writer.hpp"

#include <exception>
#include <optional>
#include <type_traits>
#include <variant>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/write.hpp>

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

SysSeconds nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

// Whether the answer went out whole by its deadline.
template <class Body>
asio::awaitable<bool> write(beast::tcp_stream& stream, beast_http::response<Body>& res,
                            const Exchange& exchange, const ServerOptions& options) {
  beast_http::response_serializer<Body> serializer(res);
  stream.expires_at(exchange.deadline);
  beast::error_code ec;
  if (exchange.headOnly)
    co_await beast_http::async_write_header(stream, serializer,
                                            asio::redirect_error(asio::use_awaitable, ec));
  else
    co_await beast_http::async_write(stream, serializer,
                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  if (options.onAnswered) options.onAnswered(exchange.target, res.result_int());
  co_return true;
}

template <class Body>
asio::awaitable<Written> completeAndWrite(beast::tcp_stream& stream,
                                          beast_http::response<Body>& res, const Exchange& exchange,
                                          bool stopping, const ServerOptions& options) {
  Written written;
  try {
    written.keepAlive = CompleteResponse(
        res, {exchange.request.version, exchange.request.keepAlive && !stopping}, nowSeconds());
  } catch (const std::exception& error) {
    written.failure = error.what();
    co_return written;
  }
  if constexpr (std::is_same_v<Body, beast_http::file_body>) {
    if (!res.body().is_open()) {
      written.failure = "réponse sans fichier ouvert";
      co_return written;
    }
    if (std::optional<FileRangeResponse> range = ToRangeResponse(res)) {
      written.whole = co_await write(stream, *range, exchange, options);
      co_return written;
    }
  }
  written.whole = co_await write(stream, res, exchange, options);
  co_return written;
}

}  // namespace

asio::awaitable<Written> WriteAnswer(beast::tcp_stream& stream, Response& answer,
                                     const Exchange& exchange, bool stopping,
                                     const ServerOptions& options) {
  co_return co_await std::visit(
      [&](auto& res) { return completeAndWrite(stream, res, exchange, stopping, options); },
      answer);
}

}  // namespace http
