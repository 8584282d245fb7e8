#pragma once
// Test helpers for the HTTP server: a server running on a thread of its own, a raw client
// connection with time-outs, and a capture of the log.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/server.hpp"
#include "support/eventually.hpp"
#include "support/log_capture.hpp"

namespace httptest {

using namespace std::chrono_literals;

// A server on an ephemeral loopback port, serving while it lives.
class RunningServer {
 public:
  RunningServer(http::ServerOptions options, http::ServerHandler handler);
  ~RunningServer();
  unsigned short Port() const { return server_.Port(); }

 private:
  http::Server server_;
  std::thread thread_;
};

// Loopback options with short time-outs, for tests.
http::ServerOptions TestOptions();

// One client connection, driven synchronously; every wait has a time-out.
class Connection {
 public:
  explicit Connection(unsigned short port);
  bool Connected() const { return connected_; }
  // Sends raw bytes; false when the connection is gone.
  bool Send(std::string_view bytes);
  // Reads one response (only its head for an answer to HEAD); absent on a time-out, a close or
  // malformed bytes.
  std::optional<http::StringResponse> Read(std::chrono::milliseconds timeout = 5s,
                                           bool head = false);
  // Waits for the server to close the connection: true when it does within the time-out. What
  // arrives before the close is appended to received.
  bool WaitClosed(std::chrono::milliseconds timeout, std::string* received = nullptr);

 private:
  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

// A request head in wire form: "GET /a HTTP/1.1", Host, the extra header lines, empty line.
std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view extraHeaders = "");

// One request on a fresh connection.
std::optional<http::StringResponse> Fetch(unsigned short port, std::string_view method,
                                          std::string_view target,
                                          std::string_view extraHeaders = "");

using testsupport::LogCapture;

using testsupport::Eventually;

}  // namespace httptest
