#pragma once
// The HTTP/1.1 server. A few I/O threads serve every connection without blocking; each request's
// handler is a coroutine on the I/O thread of its connection, so a handler that waits seconds on
// an outbound call holds no thread while it waits.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace http {

// What the server does with one request: a coroutine that yields the answer.
using ServerHandler = std::function<boost::asio::awaitable<Response>(const Request&)>;

// The default of ServerOptions::writeTimeout, which the service keeps.
inline constexpr std::chrono::milliseconds kWriteTimeout{8000};

struct ServerOptions {
  // "" (or "::") is every local address, IPv4 and IPv6 alike: a dual-stack socket on "::",
  // or 0.0.0.0 where the host has no IPv6.
  std::string address;
  unsigned short port = 3000;  // 0: an ephemeral port (tests)
  // Reading one whole request, head and body, from its start; also bounds the wait for a further
  // request on a kept-alive connection.
  std::chrono::milliseconds readTimeout{8000};
  // From the end of a request's head until its response has been written; a response not
  // written by then is dropped and the connection closed (the handler still runs to its end).
  std::chrono::milliseconds writeTimeout{kWriteTimeout};
  std::size_t headerLimit = 64 * 1024;       // a larger head gets 431
  std::size_t bodyLimit = 10 * 1024 * 1024;  // a larger body gets 413
  // The bytes of request bodies held at once, by every connection together: a body is counted
  // from its head (its Content-Length, or bodyLimit when chunked) until its handler has ended. A
  // request whose body would pass the bound gets `overBudget`'s answer, its body unread.
  std::size_t bodyBudget = 64 * 1024 * 1024;
  unsigned ioThreads = 2;
  // Whether the handler reads the body of a request, told from its head; unset: every body is
  // read. A request whose body is not read is handled with an empty body, and its connection
  // closes after the answer.
  std::function<bool(const Request& head)> takesBody;
  // The answer to a request whose body would pass bodyBudget (its connection then closes); unset:
  // a plain 503.
  std::function<StringResponse(const Request& head)> overBudget;
  // Told of each answer once it is written whole, with the status sent: the handler's answers and
  // the over-budget one with the request's target, the server's own refusals (400, 413, 431, 501)
  // with an empty target. An answer never delivered (past the write time-out, the client gone) is
  // not told. Called on the connection's I/O thread.
  std::function<void(std::string_view target, unsigned status)> onAnswered;
};

class Server {
 public:
  // The server completes every response: HTTP/1.1, keep-alive as the client asks,
  // Content-Length, Date, and a sniffed Content-Type when the handler set none on a body.
  Server(ServerOptions options, ServerHandler handler);
  ~Server();  // stops, waits for Serve to return, joins every thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error text on failure (e.g. the address is in use).
  std::optional<std::string> Listen();
  // The bound port (after Listen).
  unsigned short Port() const;
  // Blocks while serving (listening first if Listen was not called); returns the error text
  // when serving stops for good, or after Stop or a finished Shutdown.
  std::string Serve();
  // Makes Serve return at once, cutting off what is in progress. Safe from any thread.
  void Stop();
  // An orderly stop: the listener closes at once, idle connections are closed, requests in
  // progress run to their end and their answers are written (then their connections close), and
  // Serve returns once none is left or after `grace`, whichever comes first. Safe from any
  // thread; a second call changes nothing.
  void Shutdown(std::chrono::milliseconds grace);
  // How many requests the orderly stop cut off when its grace ran out: handlers still running or
  // answers not yet written. 0 when it ended within its grace, or before any stop.
  std::size_t CutOff() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
