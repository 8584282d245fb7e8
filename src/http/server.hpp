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

#include <boost/asio/awaitable.hpp>

#include "http/message.hpp"

namespace http {

// What the server does with one request: a coroutine that yields the answer.
using ServerHandler = std::function<boost::asio::awaitable<Response>(const Request&)>;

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
  std::chrono::milliseconds writeTimeout{8000};
  std::size_t headerLimit = 64 * 1024;       // a larger head gets 431
  std::size_t bodyLimit = 10 * 1024 * 1024;  // a larger body gets 413
  unsigned ioThreads = 2;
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

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
