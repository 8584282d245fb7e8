#pragma once
// The HTTP/1.1 server. Connections are served by a few I/O threads without blocking; each
// request's handler runs on a worker pool that grows while every worker is busy, so a handler
// may block for seconds without delaying any other connection.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "http/message.hpp"

namespace http {

struct ServerOptions {
  std::string address = "0.0.0.0";  // "" is taken as every local address too
  unsigned short port = 3000;       // 0: an ephemeral port (tests)
  // Reading one whole request, head and body, from its start; also bounds the wait for a further
  // request on a kept-alive connection.
  std::chrono::milliseconds readTimeout{8000};
  // From the end of a request's head until its response has been written; a response not
  // written by then is dropped and the connection closed (the handler still runs to its end).
  std::chrono::milliseconds writeTimeout{8000};
  std::size_t headerLimit = 64 * 1024;       // a larger head gets 431
  std::size_t bodyLimit = 10 * 1024 * 1024;  // a larger body gets 413
  unsigned ioThreads = 2;
  // Requests whose target begins with this text run their handler on the I/O thread itself,
  // without the hand-over to a worker and back: only for handlers that never wait on anything
  // slower than the local disk (the static files, "/public/"). Empty: every handler runs on the
  // worker pool.
  std::string inlinePrefix;
};

class Server {
 public:
  // The server completes every response: HTTP/1.1, keep-alive as the client asks,
  // Content-Length, Date, and a sniffed Content-Type when the handler set none on a body.
  Server(ServerOptions options, std::function<Response(const Request&)> handler);
  ~Server();  // stops, waits for Serve to return, joins every thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; the error text on failure (e.g. the address is in use).
  std::optional<std::string> Listen();
  // The bound port (after Listen).
  unsigned short Port() const;
  // Blocks while serving (listening first if Listen was not called); returns the error text
  // when serving stops for good, or after Stop.
  std::string Serve();
  // Makes Serve return. Safe from any thread.
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
