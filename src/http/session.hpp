#pragma once
// One connection of the server: reads its requests one after the other, runs the handler of each
// as a coroutine on the connection's own executor, and writes the answer back, within the read
// and write time-outs.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>

#include "http/body_budget.hpp"
#include "http/in_flight.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

namespace http {

class Session;

// What every session of one server shares; it outlives them all.
struct SessionContext {
  const ServerOptions& options;
  const ServerHandler& handler;
  // Set once an orderly stop has begun: no connection is kept alive after its answer.
  std::atomic<bool> stopping = false;
  std::atomic<std::size_t> live = 0;  // sessions alive, their handlers' included
  // Called on the thread that ends the last session once stopping is set.
  std::function<void()> onDrained;
  BodyBudget bodies{options.bodyBudget};
  // Requests whose handler runs or whose answer is not written yet.
  InFlightLimit unfinished{std::numeric_limits<std::size_t>::max()};
};

// The sessions of one I/O thread, touched only on that thread.
using SessionSet = std::unordered_set<Session*>;

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Every step of the session runs on the socket's executor, which must run them one at a time
  // (an io_context run by one thread, or a strand).
  // Constructed and destroyed on the socket's executor, where `sessions` lives.
  Session(boost::asio::ip::tcp::socket socket, SessionContext& context, SessionSet& sessions);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  void Start();
  // The server stops: an idle connection closes now, a busy one after its answer.
  void Shutdown();

 private:
  using Clock = std::chrono::steady_clock;
  using ErrorCode = boost::beast::error_code;

  void readRequest();
  void readHead();
  void onHeadBytes(ErrorCode ec, std::size_t bytes);
  void onHeader();
  void readBody();
  void onBody(ErrorCode ec);
  void runHandler(std::shared_ptr<const Request> request);
  void onHandled(std::exception_ptr failure, Response response);
  void onWriteDeadline(ErrorCode ec);
  void onResponse(Response response);
  template <class Body>
  void completeAndSend(beast_http::response<Body>& response);
  template <class Body>
  void write(beast_http::response<Body>&& response, bool keepAlive);
  void onWritten(ErrorCode ec, bool keepAlive, unsigned status);
  // Answers a request the server itself refuses (400, 413, 431, 501), then closes.
  void refuse(beast_http::status status);
  // Answers a request whose body would pass the body budget, then closes.
  void refuseOverBudget();
  void sendRefusal(StringResponse response);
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
  SessionSet& sessions_;
  std::string peer_;         // "address:port", for the log
  std::size_t scanned_ = 0;  // bytes of the buffer searched for the head's end, without finding it
  std::optional<BodyBudget::Share> bodyShare_;       // the body being read
  std::optional<InFlightLimit::Ticket> unfinished_;  // from the handler's start to the answer
  std::string target_;       // the target of the request being answered, "" for a refusal
  bool bodyUnread_ = false;  // the request's body was left unread: the connection closes
  bool headRequest_ = false;
  bool keepAliveAsked_ = false;
  unsigned requestVersion_ = 11;
  bool awaitingHandler_ = false;
  bool waitingForRequest_ = false;  // between requests, nothing of the next one read yet
  bool closed_ = false;
  std::unique_ptr<std::array<char, 4096>> drainBuffer_;  // only while closing
};

}  // namespace http
