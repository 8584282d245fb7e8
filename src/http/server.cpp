#include "http/server.hpp"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/session.hpp"
#include "http/worker_pool.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accept failures that pass once connections or memory are released: the server waits a little
// and accepts again instead of stopping.
bool isTransient(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
         ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
         ec == boost::system::errc::too_many_files_open_in_system ||
         ec == boost::system::errc::protocol_error;
}

constexpr std::chrono::milliseconds kFirstRetryDelay{5};
constexpr std::chrono::milliseconds kLastRetryDelay{1000};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// One io_context per I/O thread, each run by that thread alone.
std::vector<std::unique_ptr<asio::io_context>> makeContexts(unsigned count) {
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  for (unsigned i = 0; i < std::max(count, 1u); ++i)
    contexts.push_back(std::make_unique<asio::io_context>(1));
  return contexts;
}

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, std::function<Response(const Request&)> handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        context_{options_, handler_, pool_},
        contexts_(makeContexts(options_.ioThreads)),
        acceptor_(*contexts_.front()),
        retryTimer_(*contexts_.front()) {
    // Each context keeps running while it has no connection yet, until Stop.
    for (const auto& ioc : contexts_) guards_.push_back(asio::make_work_guard(*ioc));
  }

  ~Impl() {
    Stop();
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return !serving_; });
  }

  std::optional<std::string> Listen() {
    std::string where = options_.address + ":" + std::to_string(options_.port);
    boost::system::error_code ec;
    asio::ip::address address = options_.address.empty()
                                    ? asio::ip::address(asio::ip::address_v4::any())
                                    : asio::ip::make_address(options_.address, ec);
    if (ec) return "listen tcp " + where + ": " + ec.message();
    tcp::endpoint endpoint{address, options_.port};
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      return "listen tcp " + where + ": " + ec.message();
    }
    port_ = acceptor_.local_endpoint(ec).port();
    return std::nullopt;
  }

  unsigned short Port() const { return port_; }

  std::string Serve() {
    if (!acceptor_.is_open())
      if (std::optional<std::string> error = Listen()) return *error;
    {
      std::lock_guard lock(mutex_);
      serving_ = true;
    }
    accept();
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i)
      threads.emplace_back([this, i] { runIo(*contexts_[i]); });
    runIo(*contexts_.front());
    for (std::thread& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    serving_ = false;
    served_.notify_all();
    return error_.empty() ? "http: server stopped" : error_;
  }

  void Stop() {
    for (const auto& ioc : contexts_) ioc->stop();
  }

 private:
  static void runIo(asio::io_context& ioc) {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& error) {
        logger::Println("Erreur inattendue du serveur HTTP :", error.what());
      }
    }
  }

  // Each connection goes to the next context in turn and stays there: its steps run on that
  // context's one thread, one after the other, without a lock or a strand.
  void accept() {
    asio::io_context& next = *contexts_[nextContext_];
    nextContext_ = (nextContext_ + 1) % contexts_.size();
    acceptor_.async_accept(next, [this](boost::system::error_code ec, tcp::socket socket) {
      onAccept(ec, std::move(socket));
    });
  }

  void onAccept(boost::system::error_code ec, tcp::socket socket) {
    if (!ec) {
      retryDelay_ = kFirstRetryDelay;
      std::make_shared<Session>(std::move(socket), context_)->Start();
      return accept();
    }
    if (ec == asio::error::operation_aborted) return;
    if (isTransient(ec)) {
      logger::Println("Erreur d'acceptation de connexion :", ec.message(), "; nouvel essai dans",
                      retryDelay_.count(), "ms");
      retryTimer_.expires_after(retryDelay_);
      retryTimer_.async_wait([this](boost::system::error_code waited) {
        if (!waited) accept();
      });
      retryDelay_ = std::min(retryDelay_ * 2, kLastRetryDelay);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      error_ = "accept tcp: " + ec.message();
    }
    Stop();
  }

  // Destroyed in reverse: first the pool, joining the workers, which still use the handler and
  // the context and post to the io_contexts; then the io_contexts with the sessions they hold;
  // the options, the handler and the context last.
  ServerOptions options_;
  std::function<Response(const Request&)> handler_;
  SessionContext context_;  // refers to pool_, constructed below
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<WorkGuard> guards_;
  tcp::acceptor acceptor_;  // on the first context, like everything below
  asio::steady_timer retryTimer_;
  std::size_t nextContext_ = 0;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  unsigned short port_ = 0;
  WorkerPool pool_;
  std::mutex mutex_;
  std::condition_variable served_;
  bool serving_ = false;
  std::string error_;
};

Server::Server(ServerOptions options, std::function<Response(const Request&)> handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() = default;

std::optional<std::string> Server::Listen() {
  return impl_->Listen();
}

unsigned short Server::Port() const {
  return impl_->Port();
}

std::string Server::Serve() {
  return impl_->Serve();
}

void Server::Stop() {
  impl_->Stop();
}

}  // namespace http
