#include "http/server.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "http/session.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Errors that mean the listening socket itself is gone: accepting again cannot help.
bool listenerBroken(const boost::system::error_code& ec) {
  return ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
         ec == asio::error::not_socket;
}

constexpr std::chrono::milliseconds kFirstRetryDelay{5};
constexpr std::chrono::milliseconds kLastRetryDelay{1000};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// One I/O thread: its io_context, run by that thread alone, and the sessions it serves.
struct Shard {
  SessionSet sessions;  // declared first: sessions leave it while the context is destroyed
  asio::io_context ioc{1};
};

std::vector<std::unique_ptr<Shard>> makeShards(unsigned count) {
  std::vector<std::unique_ptr<Shard>> shards;
  for (unsigned i = 0; i < std::max(count, 1u); ++i) shards.push_back(std::make_unique<Shard>());
  return shards;
}

bool everyAddress(const std::string& address) {
  return address.empty() || address == "::";
}

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, ServerHandler handler)
      : options_(std::move(options)),
        handler_(std::move(handler)),
        context_{options_, handler_, {false}, {0}, [this] { Stop(); }},
        shards_(makeShards(options_.ioThreads)),
        acceptor_(shards_.front()->ioc),
        retryTimer_(shards_.front()->ioc),
        graceTimer_(shards_.front()->ioc) {
    // Each context keeps running while it has no connection yet, until Stop.
    for (const auto& shard : shards_) guards_.push_back(asio::make_work_guard(shard->ioc));
  }

  ~Impl() {
    Stop();
    std::unique_lock lock(mutex_);
    served_.wait(lock, [this] { return !serving_; });
    // The sessions that end with their contexts must not stop what is being destroyed.
    context_.onDrained = [] {};
  }

  std::optional<std::string> Listen() {
    // Every local address is named as the log always named it, whether IPv6 serves too or not.
    std::string where =
        (everyAddress(options_.address) ? std::string("0.0.0.0") : options_.address) + ":" +
        std::to_string(options_.port);
    boost::system::error_code ec;
    if (everyAddress(options_.address)) {
      // IPv6 with IPv4-mapped addresses serves both; a host without IPv6 gets IPv4 alone.
      ec = open(tcp::endpoint(asio::ip::address_v6::any(), options_.port), true);
      if (ec == asio::error::address_family_not_supported)
        ec = open(tcp::endpoint(asio::ip::address_v4::any(), options_.port), false);
    } else {
      asio::ip::address address = asio::ip::make_address(options_.address, ec);
      if (!ec) ec = open(tcp::endpoint(address, options_.port), false);
    }
    if (ec) return "listen tcp " + where + ": " + ec.message();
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
    for (std::size_t i = 1; i < shards_.size(); ++i)
      threads.emplace_back([this, i] { runIo(shards_[i]->ioc); });
    runIo(shards_.front()->ioc);
    for (std::thread& thread : threads) thread.join();
    std::lock_guard lock(mutex_);
    serving_ = false;
    served_.notify_all();
    return error_.empty() ? "http: server stopped" : error_;
  }

  void Stop() {
    for (const auto& shard : shards_) shard->ioc.stop();
  }

  std::size_t CutOff() const { return cutOff_; }

  void Shutdown(std::chrono::milliseconds grace) {
    if (context_.stopping.exchange(true)) return;
    asio::post(shards_.front()->ioc, [this, grace] {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
      retryTimer_.cancel();
      graceTimer_.expires_after(grace);
      graceTimer_.async_wait([this](boost::system::error_code ec) {
        if (ec) return;
        cutOff_ = context_.unfinished.Current();
        Stop();
      });
    });
    for (const auto& shard : shards_)
      asio::post(shard->ioc, [this, &shard = *shard] {
        // Closing a session may end it and change the set: walk over a copy.
        for (Session* session : std::vector<Session*>(shard.sessions.begin(), shard.sessions.end()))
          CloseIfIdle(*session);
        if (context_.live == 0) Stop();
      });
  }

 private:
  boost::system::error_code open(const tcp::endpoint& endpoint, bool dualStack) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec && dualStack) acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      boost::system::error_code ignored;
      acceptor_.close(ignored);
    }
    return ec;
  }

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

  // Each connection goes to the next thread in turn and stays there: its steps run on that
  // thread's context, one after the other, without a lock or a strand.
  void accept() {
    Shard& next = *shards_[nextShard_];
    nextShard_ = (nextShard_ + 1) % shards_.size();
    acceptor_.async_accept(next.ioc,
                           [this, &next](boost::system::error_code ec, tcp::socket socket) {
                             onAccept(ec, std::move(socket), next);
                           });
  }

  void onAccept(boost::system::error_code ec, tcp::socket socket, Shard& shard) {
    if (ec == asio::error::operation_aborted || context_.stopping) return;
    if (!ec) {
      try {
        // The session is made on its own thread, where its shard's set lives.
        asio::post(shard.ioc, [this, &shard, socket = std::move(socket)]() mutable {
          startSession(std::move(socket), shard);
        });
        retryDelay_ = kFirstRetryDelay;
        return accept();
      } catch (const std::exception& error) {
        return retryLater(error.what());
      }
    }
    if (listenerBroken(ec)) {
      {
        std::lock_guard lock(mutex_);
        error_ = "accept tcp: " + ec.message();
      }
      return Stop();
    }
    // Out of descriptors or memory, a connection reset before it was accepted: these pass once
    // something is released, so accepting resumes by itself after a pause.
    retryLater(ec.message());
  }

  void startSession(tcp::socket socket, Shard& shard) {
    try {
      StartSession(std::move(socket), context_, shard.sessions);
    } catch (const std::exception& error) {
      // The connection is dropped (its socket closes with it); the others go on.
      logger::Println("Erreur d'acceptation de connexion :", error.what());
    }
  }

  void retryLater(const std::string& why) {
    logger::Println("Erreur d'acceptation de connexion :", why, "; nouvel essai dans",
                    retryDelay_.count(), "ms");
    retryTimer_.expires_after(retryDelay_);
    retryTimer_.async_wait([this](boost::system::error_code waited) {
      if (!waited && !context_.stopping) accept();
    });
    retryDelay_ = std::min(retryDelay_ * 2, kLastRetryDelay);
  }

  // Destroyed in reverse: first the shards with the sessions they hold, whose handlers use the
  // handler and the context; the options, the handler and the context last.
  ServerOptions options_;
  ServerHandler handler_;
  SessionContext context_;
  std::vector<std::unique_ptr<Shard>> shards_;
  std::vector<WorkGuard> guards_;
  tcp::acceptor acceptor_;  // on the first shard, like everything below
  asio::steady_timer retryTimer_;
  asio::steady_timer graceTimer_;
  std::size_t nextShard_ = 0;
  std::chrono::milliseconds retryDelay_ = kFirstRetryDelay;
  unsigned short port_ = 0;
  std::mutex mutex_;
  std::condition_variable served_;
  bool serving_ = false;
  std::string error_;
  std::atomic<std::size_t> cutOff_ = 0;
};

Server::Server(ServerOptions options, ServerHandler handler)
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

void Server::Shutdown(std::chrono::milliseconds grace) {
  impl_->Shutdown(grace);
}

std::size_t Server::CutOff() const {
  return impl_->CutOff();
}

}  // namespace http
