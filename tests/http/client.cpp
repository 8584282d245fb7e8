#include "client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http/read.hpp>

#include "log/log.hpp"

namespace httptest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = beast::http;

RunningServer::RunningServer(http::ServerOptions options, http::ServerHandler handler)
    : server_(std::move(options), std::move(handler)) {
  std::optional<std::string> error = server_.Listen();
  EXPECT_FALSE(error) << *error;
  thread_ = std::thread([this] { server_.Serve(); });
}

RunningServer::~RunningServer() {
  server_.Stop();
  thread_.join();
}

http::ServerOptions TestOptions() {
  http::ServerOptions options;
  options.address = "127.0.0.1";
  options.port = 0;
  options.readTimeout = 2s;
  options.writeTimeout = 2s;
  return options;
}

Connection::Connection(unsigned short port) : stream_(ioc_) {
  beast::error_code ec;
  stream_.socket().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  connected_ = !ec;
}

bool Connection::Send(std::string_view bytes) {
  beast::error_code ec;
  asio::write(stream_.socket(), asio::buffer(bytes.data(), bytes.size()), ec);
  return !ec;
}

std::optional<http::StringResponse> Connection::Read(std::chrono::milliseconds timeout, bool head) {
  beast_http::response_parser<beast_http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(head);
  beast::error_code result = asio::error::would_block;
  stream_.expires_after(timeout);
  beast_http::async_read(stream_, buffer_, parser,
                         [&](beast::error_code ec, std::size_t) { result = ec; });
  ioc_.restart();
  ioc_.run();
  if (result) return std::nullopt;
  return parser.release();
}

bool Connection::WaitClosed(std::chrono::milliseconds timeout, std::string* received) {
  if (buffer_.size() > 0 && received) received->append(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  // poll and recv on the descriptor: unlike the stream's own time-out, running out of time here
  // leaves the connection open and usable.
  int fd = stream_.socket().native_handle();
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return true;
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      return true;  // reset
    }
    if (received) received->append(chunk, static_cast<std::size_t>(n));
  }
}

std::string RequestText(std::string_view method, std::string_view target,
                        std::string_view extraHeaders) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: localhost\r\n");
  text.append(extraHeaders).append("\r\n");
  return text;
}

std::optional<http::StringResponse> Fetch(unsigned short port, std::string_view method,
                                          std::string_view target, std::string_view extraHeaders) {
  Connection connection(port);
  if (!connection.Send(RequestText(method, target, extraHeaders))) return std::nullopt;
  return connection.Read(5s, method == "HEAD");
}

}  // namespace httptest
