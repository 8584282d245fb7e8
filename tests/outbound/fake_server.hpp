#pragma once
// A tiny HTTP/1.1 server on a loopback ephemeral port whose answers are written by the test, and
// which keeps every request it received byte for byte: for checking what exactly went on the wire.
// Each connection has its own thread; an answer holding "Connection: close" ends its connection.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outbound/client.hpp"

namespace outboundtest {

struct RawRequest {
  std::string requestLine;  // e.g. "GET /x HTTP/1.1"
  std::string head;         // the whole head, request line and headers
  std::string body;
};

// The target of the request line: "/x" of "GET /x HTTP/1.1".
inline std::string pathOf(const RawRequest& request) {
  const std::string& line = request.requestLine;
  const std::size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

// A complete answer with a Content-Length.
inline std::string HttpAnswer(int status, const std::string& body,
                              const std::string& extraHeaders = "") {
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" +
         body;
}

// A request with the client's default time-out.
inline outbound::Request MakeRequest(std::string method, std::string url,
                                     std::vector<outbound::Header> headers = {},
                                     std::string body = "") {
  outbound::Request request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

class FakeServer {
 public:
  using Handler = std::function<std::string(const RawRequest&)>;

  explicit FakeServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  unsigned short Port() const { return port_; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Connections() const { return connections_; }
  std::vector<RawRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  bool readable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }

  void serve() {
    while (readable(listener_)) {
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      talkers_.emplace_back([this, connection] {
        converse(connection);
        ::close(connection);
      });
    }
    for (std::thread& talker : talkers_) talker.join();
  }

  // Answers the requests of one connection until the peer closes it.
  void converse(int connection) {
    std::string buffer;
    for (;;) {
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) == std::string::npos)
        if (!receive(connection, buffer)) return;
      RawRequest request;
      request.head = buffer.substr(0, end + 2);
      request.requestLine = buffer.substr(0, buffer.find("\r\n"));
      std::size_t length = contentLength(request.head);
      while (buffer.size() < end + 4 + length)
        if (!receive(connection, buffer)) return;
      request.body = buffer.substr(end + 4, length);
      buffer.erase(0, end + 4 + length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const std::string answer = handler_(request);
      if (::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
      if (answer.find("\r\nConnection: close\r\n") != std::string::npos) return;
    }
  }

  bool receive(int connection, std::string& buffer) {
    if (!readable(connection)) return false;
    char chunk[4096];
    ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  static std::size_t contentLength(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
  }

  Handler handler_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards requests_; the handler may be called from several threads
  std::vector<RawRequest> requests_;
  std::vector<std::thread> talkers_;  // one per connection, owned by the accepting thread
  std::thread thread_;
};

}  // namespace outboundtest
