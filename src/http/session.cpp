#include "http/session.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>

#include "http/complete.hpp"
#include "http/head_check.hpp"
#include "log/log.hpp"

namespace http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// How long a closing connection is drained of what the client still sends, so that the kernel
// does not reset it before the client has read our last answer.
constexpr std::chrono::milliseconds kLingerTime{1000};

// The most read at once while a head arrives.
constexpr std::size_t kHeadReadSize = 64 * 1024;

std::string endpointText(const asio::ip::tcp::socket& socket) {
  beast::error_code ec;
  asio::ip::tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return "?";
  std::string address = remote.address().to_string();
  if (remote.address().is_v6()) address = "[" + address + "]";
  return address + ":" + std::to_string(remote.port());
}

bool isParseError(const beast::error_code& ec) {
  return ec.category() == beast_http::make_error_code(beast_http::error::bad_method).category() &&
         ec != beast_http::error::end_of_stream && ec != beast_http::error::partial_message;
}

SysSeconds nowSeconds() {
  return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
}

}  // namespace

Session::Session(asio::ip::tcp::socket socket, SessionContext& context, SessionSet& sessions)
    : stream_(std::move(socket)),
      // Bounded by the head's limit, so that a line that never ends (a chunk header, say) cannot
      // pile up in memory, and a chunked body's trailer, which the parser reads whole, stays
      // within the head's limit too. The body passes through in pieces.
      buffer_(context.options.headerLimit),
      writeTimer_(stream_.get_executor()),
      context_(context),
      sessions_(sessions),
      peer_(endpointText(stream_.socket())) {
  beast::error_code ignored;
  stream_.socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  sessions_.insert(this);
  ++context_.live;
}

Session::~Session() {
  sessions_.erase(this);
  if (--context_.live == 0 && context_.stopping) context_.onDrained();
}

void Session::Shutdown() {
  if (waitingForRequest_ && buffer_.size() == 0) close();
}

void Session::Start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readRequest(); });
}

void Session::readRequest() {
  waitingForRequest_ = true;
  if (context_.stopping) return Shutdown();
  parser_.emplace();
  parser_->header_limit(static_cast<std::uint32_t>(context_.options.headerLimit));
  parser_->body_limit(context_.options.bodyLimit);
  bodyUnread_ = false;
  scanned_ = 0;
  // One deadline for the whole request, head and body, and for the wait before it.
  stream_.expires_after(context_.options.readTimeout);
  readHead();
}

// The head is gathered whole in the buffer (bounded by the head's limit), checked as it came,
// then parsed at once; the parser reads nothing of a head before its end has arrived either.
void Session::readHead() {
  const std::string_view bytes(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  const std::size_t end = bytes.find("\r\n\r\n", scanned_ > 3 ? scanned_ - 3 : 0);
  if (end == std::string_view::npos) {
    scanned_ = bytes.size();
    const std::size_t room = std::min(kHeadReadSize, buffer_.max_size() - buffer_.size());
    if (room == 0) return refuse(beast_http::status::request_header_fields_too_large);
    stream_.async_read_some(buffer_.prepare(room),
                            [self = shared_from_this()](ErrorCode ec, std::size_t read) {
                              self->onHeadBytes(ec, read);
                            });
    return;
  }
  waitingForRequest_ = false;
  if (FoldedHead(bytes.substr(0, end + 2))) return refuse(beast_http::status::bad_request);
  ErrorCode ec;
  buffer_.consume(parser_->put(buffer_.data(), ec));
  if (ec) return readFailed(ec);
  if (!parser_->is_header_done()) return refuse(beast_http::status::bad_request);
  onHeader();
}

void Session::onHeadBytes(ErrorCode ec, std::size_t bytes) {
  buffer_.commit(bytes);
  // The client left, or the read time-out cut it off.
  if (ec) return close();
  readHead();
}

void Session::onHeader() {
  if (std::optional<beast_http::status> refused = RefusedHead(parser_->get()))
    return refuse(*refused);
  writeDeadline_ = Clock::now() + context_.options.writeTimeout;
  const boost::optional<std::uint64_t> length = parser_->content_length();
  if (length && *length > context_.options.bodyLimit)
    return refuse(beast_http::status::payload_too_large);
  if (parser_->is_done()) return runHandler(std::make_shared<const Request>(parser_->release()));

  // A body follows: the handler reads it, or it is never buffered at all.
  if (context_.options.takesBody && !context_.options.takesBody(parser_->get())) {
    bodyUnread_ = true;
    return runHandler(std::make_shared<const Request>(parser_->release()));
  }
  const std::size_t bytes = length ? static_cast<std::size_t>(*length) : context_.options.bodyLimit;
  std::optional<BodyBudget::Share> share = context_.bodies.TryTake(bytes);
  if (!share) return refuseOverBudget();
  bodyShare_.emplace(std::move(*share));
  // A chunked body gets its room at once, within its share; a counted one gets it from the parser.
  if (!length) parser_->get().body().reserve(bytes);

  if (beast::iequals(parser_->get()[beast_http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                      [self = shared_from_this()](ErrorCode ec, std::size_t) {
                        if (ec) return self->close();
                        self->readBody();
                      });
    return;
  }
  readBody();
}

void Session::readBody() {
  beast_http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](ErrorCode ec, std::size_t) { self->onBody(ec); });
}

