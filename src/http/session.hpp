#pragma once
// One connection of the server: reads its requests one after the other, hands each to the
// worker pool, and writes the answer back, within the read and write time-outs.

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/message.hpp"
#include "http/server.hpp"
#include "http/worker_pool.hpp"

namespace http {

// What every session of one server shares; it outlives them all.
struct SessionContext {
  const ServerOptions& options;
  const std::function<Response(const Request&)>& handler;
  WorkerPool& pool;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Every step of the session runs on the socket's executor, which must run them one at a time
  // (an io_context run by one thread, or a strand).
  Session(boost::asio::ip::tcp::socket socket, SessionContext& context);
  void Start();

 private:
  using Clock = std::chrono::steady_clock;
  using ErrorCode = boost::beast::error_code;

  void readRequest();
  void onHeader(ErrorCode ec);
  void readBody();
  void onBody(ErrorCode ec);
  void runHandler(std::shared_ptr<const Request> request);
  // The handler's answer, or nothing when it threw (which is logged).
  std::optional<Response> invokeHandler(const Request& request) const;
  void onHandled(std::optional<Response> response);
  void onWriteDeadline(ErrorCode ec);
  void onResponse(Response response);
  template <class Body>
  void completeAndSend(beast_http::response<Body>& response);
  template <class Body>
  void write(beast_http::response<Body>&& response, bool keepAlive);
  void onWritten(ErrorCode ec, bool keepAlive);
  // Answers a request the server itself refuses (400, 413, 431), then closes.
  void refuse(beast_http::status status);
  void readFailed(ErrorCode ec);
  void lingerAndClose();
  void drain();
  void close();
  void logFailure(std::string_view what) const;

  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<beast_http::request_parser<beast_http::string_body>> parser_;
  boost::asio::steady_timer writeTimer_;
  Clock::time_point writeDeadline_;
  SessionContext& context_;
  std::string peer_;  // "address:port", for the log
  bool headRequest_ = false;
  bool keepAliveAsked_ = false;
  unsigned requestVersion_ = 11;
  bool awaitingHandler_ = false;
  bool closed_ = false;
  std::unique_ptr<std::array<char, 4096>> drainBuffer_;  // only while closing
};

}  // namespace http
