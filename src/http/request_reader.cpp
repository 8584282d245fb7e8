#include "http/request_reader.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>

#include "http/head_check.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// The most read at once while a head arrives.
constexpr std::size_t kHeadReadSize = 64 * 1024;

auto noThrow(beast::error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// When the answer to a request read up to now must be written by.
std::chrono::steady_clock::time_point writeDeadline(const ServerOptions& options) {
  return std::chrono::steady_clock::now() + options.writeTimeout;
}

}  // namespace

RequestReader::RequestReader(beast::tcp_stream& stream, const ServerOptions& options,
                             BodyBudget& bodies)
    : stream_(stream),
      options_(options),
      bodies_(bodies),
      // Bounded by the head's limit, so that a line that never ends (a chunk header, say) cannot
      // pile up in memory, and a chunked body's trailer, which the parser reads whole, stays
      // within the head's limit too. The body passes through in pieces.
      buffer_(options.headerLimit) {}

asio::awaitable<ReadResult> RequestReader::ReadNext() {
  Parser parser;
  parser.header_limit(static_cast<std::uint32_t>(options_.headerLimit));
  parser.body_limit(options_.bodyLimit);
  stream_.expires_after(options_.readTimeout);
  if (ErrorCode ec = co_await readHead(parser)) co_return failed(ec);
  if (!parser.is_header_done()) co_return refusal(beast_http::status::bad_request);
  if (std::optional<beast_http::status> refused = RefusedHead(parser.get()))
    co_return refusal(*refused);
  const Request& head = parser.get();
  Exchange exchange{std::string(head.target()),
                    {head.version(), head.keep_alive()},
                    head.method() == beast_http::verb::head,
                    writeDeadline(options_)};
  const boost::optional<std::uint64_t> length = parser.content_length();
  if (length && *length > options_.bodyLimit)
    co_return refusal(beast_http::status::payload_too_large);
  std::optional<BodyBudget::Share> share;
  if (!parser.is_done()) {
    // A body follows: the handler reads it, or it is never buffered at all.
    if (options_.takesBody && !options_.takesBody(head)) {
      exchange.request.keepAlive = false;
    } else {
      std::optional<BodyBudget::Share> taken =
          bodies_.TryTake(length ? *length : options_.bodyLimit);
      if (!taken) co_return refusal(beast_http::status::service_unavailable, &head);
      share.emplace(std::move(*taken));
      if (ErrorCode ec = co_await readBody(parser, *share)) co_return failed(ec);
    }
  }
  co_return Incoming{parser.release(), std::move(share), std::move(exchange)};
}

// The head is gathered whole in the buffer (bounded by the head's limit), checked as it came,
// then parsed at once; the parser reads nothing of a head before its end has arrived either.
asio::awaitable<RequestReader::ErrorCode> RequestReader::readHead(Parser& parser) {
  waiting_ = true;
  for (std::size_t scanned = 0;;) {
    const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t end = bytes.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
    if (end != std::string_view::npos) {
      waiting_ = false;
      if (FoldedHead(bytes.substr(0, end + 2))) co_return beast_http::error::bad_obs_fold;
      ErrorCode ec;
      buffer_.consume(parser.put(buffer_.data(), ec));
      co_return ec;
    }
    scanned = bytes.size();
    const std::size_t room = std::min(kHeadReadSize, buffer_.max_size() - buffer_.size());
    if (room == 0) co_return beast_http::error::header_limit;
    ErrorCode ec;
    buffer_.commit(co_await stream_.async_read_some(buffer_.prepare(room), noThrow(ec)));
    if (ec) co_return ec;
  }
}

// A client that waits for "100 Continue" before sending the body gets it first.
asio::awaitable<RequestReader::ErrorCode> RequestReader::readBody(Parser& parser,
                                                                  BodyBudget::Share& share) {
  std::string& body = parser.get().body();
  const bool chunked = !parser.content_length();
  // A chunked body gets its room at once, within its share; a counted one gets it from the
  // parser.
  if (chunked) body.reserve(options_.bodyLimit);
  ErrorCode ec;
  if (beast::iequals(parser.get()[beast_http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(stream_, asio::buffer(kContinue), noThrow(ec));
    if (ec) co_return ec;
  }
  co_await beast_http::async_read(stream_, buffer_, parser, noThrow(ec));
  if (ec) co_return ec;
  // The header limit was checked before the body; a chunked body's trailer is counted here.
  if (HeadBytes(parser.get()) > options_.headerLimit) co_return beast_http::error::header_limit;
  if (chunked) {
    body.shrink_to_fit();
    share.ShrinkTo(body.capacity());
  }
  co_return ec;
}

// A read that failed: refused when the server cannot parse or take the request, nothing when the
// client left or the read time-out cut it off.
ReadResult RequestReader::failed(const ErrorCode& ec) const {
  if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow)
    return refusal(beast_http::status::request_header_fields_too_large);
  if (ec == beast_http::error::body_limit) return refusal(beast_http::status::payload_too_large);
  if (ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
      ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message)
    return refusal(beast_http::status::bad_request);
  return {};
}

// The server's own answer (400, 413, 431, 501), or the one to a request whose body would pass the
// body budget, `head`.
Refusal RequestReader::refusal(beast_http::status status, const Request* head) const {
  const unsigned version = head ? head->version() : 11;
  StringResponse answer{status, version};
  answer.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  answer.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                  std::string(beast_http::obsolete_reason(status)) + "\n";
  if (head && options_.overBudget) answer = options_.overBudget(*head);
  answer.set(beast_http::field::connection, "close");
  return {
      std::move(answer),
      {head ? std::string(head->target()) : "", {version, false}, false, writeDeadline(options_)}};
}

}  // namespace http