void Session::onBody(ErrorCode ec) {
  if (ec) return readFailed(ec);
  // The header limit was checked before the body; a chunked body's trailer is counted here.
  if (HeadBytes(parser_->get()) > context_.options.headerLimit)
    return refuse(beast_http::status::request_header_fields_too_large);
  std::string& body = parser_->get().body();
  if (!parser_->content_length()) {
    body.shrink_to_fit();
    bodyShare_->ShrinkTo(body.capacity());
  }
  runHandler(std::make_shared<const Request>(parser_->release()));
}

void Session::readFailed(ErrorCode ec) {
  parser_.reset();
  bodyShare_.reset();
  if (ec == beast_http::error::header_limit || ec == beast_http::error::buffer_overflow)
    return refuse(beast_http::status::request_header_fields_too_large);
  if (ec == beast_http::error::body_limit) return refuse(beast_http::status::payload_too_large);
  if (isParseError(ec)) return refuse(beast_http::status::bad_request);
  close();  // the client left, or the read time-out cut it off
}

void Session::runHandler(std::shared_ptr<const Request> request) {
  headRequest_ = request->method() == beast_http::verb::head;
  keepAliveAsked_ = request->keep_alive();
  requestVersion_ = request->version();
  target_ = request->target();
  awaitingHandler_ = true;
  if (std::optional<InFlightLimit::Ticket> ticket = context_.unfinished.TryEnter())
    unfinished_.emplace(std::move(*ticket));
  writeTimer_.expires_at(writeDeadline_);
  writeTimer_.async_wait([self = shared_from_this()](ErrorCode ec) { self->onWriteDeadline(ec); });
  // The coroutine keeps the request and its body's share, and the completion keeps the session,
  // until the handler has run to its end, even when the connection is gone by then. The request
  // is given back before its answer is written.
  asio::co_spawn(
      stream_.get_executor(),
      [&handler = context_.handler, request = std::move(request),
       share = std::move(bodyShare_)]() mutable -> asio::awaitable<Response> {
        Response response = co_await handler(*request);
        request.reset();
        share.reset();
        co_return response;
      },
      [self = shared_from_this()](std::exception_ptr failure, Response response) {
        self->onHandled(failure, std::move(response));
      });
}

void Session::onHandled(std::exception_ptr failure, Response response) {
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      logFailure(error.what());
    } catch (...) {
      logFailure("exception inconnue");
    }
    awaitingHandler_ = false;
    writeTimer_.cancel();
    return close();
  }
  onResponse(std::move(response));
}

void Session::onWriteDeadline(ErrorCode ec) {
  if (ec == asio::error::operation_aborted || !awaitingHandler_) return;
  // Too late for an answer: the handler goes on, but what it returns is dropped.
  close();
}

