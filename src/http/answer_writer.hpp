#pragma once
// Writing one answer on a connection: completed for its request (CompleteResponse), a file's
// range streamed alone, only the header for a HEAD request, all by the request's write deadline.

#include <chrono>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "http/complete.hpp"
#include "http/message.hpp"
#include "http/server.hpp"

namespace http {

// What the answer to one request depends on, besides the answer itself.
struct Exchange {
  std::string target;  // told with the answer's status; "" for the server's own refusals
  RequestInfo request;
  bool headOnly = false;                           // a HEAD request: only the header is written
  std::chrono::steady_clock::time_point deadline;  // the answer is written by then, or dropped
};

// What writing an answer came to.
struct Written {
  bool whole = false;      // written whole by its deadline, and told to `onAnswered`
  bool keepAlive = false;  // the answer leaves the connection open for a further request
  std::string failure;     // why the answer could not be completed, for the log; "" otherwise
};

// Writes `answer`, kept alive as its request asks unless `stopping`; an answer written whole is
// told to the options' `onAnswered`.
boost::asio::awaitable<Written> WriteAnswer(boost::beast::tcp_stream& stream, Response& answer,
                                            const Exchange& exchange, bool stopping,
                                            const ServerOptions& options);

}  // namespace http
