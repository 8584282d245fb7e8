#include "http/session.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/answer_writer.hpp"
#include "http/request_reader.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using ErrorCode = beast::error_code;

// How long a closing connection is drained of what the client still sends, so that the kernel
// does not reset it before the client has read our last answer.
constexpr std::chrono::milliseconds kLingerTime{1000};

std::string endpointText(const tcp::socket& socket) {
  ErrorCode ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return "?";
  std::string address = remote.address().to_string();
  if (remote.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(remote.port());
}

// How the connection goes on after an answer.
enum class Then { kNextRequest, kLingerAndClose, kClose };

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, SessionContext& context, SessionSet& sessions)
      : stream_(std::move(socket)),
        reader_(stream_, context.options, context.bodies),
        context_(context),
        sessions_(sessions),
        peer_(endpointText(stream_.socket())) {
    ErrorCode ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    sessions_.insert(this);
    ++context_.live;
  }

  ~Session() {
    sessions_.erase(this);
    if (--context_.live == 0 && context_.stopping) context_.onDrained();
  }

  void Start() {
    asio::co_spawn(stream_.get_executor(), serve(shared_from_this()), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);  // to the I/O thread, which logs it
    });
  }

  void CloseIfIdle() {
    if (reader_.Idle()) close();
  }

 private:
  // Requests one after the other while the connection is kept alive; `self` keeps the session
  // until the connection ends.
  asio::awaitable<void> serve(std::shared_ptr<Session> /*self*/) {
    Then then = Then::kNextRequest;
    while (then == Then::kNextRequest && !context_.stopping) {
      ReadResult read = co_await reader_.ReadNext();
      if (Refusal* refused = std::get_if<Refusal>(&read))
        then = co_await send(refused->answer, refused->exchange);
      else if (Incoming* incoming = std::get_if<Incoming>(&read))
        then = co_await handle(std::move(*incoming));
      else
        then = Then::kClose;
    }
    if (then == Then::kLingerAndClose) co_await linger();
    close();
  }

  // The handler's answer, written by the write deadline, which runs from the end of the head.
  asio::awaitable<Then> handle(Incoming incoming) {
    std::optional<AdmissionLimit::Ticket> unfinished = context_.unfinished.TryEnter();
    // Too late for an answer: the connection closes; the handler goes on, its answer dropped.
    asio::steady_timer late(stream_.get_executor(), incoming.exchange.deadline);
    late.async_wait([this, self = shared_from_this()](ErrorCode ec) {
      if (!ec) close();
    });
    std::optional<Response> response;
    try {
      response = co_await context_.handler(incoming.request);
    } catch (const std::exception& error) {
      logFailure(error.what());
    } catch (...) {
      logFailure("exception inconnue");
    }
    late.cancel();
    // The request and its body are given back before the answer is written.
    incoming.request = Request();
    incoming.share.reset();
    if (!response || !stream_.socket().is_open() ||
        std::chrono::steady_clock::now() >= incoming.exchange.deadline)
      co_return Then::kClose;
    co_return co_await send(*response, incoming.exchange);
  }

  // An answer that cannot be written closes the connection at once.
  asio::awaitable<Then> send(Response& answer, const Exchange& exchange) {
    Written written =
        co_await WriteAnswer(stream_, answer, exchange, context_.stopping, context_.options);
    if (!written.failure.empty()) logFailure(written.failure);
    if (!written.whole) co_return Then::kClose;
    co_return written.keepAlive && !context_.stopping ? Then::kNextRequest : Then::kLingerAndClose;
  }

  // No more to send: what the client still sends is drained for a while, then the connection
  // closes.
  asio::awaitable<void> linger() {
    ErrorCode ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.expires_after(
        std::min<std::chrono::steady_clock::duration>(kLingerTime, context_.options.readTimeout));
    std::array<char, 4096> drained;
    while (!ec)
      co_await stream_.async_read_some(asio::buffer(drained),
                                       asio::redirect_error(asio::use_awaitable, ec));
  }

  void close() {
    ErrorCode ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  void logFailure(std::string_view what) const {
    logger::Println("Erreur lors du traitement de la requête de", peer_, ":", what);
  }

  beast::tcp_stream stream_;
  RequestReader reader_;  // reads from stream_
  SessionContext& context_;
  SessionSet& sessions_;
  std::string peer_;  // "address:port", for the log
};

void StartSession(tcp::socket socket, SessionContext& context, SessionSet& sessions) {
  std::make_shared<Session>(std::move(socket), context, sessions)->Start();
}

void CloseIfIdle(Session& session) {
  session.CloseIfIdle();
}

}  // namespace http
