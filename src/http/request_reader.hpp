#pragma once
// Reading the requests of one connection, one after the other: a request's head is gathered whole
// and checked before anything after it is read, the server's own refusals (400, 413, 431, 501,
// and the over-budget answer) are made before its body is read, and its body is read only where
// its route takes one and within the body budget.

#include <optional>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/answer_writer.hpp"
#include "http/body_budget.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

namespace http {

// An answer of the server itself, the request's body unread: the connection closes after it.
struct Refusal {
  Response answer;
  Exchange exchange;
};

// A request read whole, its body too unless its route takes none, for its handler.
struct Incoming {
  Request request;
  std::optional<BodyBudget::Share> share;  // the body's bytes, held until the handler ends
  Exchange exchange;
};

// What reading a request came to; nothing when the client left or the read time-out cut it off.
using ReadResult = std::variant<std::monostate, Refusal, Incoming>;

class RequestReader {
 public:
  RequestReader(boost::beast::tcp_stream& stream, const ServerOptions& options, BodyBudget& bodies);

  // The next request, read within the read time-out, which runs from now: one deadline for the
  // wait before it and for the whole request, head and body.
  boost::asio::awaitable<ReadResult> ReadNext();

  // Whether it waits for a request with nothing of it read yet.
  bool Idle() const { return waiting_ && buffer_.size() == 0; }

 private:
  using Parser = beast_http::request_parser<beast_http::string_body>;
  using ErrorCode = boost::beast::error_code;

  boost::asio::awaitable<ErrorCode> readHead(Parser& parser);
  boost::asio::awaitable<ErrorCode> readBody(Parser& parser, BodyBudget::Share& share);
  ReadResult failed(const ErrorCode& ec) const;
  Refusal refusal(beast_http::status status, const Request* head = nullptr) const;

  boost::beast::tcp_stream& stream_;
  const ServerOptions& options_;
  BodyBudget& bodies_;
  boost::beast::flat_buffer buffer_;
  bool waiting_ = false;  // waiting for a request's head, between two requests
};

}  // namespace http
