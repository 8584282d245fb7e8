#include "http/server.hpp"

namespace http {

class Server::Impl {
 public:
  ServerOptions options;
  std::function<Response(const Request&)> handler;
};

Server::Server(ServerOptions options, std::function<Response(const Request&)> handler)
    : impl_(std::make_unique<Impl>(Impl{std::move(options), std::move(handler)})) {}
Server::~Server() = default;
std::optional<std::string> Server::Listen() {
  return "not implemented yet";
}
unsigned short Server::Port() const {
  return 0;
}
std::string Server::Serve() {
  return "not implemented yet";
}
void Server::Stop() {}

}  // namespace http