void Session::onResponse(Response response) {
  if (!awaitingHandler_) return;
  awaitingHandler_ = false;
  writeTimer_.cancel();
  if (closed_ || Clock::now() >= writeDeadline_) return close();
  std::visit([this](auto& res) { completeAndSend(res); }, response);
}

template <class Body>
void Session::completeAndSend(beast_http::response<Body>& res) {
  bool keepAlive = false;
  try {
    keepAlive = CompleteResponse(
        res, RequestInfo{requestVersion_, keepAliveAsked_ && !bodyUnread_ && !context_.stopping},
        nowSeconds());
  } catch (const std::exception& error) {
    logFailure(error.what());
    return close();
  }
  if constexpr (std::is_same_v<Body, beast_http::file_body>) {
    if (!res.body().is_open()) {
      logFailure("réponse sans fichier ouvert");
      return close();
    }
    if (std::optional<FileRangeResponse> range = ToRangeResponse(res))
      return write(std::move(*range), keepAlive);
  }
  write(std::move(res), keepAlive);
}

template <class Body>
void Session::write(beast_http::response<Body>&& res, bool keepAlive) {
  auto message = std::make_shared<beast_http::response<Body>>(std::move(res));
  auto serializer = std::make_shared<beast_http::response_serializer<Body>>(*message);
  stream_.expires_at(writeDeadline_);
  auto done = [self = shared_from_this(), message, serializer, keepAlive,
               status = message->result_int()](ErrorCode ec, std::size_t) {
    self->onWritten(ec, keepAlive, status);
  };
  if (headRequest_)
    beast_http::async_write_header(stream_, *serializer, std::move(done));
  else
    beast_http::async_write(stream_, *serializer, std::move(done));
}

void Session::onWritten(ErrorCode ec, bool keepAlive, unsigned status) {
  unfinished_.reset();
  if (ec) return close();
  if (context_.options.onAnswered) context_.options.onAnswered(target_, status);
  if (!keepAlive || context_.stopping) return lingerAndClose();
  readRequest();
}

void Session::refuse(beast_http::status status) {
  StringResponse res{status, 11};
  res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::to_string(static_cast<unsigned>(status)) + " " +
               std::string(beast_http::obsolete_reason(status)) + "\n";
  target_.clear();
  requestVersion_ = 11;
  sendRefusal(std::move(res));
}

void Session::refuseOverBudget() {
  const Request& head = parser_->get();
  StringResponse res{beast_http::status::service_unavailable, head.version()};
  if (context_.options.overBudget) {
    res = context_.options.overBudget(head);
  } else {
    res.set(beast_http::field::content_type, "text/plain; charset=utf-8");
    res.body() = "503 Service Unavailable\n";
  }
  target_ = head.target();
  requestVersion_ = head.version();
  sendRefusal(std::move(res));
}

void Session::sendRefusal(StringResponse res) {
  parser_.reset();
  bodyShare_.reset();
  res.set(beast_http::field::connection, "close");
  headRequest_ = false;
  keepAliveAsked_ = false;
  writeDeadline_ = Clock::now() + context_.options.writeTimeout;
  completeAndSend(res);
}

void Session::lingerAndClose() {
  ErrorCode ec;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  if (ec) return close();
  stream_.expires_after(
      std::min<std::chrono::steady_clock::duration>(kLingerTime, context_.options.readTimeout));
  drainBuffer_ = std::make_unique<std::array<char, 4096>>();
  drain();
}

void Session::drain() {
  stream_.async_read_some(asio::buffer(*drainBuffer_),
                          [self = shared_from_this()](ErrorCode ec, std::size_t) {
                            if (ec) return self->close();
                            self->drain();
                          });
}

void Session::close() {
  // A handler still running keeps its request unfinished; anything else ends with the connection.
  if (!awaitingHandler_) unfinished_.reset();
  if (closed_) return;
  closed_ = true;
  ErrorCode ignored;
  stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  stream_.close();
}

void Session::logFailure(std::string_view what) const {
  logger::Println("Erreur lors du traitement de la requête de", peer_, ":", what);
}

}  // namespace http
