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
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/answer_writer.hpp"
#include "http/head_check.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = beast::error_code;
using Parser = beast_http::request_parser<beast_http::string_body>;

// How long a closing connection is drained of what the client still sends, so that the kernel
// does not reset it before the client has read our last answer.
constexpr std::chrono::milliseconds kLingerTime{1000};

// The most read at once while a head arrives.
constexpr std::size_t kHeadReadSize = 64 * 1024;

std::string endpointText(const tcp::socket& socket) {
  ErrorCode ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return "?";
  std::string address = remote.address().to_string();
  if (remote.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(remote.port());
}

auto noThrow(ErrorCode& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// An answer of the server itself, the request's body unread: the connection closes after it.
struct Refusal {
  Response answer;
  Exchange exchange;
};

// A request read whole, its body too unless its route takes none, for its handler.
struct Incoming {
  Request request;
  std::optional<BodyBudget::Share> share;  // the body's bytes, held until the handler ends
  Exchange exchange;
};

// What reading a request came to; nothing when the client left or the read time-out cut it off.
using Read = std::variant<std::monostate, Refusal, Incoming>;

// How the connection goes on after an answer.
enum class Then { kNextRequest, kLingerAndClose, kClose };

}  // namespace

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, SessionContext& context, SessionSet& sessions)
      : stream_(std::move(socket)),
        // Bounded by the head's limit, so that a line that never ends (a chunk header, say)
        // cannot pile up in memory, and a chunked body's trailer, which the parser reads whole,
        // stays within the head's limit too. The body passes through in pieces.
        buffer_(context.options.headerLimit),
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

  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Start() {
    asio::co_spawn(stream_.get_executor(), serve(shared_from_this()), [](std::exception_ptr e) {
      if (e) std::rethrow_exception(e);  // to the I/O thread, which logs it
    });
  }

  void CloseIfIdle() {
    if (idle_ && buffer_.size() == 0) close();
  }

 private:
  // Requests one after the other while the connection is kept alive; `self` keeps the session
  // until the connection ends.
  asio::awaitable<void> serve(std::shared_ptr<Session> /*self*/) {
    Then then = Then::kNextRequest;
    while (then == Then::kNextRequest && !context_.stopping) {
      Read read = co_await readRequest();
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

  // A request: its head checked before anything after it is read, its body read only where its
  // route takes one and within the body budget.
  asio::awaitable<Read> readRequest() {
    Parser parser;
    parser.header_limit(static_cast<std::uint32_t>(context_.options.headerLimit));
    parser.body_limit(context_.options.bodyLimit);
    // One deadline for the whole request, head and body, and for the wait before it.
    stream_.expires_after(context_.options.readTimeout);
    if (ErrorCode ec = co_await readHead(parser)) co_return failed(ec);
    if (!parser.is_header_done()) co_return refusal(beast_http::status::bad_request);
    if (std::optional<beast_http::status> refused = RefusedHead(parser.get()))
      co_return refusal(*refused);
    const Request& head = parser.get();
    Exchange exchange{std::string(head.target()),
                      {head.version(), head.keep_alive()},
                      head.method() == beast_http::verb::head,
                      deadline()};
    const boost::optional<std::uint64_t> length = parser.content_length();
    if (length && *length > context_.options.bodyLimit)
      co_return refusal(beast_http::status::payload_too_large);
    std::optional<BodyBudget::Share> share;
    if (!parser.is_done()) {
      // A body follows: the handler reads it, or it is never buffered at all.
      if (context_.options.takesBody && !context_.options.takesBody(head)) {
        exchange.request.keepAlive = false;
      } else {
        std::optional<BodyBudget::Share> taken =
            context_.bodies.TryTake(length ? *length : context_.options.bodyLimit);
        if (!taken) co_return refusal(beast_http::status::service_unavailable, &head);
        share.emplace(std::move(*taken));
        if (ErrorCode ec = co_await readBody(parser, *share)) co_return failed(ec);
      }
    }
    co_return Incoming{parser.release(), std::move(share), std::move(exchange)};
  }

  // The head is gathered whole in the buffer (bounded by the head's limit), checked as it came,
  // then parsed at once; the parser reads nothing of a head before its end has arrived either.
  asio::awaitable<ErrorCode> readHead(Parser& parser) {
    idle_ = true;
    for (std::size_t scanned = 0;;) {
      const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
      const std::size_t end = bytes.find("\r\n\r\n", scanned > 3 ? scanned - 3 : 0);
      if (end != std::string_view::npos) {
        idle_ = false;
        if (FoldedHead(bytes.substr(0, end + 2))) co_return beast_http::error::bad_obs_fold;
        ErrorCode ec;
        buffer_.consume(parser.put(buffer_.data(), ec));
        co_return ec;
      }
      scanned = bytes.size();
      const std::size_t room = std::min(kHeadReadSize, buffer_.max_size() - buffer_.size());
      if (room == 0) co_return beast_http::error::header_limit;
      ErrorCode ec;
      buffer_.commit(co_await stream_.async_read_some(buffer_.prepare(room), noThrow(ec)));
      if (ec) co_return ec;
    }
  }

  // A client that waits for "100 Continue" before sending the body gets it first.
  asio::awaitable<ErrorCode> readBody(Parser& parser, BodyBudget::Share& share) {
    std::string& body = parser.get().body();
    const bool chunked = !parser.content_length();
    // A chunked body gets its room at once, within its share; a counted one gets it from the
    // parser.
    if (chunked) body.reserve(context_.options.bodyLimit);
    ErrorCode ec;
    if (beast::iequals(parser.get()[beast_http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(stream_, asio::buffer(kContinue), noThrow(ec));
      if (ec) co_return ec;
    }
    co_await beast_http::async_read(stream_, buffer_, parser, noThrow(ec));
    if (ec) co_return ec;
    // The header limit was checked before the body; a chunked body's trailer is counted here.
    if (HeadBytes(parser.get()) > context_.options.headerLimit)
      co_return beast_http::error::header_limit;
    if (chunked) {
      body.shrink_to_fit();
      share.ShrinkTo(body.capacity());
    }
    co_return ec;
  }

  Clock::time_point deadline() const { return Clock::now() + context_.options.writeTimeout; }

  // A read that failed: refused when the server cannot parse or take the request, nothing when
  // the client left or the read time-out cut it off.
  Read failed(const ErrorCode& ec) const {
    if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow)
      return refusal(beast_http::status::request_header_fields_too_large);
    if (ec == beast_http::error::body_limit) return refusal(beast_http::status::payload_too_large);
    if (ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
        ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message)
      return refusal(beast_http::status::bad_request);
    return {};
  }

  // The server's own answer (400, 413, 431, 501), or the one to a request whose body would pass
  // the body budget, `head`.
  Refusal refusal(beast_http::status status, const Request* head = nullptr) const {
    const unsigned version = head ? head->version() : 11;
    StringResponse answer{status, version};
    answer.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    answer.body() = std::to_string(static_cast<unsigned>(status)) + " " +
                    std::string(beast_http::obsolete_reason(status)) + "\n";
    if (head && context_.options.overBudget) answer = context_.options.overBudget(*head);
    answer.set(beast_http::field::connection, "close");
    return {std::move(answer),
            {head ? std::string(head->target()) : "", {version, false}, false, deadline()}};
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
    if (!response || !stream_.socket().is_open() || Clock::now() >= incoming.exchange.deadline)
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
    stream_.expires_after(std::min<Clock::duration>(kLingerTime, context_.options.readTimeout));
    std::array<char, 4096> drained;
    while (!ec) co_await stream_.async_read_some(asio::buffer(drained), noThrow(ec));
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
  beast::flat_buffer buffer_;
  SessionContext& context_;
  SessionSet& sessions_;
  std::string peer_;   // "address:port", for the log
  bool idle_ = false;  // waiting for a request, between two
};

void StartSession(tcp::socket socket, SessionContext& context, SessionSet& sessions) {
  std::make_shared<Session>(std::move(socket), context, sessions)->Start();
}

void CloseIfIdle(Session& session) {
  session.CloseIfIdle();
}

}  // namespace http
