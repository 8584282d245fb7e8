#pragma once
// The listener and the connections: HTTP/1.1 with keep-alive, over TCP or TLS.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <string>

#include "org.hpp"

namespace sandbox {

class Server {
 public:
  Server(Org& org, boost::asio::io_context& context);
  // Loads the certificate when TLS is asked for, binds and listens. Gives the port, or nothing
  // with `error` set.
  std::optional<unsigned short> Listen(std::string& error);
  // Accepts connections, each served by its own coroutine, until the context stops.
  void Start();

 private:
  Org& org_;
  boost::asio::io_context& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace sandbox
